// A meter is never left worse off: updates over the MSP430 boot loaders from a
// meter that holds an older firmware, with images laid out as a linker lays
// them out, damaged files, a refused password, a line that hangs up, a
// chattering meter, a meter that does not restart, and interrupted updates
// completed by the next OK. Every run ends, with its reason.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

#include "e2e/BslImages.h"
#include "e2e/Meter.h"

namespace mu::test {
namespace {

namespace fs = std::filesystem;

const std::string kSuccess = "Download erfolgreich ausgef\xC3\xBChrt !";
const std::string kAborted = "Das Update wurde abgebrochen.";
const std::string kLineLost = "Die Verbindung zu COM 1 ist unterbrochen.";
const std::string kIncomplete = "Die Firmware des Messger\xC3\xA4ts ist unvollst\xC3\xA4ndig";

// Runs srec_cat to keep only the addresses from `from` up to, not including, `to` of a TI-TXT file
// and writes them as TI-TXT to `out`; 0x1080 and 0x1100 keep the 0x80 bytes of 0x1080..0x10FF. The
// ASSERT_EQ leaves only this void helper, so a caller goes on after a failed crop, with the
// failure recorded.
void CropRange(const fs::path& flash, std::uint32_t from, std::uint32_t to, const fs::path& out) {
  Process p({MU_SREC_CAT, flash.string(), "-ti-txt", "-crop", Hex(from), Hex(to), "-o",
             out.string(), "-ti-txt"});
  ASSERT_EQ(p.Wait(std::chrono::seconds(20)), 0) << p.Err();
}

// A program folder for one update: the fixture's configuration, the image
// as MultiZ47r.txt, the version key where the image keeps its version text.
struct Bench {
  // Members are initialised in declaration order, and each path below is built from the one
  // before, so `dir` must stay first and `prog` must come before `image`.
  TempDir dir;
  fs::path prog = dir / "prog";
  fs::path image = prog / "MultiZ47r.txt";
  // The firmware the meter holds before the update (OldFirmware): only its
  // reset vector set, so the meter names it when asked and the loader's
  // password is made of it.
  fs::path old = dir / "old.txt";
  fs::path flash = dir / "flash.txt";

