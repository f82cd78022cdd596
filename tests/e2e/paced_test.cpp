// Every programming path at a real meter's pace: the virtual meter paces each
// byte at the line's rate (--wire-speed) and each transfer lasts longer on
// the wire than the update watchdog (120 s, 12 s under the tests' delay
// divisor of 10). The watchdog counts from the meter's last confirmation, so
// a path that does not tell it of the meter's answers is cut in the middle of
// its transfer. Each run must end once, with its success text, and leave the
// meter holding what was sent.
#include <gtest/gtest.h>

#include <functional>

#include "e2e/BslImages.h"
#include "e2e/Meter.h"
#include "e2e/PathFolders.h"

namespace mu::test {
namespace {

namespace fs = std::filesystem;

const std::string kDone = "Download erfolgreich ausgef\xC3\xBChrt !";
const std::string kBasicDone =
    "Programm erfolgreich \xC3\xBC"
    "berspielt !";
const std::string kAborted = "Das Update wurde abgebrochen.";
const std::string kBasicAborted = "Programmierung abgebrochen !";

// RunUpdater divides every wait by 10: the watchdog then bites after 12 s
// without a confirmation. Each transfer below takes at least 15 s.
constexpr double kWatchdogSeconds = 120.0 / 10;
constexpr double kLeastTransferSeconds = 15;

// The least time `bytes` take on the wire: start, 8 data bits and one stop
// bit each (a pseudo-terminal carries no parity; the port may add a stop bit).
double WireSeconds(std::uintmax_t bytes, double baud) {
  return static_cast<double>(bytes) * 10 / baud;
}

// One prepared path: its program folder and meter, the least time its
// transfer takes on the wire, its success text, and what the meter must hold.
struct Paced {
  fs::path folder;
  std::string profile;
  double wireSeconds = 0;
  std::string success = kDone;
  std::function<::testing::AssertionResult(const TempDir&)> holds;
};

struct PacedRow {
  const char* name;
  Paced (*prepare)(const TempDir&);
};

void PrintTo(const PacedRow& r, std::ostream* os) { *os << r.name; }

// The MSP430 loaders write each block and read it back, at 38400 baud once
// the rate is raised: 30 KB of code take twice 8 s.
Paced BslPath(const TempDir& dir, bool f5xx) {
  const fs::path prog = dir / "prog";
  CopyFolder(Fixture(f5xx ? "bsl-f5xx" : "bsl"), prog);
  const Strings image =
      f5xx ? Join({Version(0x1880), Code(0x5C00, 0xD400), Vectors(0x5C00), Code(0x10000, 0x10400)})
           : Join({Version(0x1080), Code(0x4000, 0xB800), Vectors(0x4000)});
  MakeImage(image, false, prog / "MultiZ47r.txt");
  const std::uintmax_t code = f5xx ? 0x7800 + 0x400 : 0x7800;
  return {prog,
          f5xx ? Profile("bsl-f5xx", 0x1880) +
                     HoldingImage(OldFirmware(kF5438, 0x1880), dir / "old.txt")
               : Profile("bsl-classic", 0x1080) +
                     HoldingImage(OldFirmware(kF149, 0x1080), dir / "old.txt"),
          WireSeconds(2 * code, 38400), kDone,
          [prog](const TempDir& d) { return FlashHolds(prog / "MultiZ47r.txt", d / "flash.txt"); }};
}

Paced ClassicBsl(const TempDir& dir) { return BslPath(dir, false); }
Paced F5xxBsl(const TempDir& dir) { return BslPath(dir, true); }

// 13 KB of code as S-records (about 31 KB of text) at 19200 baud.
Paced BasicLoader(const TempDir& dir) {
  const Strings imageH = Join({Code(0x4000, 0x7400), ResetVectorOnly(0x4000)});
  const Strings imageL = {"-generate", "0x8000", "0x8300", "-repeat-string", "L-variant"};
  const fs::path prog = BasicFolder(dir, imageH, imageL);
  return {prog, BasicMeter(dir, '0'), WireSeconds(fs::file_size(prog / "L3_TermH.A37"), 19200),
          kBasicDone, [prog](const TempDir& d) {
            return SameMainFlash(prog / "L3_TermH.A37", d / "flash.txt");
          }};
}

// app.exe of 60000 bytes at 38400 baud, then a file of the list.
Paced FileSystem(const TempDir& dir) {
  constexpr std::size_t kMain = 60000;
  const fs::path prog = WinceFolder(dir, kMain, {{"lib.dll", 2001}});
  return {prog, kWinceMeter, WireSeconds(kMain, 38400), kDone,
          [](const TempDir& d) -> ::testing::AssertionResult {
            if (ReadAll(d / "out" / "app.exe") != AppExe(kMain))
              return ::testing::AssertionFailure() << "app.exe arrived otherwise";
            if (ReadAll(d / "out" / "files" / "lib.dll") != Pattern(2001, 0))
              return ::testing::AssertionFailure() << "files/lib.dll arrived otherwise";
            return ::testing::AssertionSuccess();
          }};
}

// After a small firmware, 7700 bytes of further files at the command rate,
// 4800 baud, in blocks of 255 bytes each answered with a prompt.
Paced FileTransfer(const TempDir& dir) {
  const fs::path prog = dir / "prog";
  CopyFolder(Fixture("classic"), prog);
  Edit(prog / "ProgDevice.ini", "ProgFile2=MultiZ47r.txt", "ProgFile2=MultiZ47r.txt,files/*.*");
  WriteAll(prog / "files" / "Table.Dat", Pattern(5000, 1));
  WriteAll(prog / "files" / "b.bin", Pattern(2700, 2));
  return {prog, ClassicMeter(dir, "11010", "11010.100", "1.00", "20261212"),
          WireSeconds(5000 + 2700, 4800), kDone,
          [prog](const TempDir& d) -> ::testing::AssertionResult {
            if (ReadAll(d / "out" / "files" / "table.dat") != Pattern(5000, 1))
              return ::testing::AssertionFailure() << "files/table.dat arrived otherwise";
            if (ReadAll(d / "out" / "files" / "b.bin") != Pattern(2700, 2))
              return ::testing::AssertionFailure() << "files/b.bin arrived otherwise";
            return FlashHolds(prog / "MultiZ47r.txt", d / "flash.txt");
          }};
}

class PacedUpdate : public ::testing::TestWithParam<PacedRow> {};

TEST_P(PacedUpdate, transferLongerThanTheWatchdog_endsOnce_andTheMeterHoldsWhatWasSent) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  TempDir dir;
  const Paced p = GetParam().prepare(dir);
  ASSERT_FALSE(HasFatalFailure());
  static_assert(kLeastTransferSeconds > kWatchdogSeconds);
  ASSERT_GE(p.wireSeconds, kLeastTransferSeconds) << "the transfer must outlast the watchdog";
  Meter meter(dir, "com1", p.profile,
              {"--wire-speed", "--flash-out", (dir / "flash.txt").string(), "--files-out",
               (dir / "out").string()});
  const fs::path log = dir / "run.log";
  const RunResult r = RunUpdater(p.folder, {{1, meter.Link()}}, {"--yes", "--log", log.string()},
                                 std::chrono::seconds(150));
  const std::string meterLog = meter.StopAndLog();  // its outputs are written now
  ASSERT_NE(r.status, -1) << "no end within 150 s\n"
                          << r.out << "\nthe meter's log ends:\n"
                          << Tail(meterLog);
  EXPECT_EQ(r.status, 0) << r.out << r.err << "\nthe meter's log ends:\n" << Tail(meterLog);
  EXPECT_EQ(Count(r.out, p.success), 1);
  EXPECT_EQ(Count(r.out, kAborted) + Count(r.out, kBasicAborted), 0);
  EXPECT_EQ(EndLines(log), Strings{"download completed (status 0)"}) << ReadAll(log);
  EXPECT_TRUE(p.holds(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Paced, PacedUpdate,
    ::testing::Values(PacedRow{"classicBsl", ClassicBsl}, PacedRow{"f5xxBsl", F5xxBsl},
                      PacedRow{"basicLoader", BasicLoader}, PacedRow{"fileSystem", FileSystem},
                      PacedRow{"fileTransfer", FileTransfer}),
    [](const ::testing::TestParamInfo<PacedRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mu::test
