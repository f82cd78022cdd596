/*
 * Checks how the configuration code reads Update.ini and ProgDevice.ini, finds the data folder,
 * saves Update.ini and scans a folder for firmware files. The parsers are fed lines built in
 * memory with DeviceBlockLines and Join. The Read, Save and Scan functions work on real files in a
 * TempDir. ProgramFiles and PUBLIC are set through ScopedEnv, which must stay alive across every
 * call that depends on them and puts the old values back at the end of its scope. Each test builds
 * its own folder, so no state passes from one test to the next.
 */
#include "app/Configuration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace mu {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A fresh folder under the system temp folder, removed at the end of the test.
class TempDir {
 public:
  // The pid keeps test programs that run side by side apart, and the static counter gives each
  // TempDir in one program its own name.
  TempDir() {
    // Short: the data-folder tests put this path into ProgramFiles, which may
    // not be longer than 80 characters.
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("mu_cfg_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    // Clears anything left under this name by an earlier program that had the same pid, so each
    // test starts with an empty folder.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure instead of throwing, so the destructor cannot throw
    // while a failed test unwinds.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Creates the missing parent folders first. Binary mode writes bytes such as a lone \r unchanged,
// which the line-splitting tests rely on.
void WriteFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// Returns the whole file as raw bytes. A file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string at once, because the pointer from getenv may not
    // survive the setenv below.
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value means the variable is removed, not set to empty. The ProgramFiles tests need
    // both cases.
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name passed in must outlive the object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A device block of 11 lines (the smallest that counts) with the given entries first.
Lines DeviceBlockLines(Lines entries) {
  // The caller's entries replace the filler by position, not by key. For example, two entries keep
  // filler[2..10], giving 11 lines, so DeviceName=Dev and ProgFile1= are dropped. With 11 or more
  // entries nothing is added.
  Lines filler = {"DeviceName=Dev", "ProgFile1=",   "ProgFile3=",   "BootLoadKenn=BL",
                  "FlashErase1=",   "FlashErase2=", "FlashErase3=", "ProgDefFile=",
                  "ProzTyp=0",      "SWKenn2=",     "SWKenn3="};
  for (std::size_t i = entries.size(); i < filler.size(); ++i) entries.push_back(filler[i]);
  return entries;
}

Lines Join(std::initializer_list<Lines> blocks) {
  Lines all;
  for (const Lines& b : blocks) {
    all.insert(all.end(), b.begin(), b.end());
    // Every block is followed by an empty line, the last block included, because an empty line is
    // what separates blocks.
    all.push_back("");
  }
  return all;
}

// ---- Update.ini -----------------------------------------------------------

struct UpdateIniCase {
  const char* label;
  Lines lines;
  int language;
  std::vector<int> baud;
  bool fixed;
  int portIndex;
};

TEST(UpdateIni, parseUpdateIni_appliesKeyRules) {
  // {2,3,4,1,0} is the baud list used when none is given, and port index -1 means no fixed port.
  // Com=3 gives index 2 and Com=12 gives 11. Worked case: "Baud= 2,  3x,y,4 ," splits into " 2"→2,
  // "  3x"→3 (stops at x), "y"→0, "4 "→4 and the empty tail→0. In the rate-table case every entry
  // above 7 becomes 7.
  const std::vector<UpdateIniCase> cases = {
      {"empty file gives the defaults", {}, 0, {2, 3, 4, 1, 0}, false, -1},
      {"empty values give the defaults",
       {"Language=", "Baud=", "Com="},
       0,
       {2, 3, 4, 1, 0},
       false,
       -1},
      {"single baud, fixed COM3", {"Language=1", "Baud=5", "Com=3"}, 1, {5}, true, 2},
      {"keys without regard to case", {"LANGUAGE=1", "baud=2,3", "cOM=12"}, 1, {2, 3}, true, 11},
      {"first line of a key counts",
       {"Baud=1", "Baud=2", "Language=1", "Language=0"},
       1,
       {1},
       false,
       -1},
      {"similar keys and lines without '=' are not the key",
       {"Baudrate=3", "Baud", " Baud=4", "Com 3", "Comport=5"},
       0,
       {2, 3, 4, 1, 0},
       false,
       -1},
      {"blanks skipped, reading stops at a non-digit, nothing readable is 0",
       {"Baud= 2,  3x,y,4 ,"},
       0,
       {2, 3, 0, 4, 0},
       false,
       -1},
      {"language other than 0/1 is German", {"Language=7"}, 0, {2, 3, 4, 1, 0}, false, -1},
      {"only the first language character counts",
       {"Language=1 (English)"},
       1,
       {2, 3, 4, 1, 0},
       false,
       -1},
      {"COM0 is no port", {"Com=0"}, 0, {2, 3, 4, 1, 0}, false, -1},
      {"a Com value that is no number is no port", {"Com=auto"}, 0, {2, 3, 4, 1, 0}, false, -1},
      {"Com reads leading digits", {"Com= 4 "}, 0, {2, 3, 4, 1, 0}, true, 3},
      // The entries index the rate table (fuzz finding: "Baud=11010").
      {"entries outside the rate table take its nearest end",
       {"Baud=11010,9600,7,8"},
       0,
       {7, 7, 7, 7},
       false,
       -1},
      {"more than 16 baud entries are cut",
       {"Baud=0,1,2,3,4,5,0,1,2,3,4,5,0,1,2,3,4,5,0,1"},
       0,
       {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3},
       false,
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UpdateIniSettings s = ParseUpdateIni(c.lines);
    EXPECT_EQ(s.LanguageIndex, c.language);
    EXPECT_EQ(s.BaudList, c.baud);
    EXPECT_EQ(s.FixedPort, c.fixed);
    EXPECT_EQ(s.FixedPortIndex, c.portIndex);
  }
}

TEST(UpdateIni, parseUpdateIni_keepsValuesAsReadCutTo255) {
  const std::string longVersion(300, 'v');
  // Each *Value field keeps the raw text after the first '='. That is how "1x" stays as
  // LanguageValue while LanguageIndex reads only its first digit.
  UpdateIniSettings s = ParseUpdateIni(
      {"Version=V 1.2=\xe4\xf6\x80", "Language=1x", "Baud=" + std::string(400, '3'), "Com=7"});
  EXPECT_EQ(s.Version, "V 1.2=\xe4\xf6\x80");  // text after the first '=' and 8-bit bytes kept
  EXPECT_EQ(s.LanguageValue, "1x");
  EXPECT_EQ(s.BaudValue.size(), 255u);
  EXPECT_EQ(s.ComValue, "7");
  EXPECT_EQ(ParseUpdateIni({"Version=" + longVersion}).Version, std::string(255, 'v'));
}

// CutTo behaves like a C buffer of the given size that needs room for a terminator. Size 4 keeps 3
// characters, and sizes 1 and 0 keep none.
TEST(ConfigHelpers, cutTo_keepsSizeMinusOneCharacters) {
  EXPECT_EQ(CutTo("abcdef", 4), "abc");
  EXPECT_EQ(CutTo("abc", 4), "abc");
  EXPECT_EQ(CutTo("abc", 1), "");
  EXPECT_EQ(CutTo("abc", 0), "");
}

TEST(ConfigHelpers, loadLines_splitsAtCrLfLfAndLoneCr_keepingBytes) {
  TempDir dir;
  // CRLF, LF and a lone CR each end a line. The "\r\n\r\n" gives one empty line, and the last line
  // is kept without any line end.
  WriteFile(dir.path() / "a.ini", "a=1\r\nb=\x80\xe9\nc=3\rd=4\r\n\r\ne=5");
  auto lines = LoadLines(dir.path() / "a.ini");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (Lines{"a=1", "b=\x80\xe9", "c=3", "d=4", "", "e=5"}));

  WriteFile(dir.path() / "b.ini", "x\n");
  EXPECT_EQ(*LoadLines(dir.path() / "b.ini"), Lines{"x"});  // a final line end opens no line
  WriteFile(dir.path() / "empty.ini", "");
  EXPECT_EQ(*LoadLines(dir.path() / "empty.ini"), Lines{});

  EXPECT_FALSE(LoadLines(dir.path() / "missing.ini"));
  // Both a missing file and a folder give an empty result rather than an empty list.
  EXPECT_FALSE(LoadLines(dir.path()));  // a folder is no file
}

// ---- ProgDevice.ini ---------------------------------------------------------

TEST(ProgDevice, parseProgDevice_takesOnlyBlocksOfMoreThanTenLines) {
  Lines eleven = DeviceBlockLines({"DeviceNr=11111", "ProgFile2=eleven"});
  // Drops the last filler line to make a 10-line block, then renames its ProgFile2 so the two
  // blocks can be told apart.
  Lines ten(eleven.begin(), eleven.end() - 1);
  ten[1] = "ProgFile2=ten";

  // Join puts an empty line between the blocks, so each block is counted on its own and the
  // 10-line one is dropped.
  ProgDeviceSettings s = ParseProgDevice(Join({ten, eleven}));
  ASSERT_EQ(s.Devices.size(), 1u);
  EXPECT_EQ(s.Devices[0].ProgFile2, "eleven");  // the 10-line block is not device 0

  // No empty line between them: one block of 21 lines, whose first keys win.
  Lines merged = ten;
  merged.insert(merged.end(), eleven.begin(), eleven.end());
  s = ParseProgDevice(merged);
  ASSERT_EQ(s.Devices.size(), 1u);
  EXPECT_EQ(s.Devices[0].ProgFile2, "ten");

  // A file whose only block is too short gives no devices at all.
  EXPECT_TRUE(ParseProgDevice(Join({ten})).Devices.empty());
}

TEST(ProgDevice, parseProgDevice_readsOnlyTheFourLineTextBlock) {
  Lines text = {"StarttextD=Start NAME", "StarttextE=Begin\\rNAME", "AbbruchtextD=Abbruch",
                "AbbruchtextE=Abort"};
  Lines five = {"StarttextD=five", "StarttextE=", "AbbruchtextD=", "AbbruchtextE=", "x=1"};
  Lines three = {"StarttextD=three", "StarttextE=", "AbbruchtextD="};
  // The text block is taken only when it has exactly four lines. The five-line and three-line
  // blocks around it are skipped, and only the DeviceBlockLines block counts as a device.
  ProgDeviceSettings s = ParseProgDevice(Join({DeviceBlockLines({}), five, text, three}));
  EXPECT_EQ(s.Devices.size(), 1u);
  EXPECT_EQ(s.StarttextD, "Start NAME");
  EXPECT_EQ(s.StarttextE, "Begin\\rNAME");  // the escape stays for the output service
  EXPECT_EQ(s.AbbruchtextD, "Abbruch");
  EXPECT_EQ(s.AbbruchtextE, "Abort");

  s = ParseProgDevice(
      {"StarttextD=" + std::string(900, 'x'), "StarttextE=", "AbbruchtextD=", "AbbruchtextE="});
  // 900 characters are cut to 799, a buffer of 800.
  EXPECT_EQ(s.StarttextD.size(), 799u);
}

TEST(ProgDevice, parseProgDevice_completesFiveCharacterDeviceNumbers) {
  // Exactly five characters get ".000" appended. Shorter and longer numbers stay as they are, and
  // everything is then cut to 11 characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12345", "12345.000"},           {"1234", "1234"}, {"123456", "123456"}, {"", ""},
      {"1234567890123", "12345678901"},  // cut to 11
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    ProgDeviceSettings s =
        ParseProgDevice(DeviceBlockLines({"DeviceNr=" + in, "DeviceNrDef=" + in}));
    ASSERT_EQ(s.Devices.size(), 1u);
    EXPECT_EQ(s.Devices[0].DeviceNr, out);
    EXPECT_EQ(s.Devices[0].DeviceNrDef, out);
  }
}

TEST(ProgDevice, parseProgDevice_turnsFirstCrLfEscapeIntoBytesAndEndsValue) {
  // Only the first \r\n escape turns into CR LF bytes, and the value ends right there. The value
  // is cut to 63 characters before the escape is looked for: 62 'k' plus the escape leaves 62 'k'
  // and a single backslash, so no escape is seen.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A.1111\\r\\n", "A.1111\r\n"},
      {"A.1111\\r\\nrest\\r\\n", "A.1111\r\n"},
      {"\\r\\n", "\r\n"},
      {"A.1111\\r", "A.1111\\r"},  // half an escape stays as it is
      {"A.1111", "A.1111"},
      // The escape past the 63 characters kept is not seen.
      {std::string(62, 'k') + "\\r\\n", std::string(62, 'k') + "\\"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    ProgDeviceSettings s =
        ParseProgDevice(DeviceBlockLines({"SWKenn1=" + in, "SWKenn2=" + in, "SWKenn3=" + in}));
    ASSERT_EQ(s.Devices.size(), 1u);
    EXPECT_EQ(s.Devices[0].SWKenn1, out);
    EXPECT_EQ(s.Devices[0].SWKenn2, out);
    EXPECT_EQ(s.Devices[0].SWKenn3, out);
  }
}

TEST(ProgDevice, parseProgDevice_mapsDevStartCmdToModeAndPortRelease) {
  struct Case {
    const char* value;
    int mode;
    bool release;
  };
  // Among these values only 6 sets the port release, and 6 gives mode 0. An empty value, 0, or
  // anything that is not a digit from 1 to 9 gives mode 0 without a release.
  const std::vector<Case> cases = {
      {"1", 0, false}, {"5", 4, false}, {"6", 0, true},  {"7", 1, false},
      {"9", 3, false}, {"", 0, false},  {"0", 0, false},  // outside 1..9: mode 0
      {"Z", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ProgDeviceSettings s =
        ParseProgDevice(DeviceBlockLines({std::string("DevStartCmd=") + c.value}));
    EXPECT_EQ(s.StartMode, c.mode);
    EXPECT_EQ(s.DefaultStartMode, c.mode);
    EXPECT_EQ(s.PortRelease, c.release);
  }
}

TEST(ProgDevice, parseProgDevice_lastDeviceBlockSetsProgramStartMode) {
  // The last device block sets the start mode and port release for the whole program, while each
  // device keeps its own. Here device 0 keeps the release from "6", but the program takes mode 2
  // and no release from the "3" that comes last. The second parse swaps the order to show it the
  // other way round.
  ProgDeviceSettings s = ParseProgDevice(
      Join({DeviceBlockLines({"DevStartCmd=6"}), DeviceBlockLines({"DevStartCmd=3"})}));
  ASSERT_EQ(s.Devices.size(), 2u);
  EXPECT_TRUE(s.Devices[0].PortRelease);
  EXPECT_EQ(s.Devices[0].StartMode, 0);
  EXPECT_EQ(s.StartMode, 2);
  EXPECT_EQ(s.DefaultStartMode, 2);
  EXPECT_FALSE(s.PortRelease);

  s = ParseProgDevice(
      Join({DeviceBlockLines({"DevStartCmd=3"}), DeviceBlockLines({"DevStartCmd=6"})}));
  EXPECT_EQ(s.StartMode, 0);
  EXPECT_TRUE(s.PortRelease);
}

TEST(ProgDevice, parseProgDevice_readsProzTypAsHexFromTheStart) {
  // Hex digits are read from the first character until one that is not hex. "5438" is 0x5438 =
  // 21560, "1a2G3" stops at G, a leading blank gives 0, and only the first 8 digits are read.
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"5438", 21560},
      {"1a2G3", 0x1A2},
      {"", 0},
      {" 5438", 0},
      {"F5438", 0xF5438},
      {"12345678", 0x12345678},
      {"123456789", 0x12345678},  // 8 digits at most
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    ProgDeviceSettings s = ParseProgDevice(DeviceBlockLines({"ProzTyp=" + in}));
    ASSERT_EQ(s.Devices.size(), 1u);
    EXPECT_EQ(s.Devices[0].ProzTyp, out);
  }
}

TEST(ProgDevice, parseProgDevice_cutsEveryValueToItsBuffer) {
  // Each size checked below is that field's buffer size minus one. Every value given is far longer
  // than its buffer.
  const std::string big(1000, 'x');
  Lines block = {
      "DevStartCmd=1",      "DeviceNrDef=" + big, "DeviceNr=" + big,     "DeviceName=" + big,
      "ProgFile1=" + big,   "ProgFile2=" + big,   "ProgFile3=" + big,    "SWKenn1=" + big,
      "SWKenn2=" + big,     "SWKenn3=" + big,     "BootLoadKenn=" + big, "FlashErase1=" + big,
      "FlashErase2=" + big, "FlashErase3=" + big, "ProgDefFile=" + big,  "ProzTyp=" + big};
  ProgDeviceSettings s = ParseProgDevice(block);
  ASSERT_EQ(s.Devices.size(), 1u);
  const DeviceBlock& d = s.Devices[0];
  EXPECT_EQ(d.DeviceNrDef.size(), 11u);
  EXPECT_EQ(d.DeviceNr.size(), 11u);
  EXPECT_EQ(d.DeviceName.size(), 31u);
  EXPECT_EQ(d.ProgFile1.size(), 31u);
  EXPECT_EQ(d.ProgFile2.size(), 511u);
  EXPECT_EQ(d.ProgFile3.size(), 511u);
  EXPECT_EQ(d.SWKenn1.size(), 63u);
  EXPECT_EQ(d.SWKenn2.size(), 63u);
  EXPECT_EQ(d.SWKenn3.size(), 63u);
  EXPECT_EQ(d.BootLoadKenn.size(), 63u);
  EXPECT_EQ(d.FlashErase1.size(), 11u);
  EXPECT_EQ(d.FlashErase2.size(), 11u);
  EXPECT_EQ(d.FlashErase3.size(), 11u);
  EXPECT_EQ(d.ProgDefFile.size(), 31u);
}

TEST(ProgDevice, parseProgDevice_keepsAtMost255DeviceBlocks) {
  Lines all;
  // 257 blocks are built. Blocks 255 and 256 carry DevStartCmd=4, so start mode 1 (from block
  // 254's "2") shows that blocks past the limit are not read at all.
  for (int i = 0; i < 257; ++i) {
    // The blocks past the limit would change the start mode if they were taken.
    Lines b = DeviceBlockLines(
        {"DeviceName=D" + std::to_string(i), i < 255 ? "DevStartCmd=2" : "DevStartCmd=4"});
    all.insert(all.end(), b.begin(), b.end());
    all.push_back("");
  }
  ProgDeviceSettings s = ParseProgDevice(all);
  ASSERT_EQ(s.Devices.size(), 255u);
  EXPECT_EQ(s.Devices.back().DeviceName, "D254");
  EXPECT_EQ(s.StartMode, 1);
}

TEST(ProgDevice, loaderKindOf_combinesExtensionsCaseSensitively) {
  using enum LoaderKindId;
  // The extension is matched case-sensitively: ".TXT" and ".mot" count as other files. A name
  // containing both ".txt" and ".exe" becomes HexFile.
  const std::vector<std::pair<std::string, LoaderKindId>> cases = {
      {"Multi.txt", BslText},   {"Setup.exe", FileTransfer}, {"Lab.hex", HexFile},
      {"a.txt.exe", HexFile},   {"Multi.TXT", OtherFile},    {"Multi.mot", OtherFile},
      {"", OtherFile},
  };
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LoaderKindOf(name), kind);
  }
  ProgDeviceSettings s = ParseProgDevice(
      Join({DeviceBlockLines({"ProgFile2=a.exe"}), DeviceBlockLines({"ProgFile2=b.txt"})}));
  // Only device 0's ProgFile2 is looked at; device 1's ".txt" would give BslText.
  EXPECT_EQ(s.LoaderKind, LoaderKindId::FileTransfer);  // device block 0 decides
}

