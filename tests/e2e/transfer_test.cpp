// The file transfer to the meter, the air-pressure calibration and the
// outside updaters (program and library), end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e/BslImages.h"
#include "e2e/Meter.h"

namespace mu::test {
namespace {

namespace fs = std::filesystem;
using Commands = std::vector<std::string>;

const char* const kNoTools = "srec_cat and srec_cmp (Debian srecord) are needed";

const std::string kDone = "Download erfolgreich ausgef\xC3\xBChrt !";
const std::string kAborted = "Das Update wurde abgebrochen.";

// Every byte value, CR, LF, NUL, '!' and '?' among them, in a varying order.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + seed) & 0xFF);
  return bytes;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The line commands after the last binary frame of the log (the boot loader's
// session): what the restarted firmware was told.
Commands AfterBootLoader(const Commands& commands) {
  auto last = std::find_if(commands.rbegin(), commands.rend(),
                           [](const std::string& c) { return !c.empty() && c[0] == '['; });
  return Commands(last.base(), commands.end());
}

// The length bytes of the file blocks ("[41 2E 31 32 30 31 30 23 LL ...]",
// "A.12010#" and the length) sent after `opening` up to its "A.12030".
std::vector<int> BlockLengths(const Commands& commands, const std::string& opening) {
  std::vector<int> lengths;
  auto at = std::find(commands.begin(), commands.end(), opening);
  if (at == commands.end()) return {-1};
  for (++at; at != commands.end() && *at != "A.12030"; ++at) {
    if (at->rfind("[41 2E 31 32 30 31 30 23 ", 0) != 0) return {-2};
    lengths.push_back(std::stoi(at->substr(25, 2), nullptr, 16));
  }
  return lengths;
}

// ---- file transfer ------------------------------------------------------------------

struct SentFile {
  std::string name;  // under files/ of the program folder, as the folder has it
  std::size_t size;
  std::vector<int> blocks;  // the length byte of each block
};

TEST(TransferToMeter, fileListWithWildcard_arrivesByteForByte_inLowerCase_thenEndsWithU606) {
  if (!HaveTools()) GTEST_SKIP() << kNoTools;
  TempDir dir;
  const fs::path folder = dir / "prog";
  CopyFolder(Fixture("classic"), folder);
  Edit(folder / "ProgDevice.ini", "ProgFile2=MultiZ47r.txt", "ProgFile2=MultiZ47r.txt,files/*.*");
  const std::vector<SentFile> files = {{"Empty.bin", 0, {}},
                                       {"one.bin", 1, {1}},
                                       {"b255.bin", 255, {255}},
                                       {"b256.bin", 256, {255, 1}},
                                       {"MixedCase.Dat", 510, {255, 255}}};
  for (std::size_t i = 0; i < files.size(); ++i)
    WriteAll(folder / "files" / files[i].name, Pattern(files[i].size, static_cast<unsigned>(i)));

  // Main firmware due: the classic update runs, and the restarted meter's
  // prompt leads to the transfer (no secondary programming is due).
  Meter meter(dir, "com1", ClassicMeter(dir, "11010", "11010.100", "1.00", "20261212"),
              {"--files-out", (dir / "out").string()});
  RunResult r = RunUpdater(folder, {{1, meter.Link()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, kDone)) << r.out;
  const Commands commands = meter.Commands();

  std::set<std::string> expected, arrived;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SentFile& f = files[i];
    const std::string sent = "files/" + Lower(f.name);
    expected.insert(sent);
    EXPECT_EQ(ReadAll(dir / "out" / sent), Pattern(f.size, static_cast<unsigned>(i))) << sent;
    EXPECT_EQ(BlockLengths(commands, "A.12000#" + sent), f.blocks) << sent;
  }
  std::error_code ec;  // no folder at all: nothing arrived
  for (fs::recursive_directory_iterator it(dir / "out", ec), end; !ec && it != end;
       it.increment(ec))
    if (it->is_regular_file()) arrived.insert(fs::relative(it->path(), dir / "out").string());
  EXPECT_EQ(arrived, expected);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "U.606");
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "U.606"), 1);
}

