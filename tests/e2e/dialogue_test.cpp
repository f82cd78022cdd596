// The identification dialogue and the version decision, end to end.
#include <gtest/gtest.h>

#include "e2e/BslImages.h"
#include "e2e/Meter.h"
#include "fakes/PtyPair.h"

namespace mu::test {
namespace {

using Commands = std::vector<std::string>;

// The basic fixture offers MultiZ47r.txt version 1.10 for device 11010.
// These meters answer the identification from their profile; their flash
// matters only where a test goes on into the loader.
const std::string kMeter = "pcb = 11010.100\ndevice = 11010.000\nserial = 12345678\n";

// Bare pty pairs on COM1 and COM3 never answer, so the search must pass over them, and the meter
// on COM2 speaks only at 9600, so it is found only on the second baud rate; the expected command
// list therefore holds just the dialogue heard at 9600, seven commands long.
TEST(Dialogue, meterOnSecondOfThreePorts_atSecondBaudRate_isFoundAndIdentified) {
  TempDir dir;
  PtyPair first, third;
  Meter meter(dir, "com2", kMeter + "baud = 9600\nversion = 1.10\n");
  RunResult r = RunUpdater(Fixture("basic"),
                           {{1, first.Path()}, {2, meter.Link()}, {3, third.Path()}}, {"--no"});
  // Same version: asked, answered No, no download.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The port list in the log prefixes only the first port with "Com", so the whole string "[Com1]
  // [2] [3]" must match.
  EXPECT_NE(r.err.find("Schnittstellen: [Com1] [2] [3]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Messger\xC3\xA4t an Com2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Name: 11010.000  [Multi Z47r]"), std::string::npos);
  EXPECT_NE(r.out.find("Die aktuelle Software-Version1.10 ist schon im Ger\xC3\xA4t."),
            std::string::npos)
      << r.out;
  // At 4800 it heard only garbage; at 9600 the dialogue ran in order, then
  // the final command of a TI-TXT device.
  EXPECT_EQ(meter.Commands(),
            (Commands{"A.1111", "A.1000", "A.2003", "A.2000", "A.2001", "A.4001", "A.1121"}));
}

// The two variant lines give the meter two different reply formats; both runs must log the same
// serial number and version, so the identity does not depend on which format answers.
TEST(Dialogue, replyVariants_fillTheSameIdentity) {
  for (const char* variant : {"variant = 200\nmarker = B\n", "variant = 2010\necho = C\n"}) {
    TempDir dir;
    Meter meter(dir, "com1", kMeter + variant + "version = 1.10\n");
    RunResult r = RunUpdater(Fixture("basic"), {{1, meter.Link()}}, {"--no"});
    EXPECT_EQ(r.status, 1) << variant << r.out << r.err;
    EXPECT_NE(r.err.find("Seriennummer: 12345678"), std::string::npos) << variant << r.err;
    EXPECT_NE(r.err.find("Version: 1.10"), std::string::npos) << variant;
  }
}

// No answer option is passed: a meter with 1.20 against the folder's 1.10 is refused by the
// version check, not by a question, and the run still ends with status 1.
TEST(Dialogue, newerSoftwareInTheMeter_isNotDowngraded) {
  TempDir dir;
  Meter meter(dir, "com1", kMeter + "version = 1.20\n");
  RunResult r = RunUpdater(Fixture("basic"), {{1, meter.Link()}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("[Fehler] keine g\xC3\xBCltige Software-Version !!"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Die Software-Version1.20 in Ihrem Ger\xC3\xA4t ist aktueller"),
            std::string::npos);
  // The last command is A.1121, so the refusal still closes the dialogue with the final command
  // instead of going on toward the loader.
  EXPECT_EQ(meter.Commands().back(), "A.1121");
}

// The profile has no serial line, and version-at = FF00 makes the meter read its version, 0.99,
// from the held image; HaveTools is needed because that image is built with srecord.
TEST(Dialogue, meterWithoutSerialNumber_skipsTheSerialQuery) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  TempDir dir;
  // Its update follows: it holds firmware 0.99, the text where it reads it.
  Meter meter(dir, "com1",
              kMeter + "version-at = FF00\n" +
                  HoldingImage(OldFirmware(kF149, 0xFF00, "0.99"), dir / "old.txt"));
  // --no answers only the same-version question: 0.99 is older than the folder's 1.10, so the
  // download notice must appear even so.
  RunResult r = RunUpdater(Fixture("basic"), {{1, meter.Link()}}, {"--no"});
  const Commands commands = meter.Commands();
  // Counting A.4001 in the meter's own command list shows the serial query was never sent,
  // whatever the log says.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "A.4001"), 0) << r.out;
  // Older than the file: the download is due (its loader follows).
  EXPECT_NE(r.out.find("Der Download kann bis zu 2 Minuten dauern!"), std::string::npos) << r.out;
}

// Each case pairs arguments with the status and the echoed answer: --yes alone answers "download
// anyway?" with No and status 1, while --force turns it into Yes and status 0, with or without
// --yes.
TEST(Dialogue, upToDateMeter_isLeftAsItIsByYes_andWrittenAgainWithForce) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string answer;
  } cases[] = {
      // A repeated run of the guide's console command.
      {{"--yes"}, 1, "-> No (--force writes it anyway)\n"},
      {{"--yes", "--force"}, 0, "-> Yes\n"},
      {{"--force"}, 0, "-> Yes\n"},
  };
  for (const auto& c : cases) {
    // Failures carry the case's last argument as a trace label.
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    const std::filesystem::path prog = dir / "prog";
    // The meter writes its flash to this file through --flash-out, so FlashHolds can compare it
    // with the folder's firmware file afterwards.
    const std::filesystem::path flash = dir / "flash.txt";
    CopyFolder(Fixture("bsl"), prog);
    MakeImage(kClassicImage, false, prog / "MultiZ47r.txt");
    // The meter holds the folder's version 1.10 already (in an older build).
    Meter meter(dir, "com1",
                Profile("bsl-classic", 0x1080) +
                    HoldingImage(OldFirmware(kF149, 0x1080, "1.10"), dir / "old.txt"),
                {"--flash-out", flash.string()});
    const RunResult r = RunUpdater(prog, {{1, meter.Link()}}, c.args);
    // The meter's log, taken after the run, supplies the notes searched for "erase:" below.
    const Strings notes = Notes(meter.StopAndLog());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find("Die aktuelle Software-Version1.10 ist schon im Ger\xC3\xA4t.\nWollen Sie "
                         "trotzdem den Download fortsetzen ?\n" +
                         c.answer),
              std::string::npos)
        << r.out;
    // Status 0 must mean the flash now equals the folder's file; status 1 must mean no erase note
    // and no download notice at all.
    if (c.status == 0) {
      EXPECT_TRUE(FlashHolds(prog / "MultiZ47r.txt", flash));
    } else {
      EXPECT_EQ(CountStarting(notes, "erase:"), 0) << "no download";
      EXPECT_EQ(r.out.find("Der Download kann bis zu"), std::string::npos) << r.out;
    }
  }
}