TEST(ProgDevice, readProgDevice_readsLfOnlyFileFromFolder) {
  TempDir dir;
  std::string file;
  // The file uses LF line ends only, and its key is lowercase "devicenr", so both of these are
  // checked on the way from a file.
  for (const std::string& l :
       Join({DeviceBlockLines({"devicenr=12345", "ProgFile2=Multi"}),
             {"StarttextD=S", "StarttextE=E", "AbbruchtextD=A", "AbbruchtextE=B"}}))
    file += l + "\n";
  WriteFile(dir.path() / "ProgDevice.ini", file);

  auto s = ReadProgDevice(dir.path());
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Devices.size(), 1u);
  EXPECT_EQ(s->Devices[0].DeviceNr, "12345.000");
  EXPECT_EQ(s->Devices[0].ProgFile2, "Multi");
  EXPECT_EQ(s->StarttextE, "E");
  // The file name can be chosen; a name that is not in the folder gives an empty result.
  EXPECT_FALSE(ReadProgDevice(dir.path(), "Other.ini"));
}

// ---- data folder and Update.ini lookup --------------------------------------

// The data-folder tests put temp paths into ProgramFiles and PUBLIC, which count
// only up to 80 characters.
#define SKIP_IF_TEMP_PATH_TOO_LONG(dir) \
  if ((dir).path().string().size() > 70) GTEST_SKIP() << "temp folder path too long"