TEST(TransferToMeter, entryThatCannotBeOpened_endsTheTransferWithTheAbortText) {
  if (!HaveTools()) GTEST_SKIP() << kNoTools;
  TempDir dir;
  const fs::path folder = dir / "prog";
  CopyFolder(Fixture("classic"), folder);
  Edit(folder / "ProgDevice.ini", "ProgFile2=MultiZ47r.txt",
       "ProgFile2=MultiZ47r.txt,files/*.*,files/Gone.bin");
  WriteAll(folder / "files" / "here.bin", Pattern(300, 1));

  Meter meter(dir, "com1", ClassicMeter(dir, "11010", "11010.100", "1.00", "20261212"),
              {"--files-out", (dir / "out").string()});
  RunResult r = RunUpdater(folder, {{1, meter.Link()}});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Die Datei files/Gone.bin kann nicht gelesen werden.")) << r.out;
  EXPECT_TRUE(Has(r.out, kAborted)) << r.out;
  EXPECT_FALSE(Has(r.out, kDone)) << r.out;
  // The file before it went whole; the end of the list never came.
  EXPECT_EQ(ReadAll(dir / "out" / "files" / "here.bin"), Pattern(300, 1));
  const Commands commands = meter.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "U.606"), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "A.12000#files/gone.bin"), 0);
}

// ---- air pressure ---------------------------------------------------------------------

struct AirCase {
  const char* name;
  const char* device;
  const char* version;  // the meter's before the update (the file has 1.10)
  const char* serial;
  Commands afterRestart;
};

void PrintTo(const AirCase& c, std::ostream* os) { *os << c.name; }

class AirPressure : public ::testing::TestWithParam<AirCase> {};

TEST_P(AirPressure, isWrittenBeforeTheFinalCommand_whenDeviceAndVersionTakeIt) {
  if (!HaveTools()) GTEST_SKIP() << kNoTools;
  const AirCase& c = GetParam();
  TempDir dir;
  const fs::path folder = dir / "prog";
  CopyFolder(Fixture("classic"), folder);
  Edit(folder / "ProgDevice.ini", "11010", c.device);
  Meter meter(dir, "com1",
              ClassicMeter(dir, c.device, c.device + std::string(".100"), c.version, c.serial));
  RunResult r = RunUpdater(folder, {{1, meter.Link()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, kDone)) << r.out;
  EXPECT_EQ(AfterBootLoader(meter.Commands()), c.afterRestart);
}

INSTANTIATE_TEST_SUITE_P(
    AirPressure, AirPressure,
    ::testing::Values(
        // The lowest version of 28160 is 1.01; the unit has a value of its own.
        AirCase{"listedUnit",
                "28160",
                "1.01",
                "14111108",
                {"A.1000", "A.6162#961.7", "A.1121", "A.1121", "A.1121"}},
        AirCase{"unknownUnitGetsTheDefault",
                "28154",
                "1.02",
                "99999999",
                {"A.1000", "A.6162#947.0", "A.1121", "A.1121", "A.1121"}},
        // 28101 takes the value from 1.02 on.
        AirCase{"versionBelowTheThreshold", "28101", "1.01", "14111108", {"A.1121"}}),
    [](const ::testing::TestParamInfo<AirCase>& info) { return std::string(info.param.name); });

// ---- outside updaters -----------------------------------------------------------------

// The loader-kind-0 fixture (an S-record image, version 1.10) in a fresh
// program folder; the meter has that version and --force writes it anyway.
const std::string kKind0Meter =
    "device = 11010.000\npcb = 11010.100\nversion = 1.10\nserial = 12345678\n";

fs::path Kind0Folder(const TempDir& dir) {
  const fs::path folder = dir / "prog";
  CopyFolder(Fixture("kind0"), folder);
  return folder;
}

void PutExecutable(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all);
}

