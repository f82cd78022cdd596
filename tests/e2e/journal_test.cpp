// An update interrupted inside the classic boot loader is finished by the
// next start of the same command, end to end: the first run is cut (the line
// pulled and back, the program killed, the meter switched off and on into
// its loader), the second is a fresh process that finds the waiting loader
// through the update journal and completes the update, verified; and the
// journal's refusals: a firmware file changed since, a journal that cannot
// be written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "e2e/BslImages.h"
#include "e2e/Meter.h"
#include "e2e/PathFolders.h"
#include "e2e/Process.h"

namespace mu::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSuccess = "Download erfolgreich ausgef\xC3\xBChrt !";
const std::string kFinishing = "Ein unterbrochenes Update des Messger\xC3\xA4ts";

fs::path JournalDir() { return fs::path(std::getenv("XDG_STATE_HOME")) / "meterupdate"; }

bool JournalOpen() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(JournalDir(), ec))
    if (entry.path().extension() == ".journal") return true;
  return false;
}

// A program folder and a meter that holds an older firmware, classic
// (F149) or F5xx (F5438).
struct Folder {
  TempDir dir;
  fs::path prog = dir / "prog", flash = dir / "flash.txt", old = dir / "old.txt";
  bool f5xx;
  std::string holding;
  explicit Folder(bool f5xxChip = false) : f5xx(f5xxChip) {
    std::error_code ec;
    fs::remove_all(JournalDir(), ec);
    CopyFolder(Fixture(f5xx ? "bsl-f5xx" : "bsl"), prog);
    const std::uint32_t versionAt = f5xx ? 0x1880 : 0x1080;
    const std::uint16_t start = f5xx ? 0x5C00 : 0x4000;
    MakeImage(Join({Version(versionAt, "1.10"), Code(start, start + 0x1800u),
                    LinkerVectors(start, 1)}),
              false, prog / "MultiZ47r.txt");
    const Chip& chip = f5xx ? kF5438 : kF149;
    holding = HoldingImage(OldFirmware(chip, versionAt, "1.00", LinkerVectors(chip.start, 0)), old);
  }
  std::string Profile() const {
    return f5xx ? test::Profile("bsl-f5xx", 0x1880) : test::Profile("bsl-classic", 0x1080);
  }
  std::string Holding() const { return Profile() + holding; }
};

enum class Cut { LinePulledAndBack, ProgramKilled, SwitchedOffAndOn };

struct Interruption {
  const char* name;
  Cut cut;
  bool f5xx = false;
};

void PrintTo(const Interruption& i, std::ostream* os) { *os << i.name; }

class Interrupted : public ::testing::TestWithParam<Interruption> {};

TEST_P(Interrupted, theNextStartCompletesTheUpdate) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  const Interruption& c = GetParam();
  Folder f(c.f5xx);
  std::vector<std::string> faults = {"--flash-out", f.flash.string()};
  if (c.cut == Cut::LinePulledAndBack)
    faults.insert(faults.end(), {"--fault", "hangup:rx-data:10", "--fault", "reconnect:500"});
  if (c.cut == Cut::SwitchedOffAndOn) faults.insert(faults.end(), {"--fault", "hangup:rx-data:10"});
  auto meter = std::make_unique<Meter>(f.dir, "com1", f.Holding(), faults);

  if (c.cut == Cut::ProgramKilled) {
    Process first({MeterUpdate(), "--cli", "--yes", "--folder", f.prog.string(), "--port",
                   "1=" + meter->Link(), "--delay-divisor", "10"});
    // Killed while it writes the code (the blocks from 0x4000 on).
    ASSERT_TRUE(WaitForText(meter->LogPath(), c.f5xx ? "rx-data: 5" : "rx-data: 4", 60s))
        << first.Out();
    first.Stop(SIGKILL);
  } else {
    const RunResult first = RunUpdater(f.prog, {{1, meter->Link()}}, {"--yes"});
    ASSERT_EQ(first.status, 2) << first.out;
    // The cable back in (a new line where the old one was).
    if (c.cut == Cut::LinePulledAndBack) {
      ASSERT_TRUE(WaitForPath(meter->Link(), 10s));
    }
  }
  ASSERT_TRUE(JournalOpen()) << "the update began: its journal is open";
  if (c.cut == Cut::SwitchedOffAndOn) {
    // Off and on: the meter keeps its flash and, its firmware incomplete,
    // starts in its boot loader.
    meter->StopAndLog();
    const fs::path kept = f.dir / "kept.txt";
    fs::copy_file(f.flash, kept);
    meter = std::make_unique<Meter>(
        f.dir, "com1", f.Profile() + "flash-image = " + kept.string() + "\nmode = bsl\n",
        std::vector<std::string>{"--flash-out", f.flash.string()});
  }

  const RunResult second = RunUpdater(f.prog, {{1, meter->Link()}}, {"--yes"}, 120s);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(second.out.find(kFinishing), std::string::npos) << second.out;
  EXPECT_NE(second.out.find(kSuccess), std::string::npos);
  meter->StopAndLog();
  EXPECT_TRUE(FlashHolds(f.prog / "MultiZ47r.txt", f.flash));
  EXPECT_FALSE(JournalOpen()) << "the journal is gone once the update is complete";
}