TEST(DataFolder, findDataFolder_replacesProgramFilesByPublicAndCreatesIt) {
  TempDir dir;
  SKIP_IF_TEMP_PATH_TOO_LONG(dir);
  // Both paths stay short enough for the 80-character limit, which the skip above checks.
  const std::string programs = (dir.path() / "Programs").string();
  const std::string pub = (dir.path() / "Public").string();
  ScopedEnv pf("ProgramFiles", programs.c_str());
  ScopedEnv pu("PUBLIC", pub.c_str());

  // The ProgramFiles prefix of the working folder is swapped for PUBLIC, and the resulting folder
  // is created on disk.
  fs::path data = FindDataFolder(fs::path(programs) / "Vendor" / "Update");
  EXPECT_EQ(data, fs::path(pub) / "Vendor" / "Update");
  EXPECT_TRUE(fs::is_directory(data));
  // Already there: the same folder again.
  EXPECT_EQ(FindDataFolder(fs::path(programs) / "Vendor" / "Update"), data);

  // A folder outside ProgramFiles has no data folder.
  EXPECT_EQ(FindDataFolder(dir.path() / "Elsewhere"), fs::path());
}

TEST(DataFolder, findDataFolder_isEmptyWithoutPublic) {
  TempDir dir;
  ScopedEnv pf("ProgramFiles", "Programs");
  ScopedEnv pu("PUBLIC", nullptr);
  // "Programs" occurs inside "xProgramsy", but without PUBLIC nothing is made. The check below
  // looks for "xy", the name that dropping the prefix would leave.
  EXPECT_EQ(FindDataFolder(dir.path() / "xProgramsy" / "Vendor"), fs::path());
  EXPECT_FALSE(fs::exists(dir.path() / "xy"));
}