std::vector<std::string> Lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ProgramCase {
  const char* name;
  const char* statuses;  // of the runs, the last repeating
  int runs;
  int exitStatus;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class OutsideProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(OutsideProgram, runsWhileItExitsWithOne_atMostThreeTimes) {
  const ProgramCase& c = GetParam();
  TempDir dir;
  const fs::path folder = Kind0Folder(dir);
  PutExecutable(MU_FAKE_PROGRAM, folder / "ZEZIdoz_8O1.exe");
  WriteAll(folder / "ZEZIdoz_8O1.exe.exit", c.statuses);
  Meter meter(dir, "com12", kKind0Meter);
  RunResult r = RunUpdater(folder, {{12, meter.Link()}}, {"--yes", "--force"});
  EXPECT_EQ(r.status, c.exitStatus) << r.out << r.err;
  EXPECT_EQ(Has(r.out, kAborted), c.exitStatus == 2) << r.out;
  EXPECT_EQ(Has(r.out, kDone), c.exitStatus == 0) << r.out;

  // Started without a shell, by its path, in the program folder; the COM
  // number in decimal.
  const std::string expected = folder.string() + "\t" + (folder / "ZEZIdoz_8O1.exe").string() +
                               "\tMultiZ47r.mot\t-com12\t-baudrate38400\t-auto\t-exit";
  EXPECT_EQ(Lines(folder / "ZEZIdoz_8O1.exe.log"),
            std::vector<std::string>(static_cast<std::size_t>(c.runs), expected));
}

INSTANTIATE_TEST_SUITE_P(OutsideProgram, OutsideProgram,
                         ::testing::Values(ProgramCase{"threeFailuresAbort", "1 1 1 0", 3, 2},
                                           ProgramCase{"secondRunSucceeds", "1 0", 2, 0},
                                           ProgramCase{"otherFailureEndsAtOnce", "2 0", 1, 2}),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                           return std::string(info.param.name);
                         });

// The progress lines of the console, in order.
std::vector<std::string> ProgressLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Update ", 0) == 0 && line.back() == '%') lines.push_back(line);
  return lines;
}

TEST(OutsideLibrary, passReportsItsSteps_andTheLibrarysProgressUpToTheEnd) {
  TempDir dir;
  const fs::path folder = Kind0Folder(dir);
  PutExecutable(MU_FAKE_UPDATER, folder / "REDA16Ruverir.dll");
  // The boot loader answers only the second question, 200 ms later.
  WriteAll(folder / "fake_updater.script", "btl_inactive=1\nprogress=0,50,100\n");
  Meter meter(dir, "com3", kKind0Meter);
  RunResult r = RunUpdater(folder, {{3, meter.Link()}}, {"--yes", "--force"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, kDone)) << r.out;
  EXPECT_FALSE(Has(r.out, kAborted)) << r.out;
  // Steps 1 … 5 before programming, then the library's 0 … 100 % mapped
  // onto the rest of the bar (5 … 105).
  std::vector<std::string> progress = ProgressLines(r.err);
  progress.erase(std::unique(progress.begin(), progress.end()), progress.end());
  EXPECT_EQ(progress, (std::vector<std::string>{"Update 1.0 %", "Update 2.0 %", "Update 3.0 %",
                                                "Update 4.0 %", "Update 5.0 %", "Update 52.5 %",
                                                "Update 100.0 %"}))
      << r.err;
  EXPECT_EQ(Lines(folder / "fake_updater.log"),
            (std::vector<std::string>{"Init 3", "IsBTLActive", "IsBTLActive", "Clear",
                                      "Program " + (folder / "MultiZ47r.mot").string() + " 0",
                                      "MakeValid", "ExitAndStartApplication", "Deinit"}));
  // The meter's port was closed and reopened around the library: the
  // storing step sets the clock, and the update ends with the final command.
  const Commands commands = meter.Commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[commands.size() - 2].rfind("A.1600#", 0), 0u) << commands[commands.size() - 2];
  EXPECT_EQ(commands.back(), "A.1111");
}

TEST(OutsideLibrary, failingClear_abortsTheUpdate) {
  TempDir dir;
  const fs::path folder = Kind0Folder(dir);
  PutExecutable(MU_FAKE_UPDATER, folder / "REDA16Ruverir.dll");
  WriteAll(folder / "fake_updater.script", "fail=Clear\n");
  Meter meter(dir, "com1", kKind0Meter);
  RunResult r = RunUpdater(folder, {{1, meter.Link()}}, {"--yes", "--force"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Die Updater-Bibliothek meldet einen Fehler.")) << r.out;
  EXPECT_TRUE(Has(r.out, kAborted)) << r.out;
  EXPECT_FALSE(Has(r.out, kDone)) << r.out;
  EXPECT_EQ(Lines(folder / "fake_updater.log"),
            (std::vector<std::string>{"Init 1", "IsBTLActive", "Clear", "Deinit"}));
  // Programming never began.
  EXPECT_FALSE(Has(r.err, "Update 5.0 %")) << r.err;
  // Nothing was stored.
  for (const std::string& command : meter.Commands()) EXPECT_NE(command.rfind("A.1600", 0), 0u);
}

}  // namespace
}  // namespace mu::test
