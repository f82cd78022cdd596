// The Basic-Loader and the file-programming path, end to end: meterupdate
// against the virtual meter's Basic-Loader (S-records made by srec_cat, the
// meter's flash compared with srec_cmp) and its file system (the files it
// received compared byte for byte, the frames in its log).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "e2e/BslImages.h"
#include "e2e/Meter.h"
#include "e2e/PathFolders.h"

namespace mu::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const std::string kAborted = "Das Update wurde abgebrochen.";
const std::string kDone = "Download erfolgreich ausgef\xC3\xBChrt !";
const std::string kBasicDone =
    "Programm erfolgreich \xC3\xBC"
    "berspielt !";
const std::string kBasicTransferError =
    "Fehler in der Daten\xC3\xBC"
    "bertragung !!";
const std::string kBasicAborted = "Programmierung abgebrochen !";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- the Basic-Loader ------------------------------------------------------------------

// Two firmware files that differ everywhere: a block of code in the middle
// of the flash and the vectors (H), or a block elsewhere (L).
const Strings kImageH = {"-generate", "0x4000",    "0x4A00", "-repeat-data", "0x31",
                         "0x40",      "0x00",      "0x31",   "0xB0",         "0x12",
                         "0x08",      "-generate", "0xFFE0", "0x10000",      "-repeat-data",
                         "0x00",      "0x40"};
const Strings kImageL = {"-generate", "0x8000", "0x8300", "-repeat-string", "L-variant"};

struct VariantCase {
  const char* name;
  char variant;
  const char* sent;   // the file that must arrive
  const char* other;  // the one that must not
};

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

class BasicLoaderVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(BasicLoaderVariant, firmwareOfTheVariantsFile_isProgrammedByteForByte) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  const VariantCase& c = GetParam();
  TempDir dir;
  const fs::path folder = BasicFolder(dir, kImageH, kImageL);
  Meter meter(dir, "com1", BasicMeter(dir, c.variant),
              {"--flash-out", (dir / "flash.txt").string(), "--files-out", (dir / "out").string()});
  RunResult r = RunUpdater(folder, {{1, meter.Link()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, kBasicDone)) << r.out;
  EXPECT_FALSE(Has(r.out, kBasicAborted)) << r.out;
  const std::string log = meter.StopAndLog();
  EXPECT_TRUE(SameMainFlash(folder / c.sent, dir / "flash.txt")) << log;
  EXPECT_FALSE(SameMainFlash(folder / c.other, dir / "flash.txt"));
  // The loader read the file itself and nothing else. The commands the
  // update sent at the command rate while the loader already listened left
  // unreadable bytes in front of its first line, the header record (no
  // data), so the stream it kept starts with the second line.
  const std::string sent = ReadAll(folder / c.sent);
  ASSERT_EQ(sent.rfind("S0", 0), 0u);
  EXPECT_EQ(ReadAll(dir / "out" / "basic-loader.s19"), sent.substr(sent.find('\n') + 1));
  const Strings commands = meter.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "A.1220"), commands.end());
}

INSTANTIATE_TEST_SUITE_P(
    Loaders, BasicLoaderVariant,
    ::testing::Values(VariantCase{"zeroChoosesTheHFile", '0', "L3_TermH.A37", "L3_TermL.A37"},
                      VariantCase{"otherChoosesTheLFile", '1', "L3_TermL.A37", "L3_TermH.A37"}),
    [](const ::testing::TestParamInfo<VariantCase>& info) { return std::string(info.param.name); });

struct DefectCase {
  const char* name;
  Strings faults;
  int damagedLine;  // of the sent file whose checksum is spoilt; 0 none
};

void PrintTo(const DefectCase& c, std::ostream* os) { *os << c.name; }

class BasicLoaderDefect : public ::testing::TestWithParam<DefectCase> {};

TEST_P(BasicLoaderDefect, defectiveRecord_endsInTheTransferErrorAndAbortTexts) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  const DefectCase& c = GetParam();
  TempDir dir;
  const fs::path folder = BasicFolder(dir, kImageH, kImageL);
  if (c.damagedLine > 0) {
    std::istringstream in(ReadAll(folder / "L3_TermH.A37"));
    std::string out;
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      if (++n == c.damagedLine) {
        std::size_t last = line.find_last_not_of("\r") - 1;  // first digit of the checksum
        line[last] = line[last] == '0' ? '1' : '0';
      }
      out += line + "\n";
    }
    WriteAll(folder / "L3_TermH.A37", out);
  }
  Strings args = {"--flash-out", (dir / "flash.txt").string()};
  for (const std::string& f : c.faults) args.insert(args.end(), {"--fault", f});
  Meter meter(dir, "com1", BasicMeter(dir, '0'), args);
  RunResult r = RunUpdater(folder, {{1, meter.Link()}});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, kBasicTransferError)) << r.out;
  EXPECT_TRUE(Has(r.out, kBasicAborted)) << r.out;
  EXPECT_FALSE(Has(r.out, kBasicDone)) << r.out;
  const std::string log = meter.StopAndLog();
  EXPECT_EQ(Count(log, "> S-Record defect!"), 1) << log;
  EXPECT_FALSE(SameMainFlash(folder / "L3_TermH.A37", dir / "flash.txt"));
}