TEST(DataFolder, findDataFolder_isEmptyWithoutUsableProgramFiles) {
  TempDir dir;
  ScopedEnv pu("PUBLIC", (dir.path() / "Public").string().c_str());
  const fs::path cwd = dir.path() / "Programs" / "Vendor";
  {
    ScopedEnv pf("ProgramFiles", nullptr);
    EXPECT_EQ(FindDataFolder(cwd), fs::path());
  }
  {
    ScopedEnv pf("ProgramFiles", "");
    EXPECT_EQ(FindDataFolder(cwd), fs::path());
  }
  {
    // Longer than 80 characters: does not expand.
    std::string longPrograms = (dir.path() / std::string(90, 'p')).string();
    ScopedEnv pf("ProgramFiles", longPrograms.c_str());
    EXPECT_EQ(FindDataFolder(fs::path(longPrograms) / "Vendor"), fs::path());
  }
  // None of the three cases created the Public folder.
  EXPECT_FALSE(fs::exists(dir.path() / "Public"));
}

TEST(DataFolder, findDataFolder_isEmptyWhenFolderCannotBeCreated) {
  TempDir dir;
  SKIP_IF_TEMP_PATH_TOO_LONG(dir);
  const std::string programs = (dir.path() / "Programs").string();
  const std::string pub = (dir.path() / "Public").string();
  // A file named Vendor sits where the data folder's parent should go, so the folder cannot be
  // created.
  WriteFile(fs::path(pub) / "Vendor", "a file in the way");
  ScopedEnv pf("ProgramFiles", programs.c_str());
  ScopedEnv pu("PUBLIC", pub.c_str());
  EXPECT_EQ(FindDataFolder(fs::path(programs) / "Vendor" / "Update"), fs::path());
}

