// The profile parser: every key, defaults, escapes and the errors it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Profile.h"

namespace metersim {
namespace {

TEST(Profile, parse_setsEveryKey) {
  // Every key appears here once, except reply.A.1200, which appears twice to show it collects
  // values.
  auto r = ParseProfile(R"(# a meter of the 200 family
mode = bootloader
baud = 9600
stop-bits = 2
mismatch = garbage
delay-ms = 250
echo = C
marker = B
variant = 200
pcb = 22075.001
device = 20363.000
version = 1.05,2.10
serial = X\x41
reject = A.1200, A.5588 A.5566
reply.A.1200 = I.208#0
reply.A.1200 = I.920
extra.A.4001 = I.262
prompt.A.1200 = no
loader-kind = 1
boot-stop-bits = any
boot-answer = h,,h
boot-banner = BSL 2.1
boot-wake = 80, 85 01 00 1A
)");
  ASSERT_TRUE(r.Ok()) << r.Errors.front();
  const Profile& p = r.Value;
  EXPECT_EQ(p.Mode, MeterMode::BootLoader);
  EXPECT_EQ(p.Baud, 9600u);
  EXPECT_EQ(p.StopBits, 2u);
  EXPECT_EQ(p.Mismatch, MismatchAnswer::Garbage);
  EXPECT_EQ(p.DelayMs, 250u);
  EXPECT_EQ(p.Echo, 'C');
  EXPECT_EQ(p.Marker, 'B');
  EXPECT_EQ(p.Variant, 200u);
  EXPECT_EQ(p.Pcb, "22075.001");
  EXPECT_EQ(p.Device, "20363.000");
  EXPECT_EQ(p.Version, "1.05,2.10");
  // The escape \x41 is decoded, and setting any serial also sets HasSerial.
  EXPECT_EQ(p.Serial, "XA");
  EXPECT_TRUE(p.HasSerial);
  // Commas, spaces or both may separate the commands.
  EXPECT_EQ(p.Reject, (std::vector<std::string>{"A.1200", "A.5588", "A.5566"}));
  // A repeated reply key adds to the list in file order instead of replacing it.
  EXPECT_EQ(p.Reply.at("A.1200"), (std::vector<std::string>{"I.208#0", "I.920"}));
  EXPECT_EQ(p.Extra.at("A.4001"), (std::vector<std::string>{"I.262"}));
  EXPECT_FALSE(p.Prompt.at("A.1200"));
  EXPECT_EQ(p.LoaderKind, 1u);
  EXPECT_EQ(p.BootBaud, 9600u);  // from the loader kind
  // The value "any" is stored as 0.
  EXPECT_EQ(p.BootStopBits, 0u);
  EXPECT_EQ(p.BootAnswerKind, BootAnswer::FrameHCommaH);
  EXPECT_EQ(p.BootBanner, "BSL 2.1");
  // Commas split the groups, and each group of hex pairs becomes one byte string.
  EXPECT_EQ(p.BootWake, (std::vector<std::string>{"\x80", std::string("\x85\x01\x00\x1A", 4)}));
}

TEST(Profile, parse_keepsHashesInValues_andSkipsCommentsAndBlankLines) {
  auto r =
      ParseProfile("\n  # comment = not a key\r\nreply.A.2003 = I.23#1#2\r\n\t\nserial = none\n");
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.Value.Reply.at("A.2003"), std::vector<std::string>{"I.23#1#2"});
  EXPECT_FALSE(r.Value.HasSerial);
}

TEST(Profile, parse_emptyReply_meansNoReplyLines) {
  auto r = ParseProfile("reply.A.2003 =\n");
  ASSERT_TRUE(r.Ok());
  // The key is present with an empty list, which is different from a command with no reply key at
  // all.
  ASSERT_EQ(r.Value.Reply.count("A.2003"), 1u);
  EXPECT_TRUE(r.Value.Reply.at("A.2003").empty());
}

TEST(Profile, bootBaud_followsLoaderKind_unlessGiven) {
  EXPECT_EQ(ParseProfile("").Value.BootBaud, 38400u);
  EXPECT_EQ(ParseProfile("loader-kind = 1").Value.BootBaud, 9600u);
  EXPECT_EQ(ParseProfile("loader-kind = 2").Value.BootBaud, 38400u);
  // A given boot-baud wins even though loader-kind comes after it.
  EXPECT_EQ(ParseProfile("boot-baud = 19200\nloader-kind = 1").Value.BootBaud, 19200u);
}

TEST(Profile, parse_namesTheLineOfEachError) {
  struct Case {
    const char* Line;
    const char* Says;
  } cases[] = {
      {"bual = 4800", "unknown key 'bual'"},
      {"baud = 48000", "bad value"},
      {"baud = 4800x", "bad value"},
      {"stop-bits = 3", "bad value"},
      {"variant = 21", "bad value"},
      {"echo = B", "bad value"},
      {"mode = sleeping", "bad value"},
      {"reply.2003 = I.23#x", "not a command"},
      {"answer.A.2003 = I.23#x", "unknown key"},
      {"prompt.A.1200 = maybe", "bad value"},
      {"reject = A.1200, 1200", "not a command"},
      {"just words", "expected key = value"},
      {"pcb = 1\\q", "bad value"},
      {"boot-wake = 8", "bad value"},
      {"boot-answer = h22h", "bad value"},
      {"loader-kind = 4", "bad value"},
      {"bsl = msp", "bad value"},
      {"bsl-version = 1.6.1", "bad value"},
      {"bsl-version = 1.610", "bad value"},
      {"chip-id = 12345", "bad value"},
      {"flash = FFFF-1100", "bad value"},
      {"flash = 1100-100000", "bad value"},
      {"info = 1000", "bad value"},
      {"flash-segment = 500", "bad value"},
      {"reset-vector = G000", "bad value"},
      {"bsl-bad-password = maybe", "bad value"},
      {"vector-reply = all", "bad value"},
      {"power-on = later", "bad value"},
  };
  for (const auto& c : cases) {
    auto r = ParseProfile(std::string("# first\n") + c.Line + "\n");
    ASSERT_EQ(r.Errors.size(), 1u) << c.Line;
    EXPECT_EQ(r.Errors[0].rfind("line 2: ", 0), 0u) << r.Errors[0];
    EXPECT_NE(r.Errors[0].find(c.Says), std::string::npos) << r.Errors[0];
  }
}

TEST(Profile, parse_setsTheBootLoaderKeys_inAnyOrder) {
  // bsl-version comes before bsl = f5xx and still survives. The family's defaults must not
  // overwrite values that were given.
  auto r = ParseProfile(R"(mode = bsl
bsl-version = 00.04.05.06
bsl = f5xx
service-code = QX48
chip-id = 0x5529
flash = 4400-FFFF, 10000-243FF
flash-segment = 1024
info = 1800-19FF
info-segment = 128
ram = 2400-43FF
flash-image = images/meter.txt
reset-vector = 4400
version-at = FF00
bsl-password-at = FF80
bsl-bad-password = ack
bsl-key-at = FF7E
vector-reply = reset
)");
  ASSERT_TRUE(r.Ok()) << r.Errors.front();
  const Chip& c = r.Value.Bsl;
  EXPECT_EQ(r.Value.Mode, MeterMode::Bsl);
  EXPECT_EQ(c.Family, BslFamily::F5xx);
  // The four dotted decimal groups become four bytes.
  EXPECT_EQ(c.Version, std::string("\x00\x04\x05\x06", 4));
  EXPECT_EQ(c.ServiceCode, "QX48");
  EXPECT_EQ(c.ChipId, 0x5529);
  EXPECT_EQ(c.Map.Main, (std::vector<AddressRange>{{0x4400, 0xFFFF}, {0x10000, 0x243FF}}));
  EXPECT_EQ(c.Map.MainSegment, 1024u);
  EXPECT_EQ(c.Map.Info, (std::vector<AddressRange>{{0x1800, 0x19FF}}));
  EXPECT_EQ(c.Map.Ram, (std::vector<AddressRange>{{0x2400, 0x43FF}}));
  // rom is not given, so it keeps the F5xx default while the other ranges are replaced.
  EXPECT_EQ(c.Map.Rom, DefaultMemoryMap(BslFamily::F5xx).Rom);
  EXPECT_EQ(c.FlashImagePath, "images/meter.txt");
  EXPECT_EQ(c.ResetVector, 0x4400);
  EXPECT_EQ(c.VersionAt, 0xFF00u);
  EXPECT_EQ(c.PasswordAt, 0xFF80u);
  EXPECT_TRUE(c.BadPasswordAck);
  EXPECT_EQ(c.KeyAt, 0xFF7Eu);
  EXPECT_EQ(r.Value.VectorReplyKind, VectorReply::Reset);
  EXPECT_EQ(ParseProfile("vector-reply = table").Value.VectorReplyKind, VectorReply::Table);
  EXPECT_EQ(Profile{}.VectorReplyKind, VectorReply::Table);
}

TEST(Profile, bootLoaderDefaults_followTheFamily) {
  EXPECT_EQ(ParseProfile("bsl = f5xx").Value.Bsl, DefaultChip(BslFamily::F5xx));
  EXPECT_EQ(ParseProfile("bsl = classic").Value.Bsl, DefaultChip(BslFamily::Classic));
  // With the classic family, "2.12" is stored as the two bytes 02 and 12.
  EXPECT_EQ(ParseProfile("bsl = classic\nbsl-version = 2.12").Value.Bsl.Version, "\x02\x12");
  EXPECT_EQ(Profile{}.Bsl, DefaultChip(BslFamily::Classic));
  auto none = ParseProfile("mode = bsl\nbsl = none\n");
  ASSERT_EQ(none.Errors.size(), 1u);
  // mode = bsl with no boot loader is reported as one error.
  EXPECT_NE(none.Errors[0].find("mode = bsl needs"), std::string::npos);
}

// power-on only decides for a meter that would start its firmware, and its
// other start is the MSP430 loader; the default keeps every profile as it was.
TEST(Profile, powerOn_readsItsValues_andNeedsAFirmwareMeterWithALoader) {
  EXPECT_EQ(Profile{}.PowerOnKind, PowerOn::Firmware);
  EXPECT_EQ(ParseProfile("power-on = loader").Value.PowerOnKind, PowerOn::Loader);
  EXPECT_EQ(ParseProfile("bsl = f5xx\npower-on = auto").Value.PowerOnKind, PowerOn::Auto);
  // A meter in bsl mode may still state the default, firmware.
  EXPECT_TRUE(ParseProfile("mode = bsl\npower-on = firmware").Ok());
  struct Case {
    const char* Text;
    const char* Says;
  } cases[] = {
      {"power-on = auto\nmode = bsl", "line 1: power-on = auto needs mode = command"},
      {"mode = silent\npower-on = loader", "line 2: power-on = loader needs mode = command"},
      {"power-on = auto\nbsl = none", "line 1: power-on = auto needs a boot loader"},
  };
  for (const auto& c : cases) {
    auto r = ParseProfile(c.Text);
    ASSERT_EQ(r.Errors.size(), 1u) << c.Text;
    EXPECT_EQ(r.Errors[0].rfind(c.Says, 0), 0u) << r.Errors[0];
  }
}

TEST(Profile, exampleProfiles_parse_andDefaultProfileIsTheBuiltInMeter) {
  int seen = 0;
  // MU_SIM_PROFILES comes from the build. Files that do not end in .profile are skipped.
  for (const auto& entry : std::filesystem::directory_iterator(MU_SIM_PROFILES)) {
    if (entry.path().extension() != ".profile") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    auto r = ParseProfile(text.str());
    EXPECT_TRUE(r.Ok()) << entry.path() << ": " << (r.Errors.empty() ? "" : r.Errors[0]);
    if (entry.path().filename() == "default.profile") {
      // default.profile must describe exactly the meter that Profile{} builds.
      EXPECT_EQ(r.Value, Profile{});
    }
    ++seen;
  }
  // At least four profiles must be found, so a wrong or empty folder fails instead of passing with
  // nothing checked.
  EXPECT_GE(seen, 4);
}

}  // namespace
}  // namespace metersim