  // Copies the fixture folder, then writes the new image and the meter's old firmware as TI-TXT
  // files; both MakeImage calls need the folder and the temporary directory in place.
  Bench(const char* folder, const Strings& image, std::uint32_t versionAt,
        const Strings& oldImage) {
    CopyFolder(Fixture(folder), prog);
    MakeImage(image, false, this->image);
    MakeImage(oldImage, false, old);
    // The bsl fixtures key their version at 0x1080 and the f5xx ones at 0x1880; any other address
    // rewrites the key, for example 0x4000 in "bsl" turns "SWKenn2=@1080" into "SWKenn2=@4000".
    if (versionAt != 0x1080 && versionAt != 0x1880) {
      // `folder` is a const char*, so it is wrapped in std::string to compare its text rather than
      // its pointer.
      const std::string key = std::string("SWKenn2=@") +
                              (folder == std::string("bsl") ? "1080" : "1880");
      // 32 bytes hold "SWKenn2=@", the eight hex digits an uint32_t can need at most, and the
      // terminator; %X writes capitals without leading zeros, so 0x5C00 gives "@5C00".
      char now[32];
      std::snprintf(now, sizeof now, "SWKenn2=@%X", versionAt);
      Edit(prog / "ProgDevice.ini", key, now);
    }
  }
  // The meter: the profile, its old firmware, the faults.
  std::string MeterProfile(const std::string& sample, std::uint32_t versionAt) const {
    // The meter starts from old.txt, the firmware written in the constructor, so every run begins
    // from the same flash.
    return Profile(sample, versionAt) + "flash-image = " + old.string() + "\n";
  }
  // Each fault becomes a "--fault" pair after the flash output, for example {"hangup:erase:20",
  // "reconnect:0"} gives --flash-out flash.txt --fault hangup:erase:20 --fault reconnect:0.
  Strings SimArgs(const Strings& faults) const {
    Strings args = {"--flash-out", flash.string()};
    for (const std::string& f : faults) args.insert(args.end(), {"--fault", f});
    return args;
  }
  // The flash holds the image wherever the image writes.
  ::testing::AssertionResult FlashHoldsImage() const { return FlashHolds(image, flash); }
  ::testing::AssertionResult FlashUnchanged() const { return SameImage(old, flash); }
};

// ---- image layouts ---------------------------------------------------------------------

struct Layout {
  const char* name;
  Strings image;
  std::uint32_t versionAt;
  // Chooses the chip, fixture folder and meter profile: kF5438 with "bsl-f5xx", otherwise kF149
  // with "bsl" and "bsl-classic".
  bool f5xx = false;
  // Only rows where this holds compare information segment A before and after the update.
  bool keepsInfoA = true;  // the image writes nothing in 0x1080..0x10FF
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class ImageLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(ImageLayout, overwritesTheOldFirmware_andKeepsInformationMemoryItDoesNotWrite) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  const Layout& l = GetParam();
  const Strings oldImage = OldFirmware(l.f5xx ? kF5438 : kF149, l.versionAt);
  Bench b(l.f5xx ? "bsl-f5xx" : "bsl", l.image, l.versionAt, oldImage);
  Meter meter(b.dir, "com1", b.MeterProfile(l.f5xx ? "bsl-f5xx" : "bsl-classic", l.versionAt),
              b.SimArgs({}));
  const RunResult r = RunUpdater(b.prog, {{1, meter.Link()}}, {"--yes"});
  // The meter is stopped before the flash checks so that flash.txt is complete when it is read.
  const Strings notes = Notes(meter.StopAndLog());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(kSuccess), std::string::npos) << r.out;
  EXPECT_TRUE(b.FlashHoldsImage());
  // The restarted firmware found its new version: Load PC went to real code.
  EXPECT_EQ(CountStarting(notes, "load-pc: firmware started"), 1);
  if (l.keepsInfoA) {
    // Segment A lies at 0x1980 on the F5xx and at 0x1080 on the classic chip; 0x80 bytes are
    // compared from the old firmware and from the flash.
    const std::uint32_t infoA = l.f5xx ? 0x1980 : 0x1080;
    const fs::path before = b.dir / "infoA-before.txt", after = b.dir / "infoA-after.txt";
    CropRange(b.old, infoA, infoA + 0x80, before);
    CropRange(b.flash, infoA, infoA + 0x80, after);
    EXPECT_TRUE(SameImage(before, after)) << "information segment A keeps its calibration data";
  }
}

// In most rows the code starts 6 bytes past the version address; a versionAt other than 0x1080 or
// 0x1880, such as 0x1100 or 0x1800, makes Bench rewrite the folder's version key.
INSTANTIATE_TEST_SUITE_P(
    Safety, ImageLayout,
    ::testing::Values(
        Layout{"informationBlockAndCode", kClassicImage, 0x1080, false, false},
        Layout{"codeFrom1100_noInformationBlock",
               Join({Version(0x1100), Code(0x1106, 0x2000), ResetVectorOnly(0x1100)}), 0x1100},
        Layout{"codeFrom4000",
               Join({Version(0x4000), Code(0x4006, 0x5000), ResetVectorOnly(0x4000)}), 0x4000},
        Layout{"codeAtC000Only",
               Join({Version(0xC000), Code(0xC006, 0xC800), ResetVectorOnly(0xC006)}), 0xC000},
        Layout{"smallProgramOf100Bytes",
               Join({Version(0xF000), Code(0xF006, 0xF064), ResetVectorOnly(0xF006)}), 0xF000},
        Layout{"informationBlockB_at1000",
               Join({Version(0x1000), Code(0x1100, 0x1800), ResetVectorOnly(0x1100)}), 0x1000},
        Layout{"f5xx_codeFrom5C00_andAbove64k",
               Join({Version(0x5C00), Code(0x5C06, 0x6000), ResetVectorOnly(0x5C00),
                     Code(0x10000, 0x10400)}),
               0x5C00, true},
        Layout{"f5xx_shortLowSection_informationD",
               Join({Version(0x1800), Code(0xF000, 0xF100), ResetVectorOnly(0xF000),
                     Code(0x10000, 0x12000)}),
               0x1800, true}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// ---- damaged files --------------------------------------------------------------------------

struct Damage {
  const char* name;
  // Takes the whole text of the good image and returns the damaged text that replaces it.
  std::function<std::string(const std::string&)> spoil;
  const char* says;  // part of the refusal
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedFile : public ::testing::TestWithParam<Damage> {};

// A damaged file must end the run with status 2, its own refusal text and the abort text, while
// the meter logs no erase and its flash stays as old.txt.
TEST_P(DamagedFile, isRefusedBeforeTheMeterIsTouched) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  const Damage& d = GetParam();
  Bench b("bsl", kClassicImage, 0x1080, OldFirmware(kF149, 0x1080));
  WriteAll(b.image, d.spoil(ReadAll(b.image)));
  Meter meter(b.dir, "com1", b.MeterProfile("bsl-classic", 0x1080), b.SimArgs({}));
  const RunResult r = RunUpdater(b.prog, {{1, meter.Link()}}, {"--yes"});
  const Strings notes = Notes(meter.StopAndLog());
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.out.find(d.says), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kAborted), std::string::npos) << r.out;
  EXPECT_EQ(CountStarting(notes, "erase:"), 0);
  EXPECT_TRUE(b.FlashUnchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Safety, DamagedFile,
    ::testing::Values(
        Damage{"cutAt60Percent",
               [](const std::string& t) { return t.substr(0, t.size() * 6 / 10); },
               "MultiZ47r.txt"},
        Damage{"garbageAfterValidLines",
               [](const std::string& t) {
                 // The length 8 keeps all 8 bytes of the literal, and the trailing "q\n" still
                 // ends the file after the garbage.
                 return t.substr(0, t.size() / 3) + std::string("\x01\xFE\x7F\x80 zz\n", 8) + "q\n";
               },
               "Zeile"},
        Damage{"badToken",
               [](const std::string& t) {
                 std::string s = t;
                 s.replace(s.find('\n', s.find('\n') + 1) + 1, 2, "G1");
                 return s;
               },
               "Zeile 3"},
        Damage{"noClosingQ", [](const std::string& t) { return t.substr(0, t.rfind('q')); },
               "MultiZ47r.txt"},
        Damage{"noResetVector",
               [](const std::string& t) { return t.substr(0, t.find("@FFE0")) + "q\n"; },
               "MultiZ47r.txt"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// ---- faults in the run: every run ends, with its reason ------------------------------------

struct Fault {
  // The first field names the row for the test output; `faults` are passed to the meter as --fault
  // pairs.
  const char* name;
  Strings faults;
  // The exit status the run must end with: 0 after success, 2 after an abort.
  int status;
  // Text the run's stdout must contain.
  std::string says;
  bool retry = false;  // OK is pressed once more (--retries 1)
  bool f5xx = false;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class RunFault : public ::testing::TestWithParam<Fault> {};

// Each fault row must end within 90 s with its status and its text; only a run that ended with 0
// must leave the image in the flash.
TEST_P(RunFault, endsWithItsReason) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  const Fault& f = GetParam();
  const Strings image = f.f5xx ? kF5xxImage : kClassicImage;
  const Strings oldImage = f.f5xx ? OldFirmware(kF5438, 0x1880) : OldFirmware(kF149, 0x1080);
  Bench b(f.f5xx ? "bsl-f5xx" : "bsl", image, f.f5xx ? 0x1880 : 0x1080, oldImage);
  Meter meter(b.dir, "com1",
              b.MeterProfile(f.f5xx ? "bsl-f5xx" : "bsl-classic", f.f5xx ? 0x1880 : 0x1080),
              b.SimArgs(f.faults));
  Strings args = {"--yes"};
  if (f.retry) args.insert(args.end(), {"--retries", "1"});
  const RunResult r = RunUpdater(b.prog, {{1, meter.Link()}}, args, std::chrono::seconds(90));
  // Stopping the meter writes flash.txt before FlashHoldsImage reads it.
  meter.StopAndLog();
  EXPECT_EQ(r.status, f.status) << r.out << r.err;
  EXPECT_NE(r.out.find(f.says), std::string::npos) << f.says << "\n" << r.out << r.err;
  if (f.status == 0) {
    EXPECT_TRUE(b.FlashHoldsImage());
  }
}

// The rows with `retry` set run with --retries 1, and only they expect status 0 after a hangup or
// misread; without it a hangup ends with status 2.
INSTANTIATE_TEST_SUITE_P(
    Safety, RunFault,
    ::testing::Values(
        Fault{"lineHangsUpDuringTheIdentification", {"hangup:A.2001"}, 2, kLineLost},
        Fault{"lineHangsUpAfterTheBootCommand", {"hangup:A.5588"}, 2, kLineLost},
        Fault{"lineHangsUpInMidErase", {"hangup:erase:20"}, 2, kIncomplete},
        Fault{"lineHangsUpInMidWrite", {"hangup:rx-data:10"}, 2, kIncomplete},
        Fault{"f5xxLineHangsUpInMidWrite", {"hangup:rx-data:5"}, 2, kIncomplete, false, true},
        Fault{"chatteringLoader_stillUpdates", {"chatter:300:A.5588"}, 0, kSuccess},
        Fault{"noPromptAfterLoadPc_saysTheMeterDidNotRestart",
              {"lose-reply:start"},
              2,
              "nicht neu gestartet"},
        // Interrupted and completed by the next OK, in the loader, verified.
        Fault{"interruptedInMidErase_completedByTheNextOk",
              {"hangup:erase:20", "reconnect:0"},
              0,
              kSuccess,
              true},
        Fault{"interruptedInMidWrite_completedByTheNextOk",
              {"hangup:rx-data:10", "reconnect:0"},
              0,
              kSuccess,
              true},
        Fault{"interruptedInMidVerify_completedByTheNextOk",
              {"misread:tx-data:3"},
              0,
              kSuccess,
              true},
        Fault{"f5xxInterruptedInMidWrite_completedByTheNextOk",
              {"hangup:rx-data:5", "reconnect:0"},
              0,
              kSuccess,
              true,
              true}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// Builds no images, so it runs without the srecord tools; the meter's profile refuses A.1200, and
// the run must report the missing boot loader, print the abort text and end with status 2.
TEST(Safety, questionMarkToTheBootCommand_endsLikeAMeterWithoutLoader) {
  TempDir dir;
  const fs::path prog = dir / "prog";
  CopyFolder(Fixture("kind0"), prog);
  Meter meter(dir, "com1",
              "reject = A.1200\npcb = 11010.100\ndevice = 11010.000\nversion = 1.00\n");
  const RunResult r = RunUpdater(prog, {{1, meter.Link()}}, {"--yes"}, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("Bootloader im Zielger\xC3\xA4t nicht verf\xC3\xBCgbar"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(kAborted), std::string::npos) << r.out;
}

// The first meter lives in its own block so that it is stopped before a second meter takes the
// same port name and directory.
TEST(Safety, refusedPassword_isSaidOnce_andTheNextRunAsksTheMeterAgain) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  Bench b("bsl", kClassicImage, 0x1080, OldFirmware(kF149, 0x1080));
  {
    // The firmware names a reset vector that is not its table's.
    Meter meter(b.dir, "com1",
                b.MeterProfile("bsl-classic", 0x1080) + "reply.A.5577 = I.80#0x2222\n",
                b.SimArgs({}));
    const RunResult r = RunUpdater(b.prog, {{1, meter.Link()}}, {"--yes"});
    const Strings notes = Notes(meter.StopAndLog());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    // stdout and stderr are searched together, so a refusal printed on both would count twice and
    // fail.
    EXPECT_EQ(Count(r.out + r.err, "hat das Passwort abgelehnt"), 1) << r.out << r.err;
    EXPECT_EQ(CountStarting(notes, "erase:"), 0);
    EXPECT_TRUE(b.FlashUnchanged());
  }
  // Switched off and on, the meter answers with its real vector.
  Meter meter(b.dir, "com1", b.MeterProfile("bsl-classic", 0x1080), b.SimArgs({}));
  const RunResult r = RunUpdater(b.prog, {{1, meter.Link()}}, {"--yes"});
  meter.StopAndLog();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(b.FlashHoldsImage());
}

// The updater is started as a Process, not through RunUpdater, so that a signal can be sent to it;
// "--delay-divisor 10" matches the divisor RunUpdater uses.
TEST(Safety, sigintInMidUpdate_endsTheRunAndSaysAborted) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  Bench b("bsl", kClassicImage, 0x1080, OldFirmware(kF149, 0x1080));
  // A slow loader: the signal comes while it erases.
  Meter meter(b.dir, "com1", b.MeterProfile("bsl-classic", 0x1080) + "delay-ms = 40\n",
              b.SimArgs({}));
  Process p({MeterUpdate(), "--cli", "--folder", b.prog.string(), "--delay-divisor", "10", "--port",
             "1=" + meter.Link(), "--yes"});
  // If the meter's log shows no erase within 30 s, the test ends here without sending the signal.
  ASSERT_TRUE(WaitForText((b.dir / "com1.log").string(), "erase:", std::chrono::seconds(30)));
  const auto started = std::chrono::steady_clock::now();
  // Sends SIGINT and waits up to 10 s for the exit; 130 is 128 plus SIGINT's number 2.
  const int status = p.Stop(SIGINT, std::chrono::seconds(10));
  const auto took = std::chrono::steady_clock::now() - started;
  const Strings notes = Notes(meter.StopAndLog());
  EXPECT_GT(CountStarting(notes, "erase:"), 0) << "the signal came in the loader";
  EXPECT_EQ(status, 130) << p.Out() << p.Err();
  EXPECT_NE(p.Out().find("abgebrochen"), std::string::npos) << p.Out();
  // The run must stop within 2 s of the signal, well inside the 10 s Stop allows.
  EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace mu::test