TEST(DataFolder, readUpdateIni_prefersDataFolderThenFallsBackToProgramFolder) {
  TempDir dir;
  SKIP_IF_TEMP_PATH_TOO_LONG(dir);
  const fs::path programFolder = dir.path() / "Programs" / "Vendor";
  const fs::path dataFolder = dir.path() / "Public" / "Vendor";
  ScopedEnv pf("ProgramFiles", (dir.path() / "Programs").string().c_str());
  ScopedEnv pu("PUBLIC", (dir.path() / "Public").string().c_str());
  WriteFile(programFolder / "Update.ini", "Language=0\r\nVersion=program\r\n");

  // Data folder created but empty: the program folder's copy is read.
  auto s = ReadUpdateIni(programFolder);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Version, "program");
  EXPECT_TRUE(fs::is_directory(dataFolder));

  WriteFile(dataFolder / "Update.ini", "Language=1\r\nVersion=public\r\n");
  // Once the data folder has its own Update.ini, that copy is read instead of the program
  // folder's.
  s = ReadUpdateIni(programFolder);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Version, "public");
  EXPECT_EQ(s->LanguageIndex, 1);

  // A file name found in neither folder gives an empty result.
  EXPECT_FALSE(ReadUpdateIni(programFolder, "Missing.ini"));
}