// Device 99999 is not in the basic fixture, so the run must stop at the device check with status 1
// and list the devices the folder does know.
TEST(Dialogue, wrongDevice_isRefusedWithTheNamesOfTheKnownDevices) {
  TempDir dir;
  Meter meter(dir, "com1", "pcb = 99999.100\ndevice = 99999.000\nversion = 1.00\n");
  RunResult r = RunUpdater(Fixture("basic"), {{1, meter.Link()}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("[Fehler] Falsches Ger\xC3\xA4t angeschlossen !!"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Der Download ist f\xC3\xBCr ein Multi Z47r,  !"), std::string::npos)
      << r.out;
}

// One fault splits the A.2001 reply, the other puts noise between reply lines; the version must
// still be read as 1.10 and the run end as a plain No.
TEST(Dialogue, lostAndSplitReplies_areRecoveredByTheReplyTimeOutAndTheReader) {
  TempDir dir;
  Meter meter(dir, "com1", kMeter + "version = 1.10\n",
              {"--fault", "split-reply:A.2001", "--fault", "noise-between-lines"});
  RunResult r = RunUpdater(Fixture("basic"), {{1, meter.Link()}}, {"--no"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Version: 1.10"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace mu::test

namespace mu::test {
namespace {

// One end-to-end run: fixture folder, the meter's profile, the updater's arguments, and the
// expected status, commands and stdout texts.
struct Scenario {
  const char* name;
  const char* folder;
  std::string profile;
  std::vector<std::string> args;
  int status;
  Commands commands;               // the meter's commands, in order (empty: not checked)
  std::vector<std::string> texts;  // on stdout
};

// gtest calls this to print a Scenario in failure messages, so a failing case shows its name
// rather than its raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class Scenarios : public ::testing::TestWithParam<Scenario> {};

// Each scenario gets a fresh TempDir and a single meter on COM1; every listed text must occur
// somewhere in stdout, and the command list is compared exactly, order included, only when given.
TEST_P(Scenarios, runToTheExpectedEnd) {
  const Scenario& s = GetParam();
  TempDir dir;
  Meter meter(dir, "com1", s.profile);
  RunResult r = RunUpdater(Fixture(s.folder), {{1, meter.Link()}}, s.args);
  EXPECT_EQ(r.status, s.status) << r.out << r.err;
  for (const std::string& text : s.texts)
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  if (!s.commands.empty()) {
    EXPECT_EQ(meter.Commands(), s.commands) << r.out;
  }
}

// The identification queries in the order the first test also expects them, between the start
// commands and the closing one.
const Commands kIdent = {"A.2003", "A.2000", "A.2001", "A.4001"};
// Head is taken by value and extended in place; e.g. With({"A.1111", "A.1000"}, kIdent,
// {"A.1121"}) yields the seven commands of the first test.
Commands With(Commands head, const Commands& middle, Commands tail) {
  head.insert(head.end(), middle.begin(), middle.end());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The lambda names each instance after Scenario::name, giving test names such as
// Dialogue/Scenarios.runToTheExpectedEnd/sameVersionNo; the names must therefore stay unique and
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Dialogue, Scenarios,
    ::testing::Values(
        Scenario{"sameVersionNo",
                 "basic",
                 kMeter + "version = 1.10\n",
                 {"--no"},
                 1,
                 With({"A.1111", "A.1000"}, kIdent, {"A.1121"}),
                 {"Wollen Sie trotzdem den Download fortsetzen ?\n-> No"}},
        // Loader kind 0: Yes sends the boot command; the meter's prompt then
        // runs the preparation (the outside updater, absent here: abort).
        Scenario{"sameVersionForcedSendsBootCommand",
                 "kind0",
                 kMeter + "version = 1.10\n",
                 {"--yes", "--force"},
                 2,
                 With({"A.1111", "A.1000"}, kIdent, {"A.1200"}),
                 {"-> Yes"}},
        Scenario{"startMode1SkipsA1000",
                 "startmode1",
                 kMeter + "version = 1.10\n",
                 {"--no"},
                 1,
                 With({"A.1000"}, kIdent, {"A.1121"}),
                 {}},
        Scenario{"sensorPresent",
                 "sensor",
                 "variant = 2010\npcb = 11040.100,31000.200\ndevice = 11040.000,31000.000\n"
                 "version = 1.10,2.05\nserial = 12345678,87654321\n",
                 {"--no"},
                 1,
                 {},
                 {"Die aktuelle Software-Version2.05 ist schon im Ger\xC3\xA4t."}},
        Scenario{"sensorMissingAnsweredNo",
                 "sensor",
                 "variant = 2010\npcb = 31000.200\ndevice = 31000.200\nversion = 1.10\n",
                 {"--no"},
                 1,
                 {},
                 {"[Info] kein digitaler Sensor angeschlossen ?"}},
        Scenario{"fileListWithStartUpProgram",
                 "filelist",
                 kMeter + "version = 1.10\n",
                 {"--no"},
                 1,
                 With({"A.1111", "A.1000"}, kIdent, {"A.2100", "A.1121"}),
                 {}},
        // A meter without boot loader answers the boot command with "?": the
        // update is aborted, and OK retries it once (a direct loader run).
        Scenario{"abortAndRetryOnOk",
                 "basic",
                 kMeter + "version = 1.00\nbsl = none\n",
                 {"--retries", "1"},
                 2,
                 {},
                 {"Das Update wurde abgebrochen."}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mu::test