INSTANTIATE_TEST_SUITE_P(Loaders, BasicLoaderDefect,
                         ::testing::Values(DefectCase{"reportedByTheMeter", {"reject:srec:10"}, 0},
                                           DefectCase{"badChecksumInTheFile", {}, 7}),
                         [](const ::testing::TestParamInfo<DefectCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- the file system -------------------------------------------------------------------

// The block lengths of the data frames sent after the announcement of
// `name` ("D.2000,c#" taken in as such).
std::vector<int> FrameLengths(const Strings& commands, const std::string& name) {
  auto at = std::find_if(commands.begin(), commands.end(), [&](const std::string& c) {
    return c.rfind("A.1205#" + name + ",", 0) == 0 || c.rfind("A.1201#" + name + ",", 0) == 0;
  });
  if (at == commands.end()) return {-1};
  std::vector<int> lengths;
  for (++at; at != commands.end() && at->rfind("D.", 0) == 0; ++at)
    lengths.push_back(std::stoi(at->substr(2)));
  return lengths;
}

TEST(LoadersWince, mainFileAndList_arriveByteForByte_inFramesOfAtMost2000) {
  TempDir dir;
  const std::vector<ListFile> list = {{"empty.bin", 0},
                                      {"one.bin", 1},
                                      {"f1999.bin", 1999},
                                      {"f2000.bin", 2000},
                                      {"f2001.bin", 2001}};
  const fs::path folder = WinceFolder(dir, 4001, list);
  Meter meter(dir, "com1", kWinceMeter, {"--files-out", (dir / "out").string()});
  RunResult r = RunUpdater(folder, {{1, meter.Link()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, kDone)) << r.out;

  const Strings commands = meter.Commands();
  EXPECT_EQ(ReadAll(dir / "out" / "app.exe"), AppExe(4001));
  EXPECT_EQ(FrameLengths(commands, "app.exe"), (std::vector<int>{2000, 2000, 1}));
  const std::vector<std::vector<int>> frames = {{0}, {1}, {1999}, {2000}, {2000, 1}};
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string name = "files/" + list[i].name;
    EXPECT_TRUE(fs::exists(dir / "out" / name)) << name;
    EXPECT_EQ(ReadAll(dir / "out" / name), Pattern(list[i].size, static_cast<unsigned>(i))) << name;
    EXPECT_EQ(FrameLengths(commands, name), frames[i]) << name;
  }
  // Raised for the transfer, ended, and set back to the port's rate.
  auto raise = std::find(commands.begin(), commands.end(), "A.1300#38400");
  auto end = std::find(commands.begin(), commands.end(), "A.1203");
  ASSERT_NE(raise, commands.end());
  ASSERT_NE(end, commands.end());
  EXPECT_LT(raise, end);
  ASSERT_NE(end + 1, commands.end());
  EXPECT_EQ(end[1], "A.1300#4800");
}

TEST(LoadersWince, frameAnsweredWith261_2_isSentAgainOnce) {
  TempDir dir;
  const fs::path folder = WinceFolder(dir, 4001, {});
  Meter meter(dir, "com1", kWinceMeter,
              {"--files-out", (dir / "out").string(), "--fault", "reject:D:2"});
  RunResult r = RunUpdater(folder, {{1, meter.Link()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, kDone)) << r.out;
  const Strings commands = meter.Commands();
  EXPECT_EQ(ReadAll(dir / "out" / "app.exe"), AppExe(4001));
  // The second frame twice, with the same check character; then the rest.
  const std::vector<int> lengths = FrameLengths(commands, "app.exe");
  EXPECT_EQ(lengths, (std::vector<int>{2000, 2000, 2000, 1}));
  auto first = std::find_if(commands.begin(), commands.end(),
                            [](const std::string& c) { return c.rfind("D.", 0) == 0; });
  ASSERT_GE(std::distance(first, commands.end()), 3);
  EXPECT_EQ(first[1], first[2]);
  EXPECT_NE(first[0], first[1]);
}

// A meter that asks for every frame again: the run ends in its bound, never
// re-sending one frame for ever (a refusal confirms nothing).
TEST(LoadersWince, everyFrameAnsweredWith261_2_endsTheRun) {
  TempDir dir;
  const fs::path folder = WinceFolder(dir, 4001, {});
  Meter meter(dir, "com1", kWinceMeter,
              {"--files-out", (dir / "out").string(), "--fault", "reject:D:all"});
  RunResult r = RunUpdater(folder, {{1, meter.Link()}}, {}, std::chrono::seconds(60));
  ASSERT_NE(r.status, -1) << "no end within 60 s\n" << r.out;
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, kAborted)) << r.out;
  EXPECT_FALSE(Has(r.out, kDone)) << r.out;
}

TEST(LoadersWince, meterSilentAfterTheSpeedChange_timesOut_andAborts) {
  TempDir dir;
  const fs::path folder = WinceFolder(dir, 100, {{"lib.dll", 10}});
  Meter meter(dir, "com1", kWinceMeter,
              {"--files-out", (dir / "out").string(), "--fault", "silence-from:A.1300"});
  RunResult r = RunUpdater(folder, {{1, meter.Link()}});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, kAborted)) << r.out;
  EXPECT_FALSE(Has(r.out, kDone)) << r.out;
  // Nothing was announced without the meter's go-ahead; nothing arrived; the
  // meter, silent but still at the raised rate, was told to end the transfer
  // and to return to its command rate before the port was restored.
  const Strings commands = meter.Commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(Strings(commands.end() - 3, commands.end()),
            (Strings{"A.1300#38400", "A.1203", "A.1300#4800"}));
  EXPECT_FALSE(fs::exists(dir / "out" / "app.exe"));
}

}  // namespace
}  // namespace mu::test