TEST(DataFolder, readUpdateIni_readsProgramFolderWithoutDataFolder) {
  TempDir dir;
  // With ProgramFiles unset there is no data folder, so the file is read straight from the given
  // folder, with LF-only line ends.
  ScopedEnv pf("ProgramFiles", nullptr);
  WriteFile(dir.path() / "Update.ini", "Baud=5\nCom=3\n");
  auto s = ReadUpdateIni(dir.path());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->BaudList, std::vector<int>{5});
  EXPECT_EQ(s->FixedPortIndex, 2);
}

// ---- saving Update.ini ------------------------------------------------------

TEST(SaveUpdateIni, saveUpdateIni_rewritesExactlyFourLinesKeepingOldValues) {
  TempDir dir;
  ScopedEnv pf("ProgramFiles", nullptr);
  const fs::path file = dir.path() / "Update.ini";
  // The file holds a comment, keys in mixed case, text after the language digit, and an extra key.
  // The saved file keeps none of these apart from the old values.
  WriteFile(file, "; comment\nbaud=2, 3\nLanguage=0 Deutsch\nCOM=4\nExtra=1\nVersion=old\n");
  UpdateIniSettings settings;
  settings.Version = "V2.0 \xe4";

  ASSERT_EQ(SaveUpdateIni(file, settings, 1), SaveResult::Saved);
  // Exactly four CRLF lines come out, in the fixed order Language, Version, Baud, Com. Only the
  // language's first character is replaced ("0 Deutsch" becomes "1 Deutsch"), the Version comes
  // from the settings, and Baud and Com keep the file's old values. The comment and Extra are
  // dropped.
  EXPECT_EQ(ReadFile(file), "Language=1 Deutsch\r\nVersion=V2.0 \xe4\r\nBaud=2, 3\r\nCom=4\r\n");

  // The rewritten file reads back to the same settings.
  auto s = ReadUpdateIni(dir.path());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->LanguageIndex, 1);
  EXPECT_EQ(s->BaudList, (std::vector<int>{2, 3}));
}