INSTANTIATE_TEST_SUITE_P(Journal, Interrupted,
                         ::testing::Values(
                             Interruption{"linePulledAndBack", Cut::LinePulledAndBack},
                             Interruption{"programKilled", Cut::ProgramKilled},
                             Interruption{"switchedOffAndOn", Cut::SwitchedOffAndOn},
                             Interruption{"f5xxLinePulledAndBack", Cut::LinePulledAndBack, true},
                             Interruption{"f5xxProgramKilled", Cut::ProgramKilled, true},
                             Interruption{"f5xxSwitchedOffAndOn", Cut::SwitchedOffAndOn, true}),
                         [](const ::testing::TestParamInfo<Interruption>& info) {
                           return std::string(info.param.name);
                         });

// A file-system transfer cut in the middle of the file leaves the meter at
// the transfer's rate: the next start sends it back to its command rate,
// finds it there and sends the files again, without asking (--no).
class InterruptedTransfer : public ::testing::TestWithParam<Cut> {};

TEST_P(InterruptedTransfer, theNextStartSendsTheFilesAgain) {
  TempDir dir;
  std::error_code ec;
  fs::remove_all(JournalDir(), ec);
  const fs::path prog = WinceFolder(dir, 30000, {{"lib.dll", 5000}});
  std::vector<std::string> args = {"--files-out", (dir / "out").string()};
  if (GetParam() == Cut::LinePulledAndBack)
    args.insert(args.end(), {"--fault", "hangup:D:8", "--fault", "reconnect:500"});
  Meter meter(dir, "com1", kWinceMeter, args);
  if (GetParam() == Cut::ProgramKilled) {
    Process first({MeterUpdate(), "--cli", "--yes", "--folder", prog.string(), "--port",
                   "1=" + meter.Link(), "--delay-divisor", "10"});
    ASSERT_TRUE(WaitForText(meter.LogPath(), "D.2000", 60s)) << first.Out();
    first.Stop(SIGKILL);
  } else {
    ASSERT_EQ(RunUpdater(prog, {{1, meter.Link()}}, {"--yes"}).status, 2);
    ASSERT_TRUE(WaitForPath(meter.Link(), 10s));
  }
  ASSERT_TRUE(JournalOpen());
  const RunResult second = RunUpdater(prog, {{1, meter.Link()}}, {"--no"}, 120s);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(second.out.find(kFinishing), std::string::npos) << second.out;
  meter.StopAndLog();
  EXPECT_EQ(ReadAll(dir / "out" / "app.exe"), ReadAll(prog / "app.exe"));
  EXPECT_EQ(ReadAll(dir / "out" / "files" / "lib.dll"), ReadAll(prog / "files" / "lib.dll"));
  EXPECT_FALSE(JournalOpen());
}

INSTANTIATE_TEST_SUITE_P(Journal, InterruptedTransfer,
                         ::testing::Values(Cut::LinePulledAndBack, Cut::ProgramKilled),
                         [](const ::testing::TestParamInfo<Cut>& info) {
                           return std::string(info.param == Cut::ProgramKilled
                                                  ? "programKilled"
                                                  : "linePulledAndBack");
                         });