TEST(SaveUpdateIni, saveUpdateIni_writesEmptyValuesForMissingKeys) {
  TempDir dir;
  const fs::path file = dir.path() / "Update.ini";
  WriteFile(file, "");
  ASSERT_EQ(SaveUpdateIni(file, UpdateIniSettings{}, 0), SaveResult::Saved);
  // A file without these keys still gets all four lines; only Language has a value, the digit
  // passed in.
  EXPECT_EQ(ReadFile(file), "Language=0\r\nVersion=\r\nBaud=\r\nCom=\r\n");
}

TEST(SaveUpdateIni, saveUpdateIni_failsWhenFileCannotBeRead) {
  TempDir dir;
  // The file is read before it is rewritten, so a missing file is never created.
  EXPECT_EQ(SaveUpdateIni(dir.path() / "Update.ini", UpdateIniSettings{}, 1), SaveResult::NotRead);
  EXPECT_FALSE(fs::exists(dir.path() / "Update.ini"));
}

// ---- firmware scan ----------------------------------------------------------

std::vector<DeviceBlock> Devices(std::initializer_list<const char*> progFile2) {
  std::vector<DeviceBlock> devices;
  for (const char* p : progFile2) {
    DeviceBlock d;
    d.ProgFile2 = p;
    devices.push_back(d);
  }
  return devices;
}

void Touch(const fs::path& folder, std::initializer_list<const char*> names) {
  for (const char* n : names) WriteFile(folder / n, "x");
}

TEST(FirmwareScan, scanFirmwareFiles_takesPatternsInOrderAndNamesSorted) {
  TempDir dir;
  Touch(dir.path(),
        {"z.hex", "b.TXT", "a.txt", "lib.dll", "tool.exe", "B.mot", "a.Mot", "readme.md",
         "a.txt.bak", "Multi_EEP.mot", "lab_EEP.hex", "labVersion.txt", "Version.exe"});
  fs::create_directories(dir.path() / "folder.mot");  // not a regular file

  // Patterns are taken in the order .mot, .txt, .exe, .dll, .hex, and extensions match in any
  // case. Within one pattern names are sorted by byte value, so "B.mot" comes before "a.Mot".
  // Names containing "_EEP" or "Version" are skipped, as are other extensions and folders.
  FirmwareScan scan = ScanFirmwareFiles(dir.path(), {});
  EXPECT_EQ(scan.Files, (std::vector<std::string>{"B.mot", "a.Mot", "a.txt", "b.TXT", "tool.exe",
                                                  "lib.dll", "z.hex"}));
  // ListNames are the file names with their extension cut off, so two names can be equal.
  EXPECT_EQ(scan.ListNames, (std::vector<std::string>{"B", "a", "a", "b", "tool", "lib", "z"}));
  EXPECT_FALSE(scan.Truncated);
  EXPECT_FALSE(scan.ProgrammingVisible);
  EXPECT_FALSE(scan.LabEnabled);
}

TEST(FirmwareScan, scanFirmwareFiles_motFilesSetDeviceMenu_lastDecidesProgramming) {
  TempDir dir;
  // Sorted: "Cond_1.mot" < "Multi_2.mot" < "pH_3.mot".
  Touch(dir.path(), {"Multi_2.mot", "pH_3.mot", "Cond_1.mot", "Oxi_EEP.mot"});

  // A device is enabled when any taken .mot file contains its ProgFile2. ProgrammingVisible
  // follows only the last .mot file in sorted order and is set when that file matches device 0.
  FirmwareScan scan = ScanFirmwareFiles(dir.path(), Devices({"Multi", "pH", "Oxi", "Cond"}));
  EXPECT_TRUE(scan.DevEnabled[0]);
  EXPECT_TRUE(scan.DevEnabled[1]);
  EXPECT_FALSE(scan.DevEnabled[2]);  // only its EEP file is there
  EXPECT_TRUE(scan.DevEnabled[3]);
  EXPECT_FALSE(scan.ProgrammingVisible);  // pH_3.mot came last and is not device 0's
  EXPECT_FALSE(scan.LabEnabled);          // .mot files never enable the lab item

  // Now pH is device 0, and pH_3.mot, the last file, contains it.
  scan = ScanFirmwareFiles(dir.path(), Devices({"pH", "Multi"}));
  EXPECT_TRUE(scan.ProgrammingVisible);
  EXPECT_TRUE(scan.DevEnabled[0]);
  EXPECT_TRUE(scan.DevEnabled[1]);

  // Case-sensitive containment, and an empty ProgFile2 matches nothing.
  scan = ScanFirmwareFiles(dir.path(), Devices({"ph", "", "MULTI"}));
  EXPECT_FALSE(scan.ProgrammingVisible);
  EXPECT_FALSE(scan.DevEnabled[0] || scan.DevEnabled[1] || scan.DevEnabled[2]);
  EXPECT_EQ(scan.Files.size(), 3u);  // taken all the same
}

TEST(FirmwareScan, scanFirmwareFiles_labItemFromFirstFourDevicesOnly) {
  TempDir dir;
  Touch(dir.path(), {"LabX_1.txt", "LabX_Version.txt"});

  // Only the first four devices are compared with the .txt files, so LabX as the fifth device
  // enables nothing. "_1.TXT" fails because the match is case-sensitive.
  EXPECT_TRUE(ScanFirmwareFiles(dir.path(), Devices({"q1", "q2", "q3", "LabX"})).LabEnabled);
  EXPECT_FALSE(ScanFirmwareFiles(dir.path(), Devices({"q1", "q2", "q3", "q4", "LabX"})).LabEnabled);
  EXPECT_FALSE(ScanFirmwareFiles(dir.path(), Devices({"_1.TXT"})).LabEnabled);

  // Only the Version file matches: it is skipped, so nothing is enabled.
  EXPECT_FALSE(ScanFirmwareFiles(dir.path(), Devices({"_Version"})).LabEnabled);
  EXPECT_FALSE(ScanFirmwareFiles(dir.path(), Devices({"LabX"})).DevEnabled[0]);  // no .mot file
}

TEST(FirmwareScan, scanFirmwareFiles_takesAtMost160Files) {
  TempDir dir;
  // The 170 .mot files come before Lab.txt, because .mot is scanned first, so the limit of 160 is
  // reached at f159.mot.
  for (int i = 0; i < 170; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.mot", i);
    WriteFile(dir.path() / name, "x");
  }
  WriteFile(dir.path() / "Lab.txt", "x");

  // "f16" occurs only in f160 to f169, which lie past the limit; "f016" does not contain it.
  FirmwareScan scan = ScanFirmwareFiles(dir.path(), Devices({"f16", "Lab"}));
  ASSERT_EQ(scan.Files.size(), 160u);
  EXPECT_EQ(scan.ListNames.size(), 160u);
  EXPECT_EQ(scan.Files.back(), "f159.mot");
  EXPECT_TRUE(scan.Truncated);
  EXPECT_FALSE(scan.DevEnabled[0]);  // f160..f169 were not taken
  EXPECT_FALSE(scan.LabEnabled);     // nor Lab.txt
}

TEST(FirmwareScan, scanFirmwareFiles_missingFolderGivesEmptyScan) {
  TempDir dir;
  // A missing folder gives an empty scan that is not marked as truncated, rather than an error.
  FirmwareScan scan = ScanFirmwareFiles(dir.path() / "missing", Devices({"x"}));
  EXPECT_TRUE(scan.Files.empty());
  EXPECT_FALSE(scan.Truncated);
}

}  // namespace
}  // namespace mu