// The Basic-Loader erases the firmware before it takes the S-records: cut
// in the middle, the meter is switched off and on (as the abort text asks)
// and, no firmware left to start, waits in its ROM loader; the next start
// writes the loader's file there.
TEST(Journal, aBasicLoaderUpdateCut_isFinishedInTheRomLoader_afterTheMeterWasSwitchedOffAndOn) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  TempDir dir;
  std::error_code ec;
  fs::remove_all(JournalDir(), ec);
  const Strings imageH = {"-generate", "0x4000", "0x4A00", "-repeat-data", "0x31", "0x40",
                          "0x00", "0x31", "0xB0", "0x12", "0x08", "-generate", "0xFFE0",
                          "0x10000", "-repeat-data", "0x00", "0x40"};
  const Strings imageL = {"-generate", "0x8000", "0x8300", "-repeat-string", "L-variant"};
  const fs::path prog = BasicFolder(dir, imageH, imageL);
  const fs::path flash = dir / "flash.txt", kept = dir / "kept.txt";
  const std::string profile = BasicMeter(dir, '0');
  auto meter = std::make_unique<Meter>(
      dir, "com1", profile,
      std::vector<std::string>{"--flash-out", flash.string(), "--fault", "hangup:srec:20",
                               "--fault", "reconnect:0"});
  ASSERT_EQ(RunUpdater(prog, {{1, meter->Link()}}, {"--yes"}).status, 2);
  ASSERT_TRUE(JournalOpen());
  // Started again before the meter was switched off and on: its Basic-Loader
  // waits for the power to go off; the program says what to do.
  ASSERT_TRUE(WaitForPath(meter->Link(), 10s));
  const RunResult deaf = RunUpdater(prog, {{1, meter->Link()}}, {"--yes"});
  EXPECT_EQ(deaf.status, 3) << deaf.out;
  EXPECT_NE(deaf.out.find("Das Update des Messger\xC3\xA4ts Multi Z47r"), std::string::npos)
      << deaf.out;
  EXPECT_NE(deaf.out.find("Schalten Sie das Messger\xC3\xA4t aus und wieder ein"),
            std::string::npos);
  const std::string firstLog = meter->StopAndLog();
  ASSERT_NE(firstLog.find("main flash erased"), std::string::npos) << firstLog;
  fs::copy_file(flash, kept);
  // Switched on again: the flash as the cut left it.
  std::string restarted;
  std::istringstream lines(profile);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("flash-image", 0) != 0 && line.rfind("reset-vector", 0) != 0)
      restarted += line + "\n";
  meter = std::make_unique<Meter>(
      dir, "com1", restarted + "flash-image = " + kept.string() + "\npower-on = auto\n",
      std::vector<std::string>{"--flash-out", flash.string()});

  const RunResult second = RunUpdater(prog, {{1, meter->Link()}}, {"--yes"}, 120s);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(second.out.find(kFinishing), std::string::npos) << second.out;
  const std::string log = meter->StopAndLog();
  EXPECT_NE(log.find("no firmware starts"), std::string::npos) << log;
  EXPECT_TRUE(SameMainFlash(prog / "L3_TermH.A37", flash));
  EXPECT_FALSE(JournalOpen());
}

// The firmware file changed since the update began: the loader is found, the
// update is refused with the reason, and nothing more is erased.
TEST(Journal, aChangedFirmwareFile_isRefused_andNothingIsErased) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  Folder f;
  Meter meter(f.dir, "com1", f.Holding(),
              {"--fault", "hangup:rx-data:10", "--fault", "reconnect:500"});
  ASSERT_EQ(RunUpdater(f.prog, {{1, meter.Link()}}, {"--yes"}).status, 2);
  ASSERT_TRUE(WaitForPath(meter.Link(), 10s));
  MakeImage(Join({Version(0x1080, "1.10"), Code(0x4000, 0x4800), LinkerVectors(0x4000, 2)}), false,
            f.prog / "MultiZ47r.txt");
  const int erasesBefore = CountStarting(Notes(meter.LogSoFar()), "erase:");
  const RunResult second = RunUpdater(f.prog, {{1, meter.Link()}}, {"--yes"});
  EXPECT_EQ(second.status, 2) << second.out;
  EXPECT_NE(second.out.find("ist nicht mehr die des unterbrochenen Updates"), std::string::npos)
      << second.out;
  EXPECT_EQ(CountStarting(Notes(meter.StopAndLog()), "erase:"), erasesBefore);
  EXPECT_TRUE(JournalOpen()) << "kept for a start with the right file";
}

// A journal that cannot be written stops the update before anything is erased.
TEST(Journal, aJournalThatCannotBeWritten_stopsTheUpdateBeforeAnyErase) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  Folder f;
  std::ofstream(f.dir / "plain") << "a file where the state folder should be";
  const std::string saved = std::getenv("XDG_STATE_HOME");
  ::setenv("XDG_STATE_HOME", (f.dir / "plain").c_str(), 1);
  Meter meter(f.dir, "com1", f.Holding());
  const RunResult run = RunUpdater(f.prog, {{1, meter.Link()}}, {"--yes"});
  ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_NE(run.out.find("Das Update-Protokoll " + (f.dir / "plain").string()), std::string::npos)
      << run.out;
  EXPECT_EQ(CountStarting(Notes(meter.StopAndLog()), "erase:"), 0);
}

}  // namespace
}  // namespace mu::test
