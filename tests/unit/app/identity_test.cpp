/*
 * Tests the meter identity record, the matching of a meter's reported numbers against device
 * blocks, the version decision that chooses whether to download, and the reading of version texts
 * out of firmware files. FakeDialogs stands in for the user. It records every box, text, log line
 * and identity shown, and answers Yes/No boxes from a scripted queue. Each test fills a
 * MeterIdentity, calls NumericVersion, MatchDevice, DecideVersions or ReadFileVersion, and then
 * checks both the result and what reached the dialogs. Matching and file tests run in a temporary
 * folder that is removed when the test ends. Texts are checked byte for byte, in German when the
 * language is 0 and in English when it is 1.
 */
#include "app/Identity.h"
#include "unit/app/GermanNumbers.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mu {
namespace {

namespace fs = std::filesystem;

// Records what the matching and the decision show; answers Yes/No boxes from a script.
class FakeDialogs : public IIdentityDialogs {
 public:
  // One recorded call to Box, kept in call order so tests can check the text, caption, icon and
  // button set of each box.
  struct BoxCall {
    std::string Text, Caption;
    MsgIcon Icon;
    MsgButtons Buttons;
  };

  // Returned by Language(). The tests show that 0 selects German texts and 1 selects English ones.
  int Lang = 0;
  std::deque<MsgResult> Answers;  // for Yes/No boxes; an unscripted question fails the test
  std::vector<BoxCall> Boxes;
  std::vector<std::string> Texts;
  std::vector<std::string> Log;
  std::vector<std::string> Identity;  // name, serial, pcb, software of the last ShowIdentity

  int Language() const override { return Lang; }
  // Every call is recorded before it is answered, so box counts include plain Ok boxes. Ok-only
  // boxes return Ok without using a scripted answer. Questions take answers from the front of the
  // queue, so the scripted order must match the order in which the code asks. An empty queue
  // records a non-fatal failure and answers No, which lets the code under test continue down its
  // refusal path.
  MsgResult Box(std::string_view text, std::string_view caption, MsgIcon icon,
                MsgButtons buttons) override {
    Boxes.push_back({std::string(text), std::string(caption), icon, buttons});
    if (buttons == MsgButtons::Ok) return MsgResult::Ok;
    if (Answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return MsgResult::No;
    }
    MsgResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  void ShowText(std::string_view text) override { Texts.emplace_back(text); }
  void LogLine(std::string_view text) override { Log.emplace_back(text); }
  void ShowIdentity(std::string_view name, std::string_view serial, std::string_view pcb,
                    std::string_view software) override {
    // Replaced as a whole on each call, so it holds only the last identity shown; an empty vector
    // means ShowIdentity was never called.
    Identity = {std::string(name), std::string(serial), std::string(pcb), std::string(software)};
  }
};

// Sets only the five DeviceBlock fields these tests use. bootKenn defaults to empty, and the
// banner test shows that an empty value accepts any boot loader banner.
DeviceBlock Block(std::string nrDef, std::string nr, std::string name, std::string progFile2,
                  std::string bootKenn = "") {
  DeviceBlock b;
  b.DeviceNrDef = std::move(nrDef);
  b.DeviceNr = std::move(nr);
  b.DeviceName = std::move(name);
  b.ProgFile2 = std::move(progFile2);
  b.BootLoadKenn = std::move(bootKenn);
  return b;
}

// ---- numeric versions and the record ----------------------------------------------------

TEST(NumericVersion, readsLikeAtofTimes100_01Truncated) {
  // Traced: " 1.5abc" skips the blank, stops at 'a' and gives 1.5 × 100 = 150. "1e1" is 10 × 100 =
  // 1000. "1,05,2.10" stops at the comma and gives 105. "1e30" is clamped to the int32 maximum.
  // Text without a number gives 0.
  const struct {
    const char* text;
    std::int32_t expected;
  } cases[] = {
      {"1.23", 123},    {"2.05", 205},      {"0.99", 99},         {"", 0},
      {" 1.5abc", 150}, {"1.05,2.10", 105}, {"abc", 0},           {"-1.5", -150},
      {"1e1", 1000},    {"X.XX", 0},        {"1e30", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(NumericVersion(c.text), c.expected) << c.text;
}

TEST(MeterIdentity, setSoftwareVersion_splitsAtCommaAndFlagsUnknownVersion) {
  MeterIdentity id;
  // The comma splits the text: "1.05" gives DeviceVersion 105 and "2.10" gives DeviceVersion2 210.
  id.SetSoftwareVersion("1.05,2.10");
  EXPECT_EQ(id.DeviceVersion, 105);
  EXPECT_EQ(id.DeviceVersion2, 210);
  EXPECT_FALSE(id.VersionUnknown);

  // The placeholder text sets VersionUnknown and zeroes both numbers, including the 210 left over
  // from the call above.
  id.SetSoftwareVersion("X.XX");
  EXPECT_TRUE(id.VersionUnknown);
  EXPECT_EQ(id.DeviceVersion, 0);
  EXPECT_EQ(id.DeviceVersion2, 0);

  // The view spans 21 bytes, with a NUL at index 19. The stored text stops at 16 characters,
  // before the NUL, so here the field width ends the text.
  id.SetSoftwareVersion(std::string_view("1.0123456789ABCDEFG\0x", 21));
  EXPECT_EQ(id.SoftwareVersion, "1.0123456789ABCD");  // 16 characters
}

TEST(MeterIdentity, clear_resetsEverythingButVersionCheck) {
  MeterIdentity id;
  id.DeviceNumber = "20363";
  id.DeviceVersion = 105;
  id.ForcedDownload = id.Rs232Link = id.NoSensor = true;
  // Set to false before Clear; the check below shows that Clear leaves this flag alone.
  id.VersionCheck = false;
  id.Clear();
  EXPECT_TRUE(id.DeviceNumber.empty());
  EXPECT_EQ(id.DeviceVersion, 0);
  EXPECT_FALSE(id.ForcedDownload || id.Rs232Link || id.NoSensor);
  EXPECT_FALSE(id.VersionCheck);
}

TEST(MeterIdentity, setCut_stopsAtWidthAndAtNul) {
  std::string field = "old";
  // Width 5 keeps the first five characters and replaces the old content entirely.
  SetCut(field, "ABCDEFGH", 5);
  EXPECT_EQ(field, "ABCDE");
  // The NUL at index 2 ends the copy before the width of 5 is reached.
  SetCut(field, std::string_view("AB\0CD", 5), 5);
  EXPECT_EQ(field, "AB");
}

// ---- matching ----------------------------------------------------------------------------

// The program folder of a test, removed at its end.
class TempFolder {
 public:
  TempFolder() {
    // The process id and a per-process counter give each fixture its own folder, both across tests
    // in this run and across test processes running at the same time.
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("mu_match_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

class MatchDeviceTest : public ::testing::Test {
 protected:
  // Runs MatchDevice on the fixture's state with start mode 0 by default; the sensor tests pass 2
  // or 3.
  MatchOutcome Match(int startMode = 0) {
    return MatchDevice(id, devices, firmware, folder.Path(), startMode, dialogs);
  }
  // A refusal shows exactly one German error box and never shows the identity. Because ASSERT_EQ
  // sits in a void helper, a failure returns only from this helper, not from the calling test.
  void ExpectWrongDevice(const MatchOutcome& m) {
    EXPECT_FALSE(m.Proceed);
    ASSERT_EQ(dialogs.Boxes.size(), 1u);
    EXPECT_EQ(dialogs.Boxes[0].Text, "Falsches Ger\xE4t angeschlossen !!");
    EXPECT_EQ(dialogs.Boxes[0].Caption, "Fehler");
    EXPECT_TRUE(dialogs.Identity.empty());
  }

  MeterIdentity id;
  FakeDialogs dialogs;
  // Block 0 carries BootLoadKenn "BSL1" and a ProgFile2 with several entries; block 1 has no boot
  // loader requirement.
  std::vector<DeviceBlock> devices = {
      Block("20363.000", "20363", "Multi Z47r", "Multi.txt@,Firm\\*.*", "BSL1"),
      Block("21130.000", "21130", "Oxi Z47r", "Oxi.hex"),
  };
  // Names of the firmware files the scan found. Test 251 shows that a block whose files are not
  // among them is refused.
  std::vector<std::string> firmware = {"Multi.txt", "Oxi.hex"};
  TempFolder folder;
};

TEST_F(MatchDeviceTest, matchDevice_findsBlockByDeviceNrThenByDeviceNrDefInPcbNumber) {
  const struct {
    const char* deviceNumber;
    const char* pcbNumber;
    int block;
  } cases[] = {
      {"21130.010", "", 1},               // DeviceNr in DeviceNumber
      {"A20363", "21130.000", 0},         // DeviceNr wins over the PCB rule
      {"777", "PCB 21130.000 / 777", 1},  // DeviceNumber in PcbNumber: DeviceNrDef there
      {"999", "PCB 21130.000", -1},       // DeviceNumber not in PcbNumber: no PCB rule
      {"", "21130.000", -1},              // an empty number matches nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceNumber);
    // Both objects are reset on every row so that fields and recorded boxes from an earlier row
    // cannot leak into the next.
    id = MeterIdentity{};
    dialogs = FakeDialogs{};
    id.DeviceNumber = c.deviceNumber;
    id.PcbNumber = c.pcbNumber;
    MatchOutcome m = Match();
    EXPECT_EQ(m.Block, c.block);
    // Both blocks' files are in the firmware list, so here a found block is enough to proceed.
    EXPECT_EQ(m.Proceed, c.block >= 0);
  }
}

TEST_F(MatchDeviceTest, matchDevice_showsIdentityAndTakesBlockName_onMatch) {
  id.DeviceNumber = "21130.010";
  id.SerialNumber = "12345678";
  id.PcbNumber = "PCB7";
  id.SoftwareVersion = "1.05";
  MatchOutcome m = Match();
  EXPECT_TRUE(m.Proceed);
  EXPECT_EQ(m.StartMode, 0);
  EXPECT_TRUE(m.BootCommand.empty());
  EXPECT_EQ(id.DeviceName, "Oxi Z47r");
  EXPECT_EQ(dialogs.Identity,
            (std::vector<std::string>{"21130.010  [Oxi Z47r]", "12345678", "PCB7", "1.05"}));
  EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(MatchDeviceTest, matchDevice_wildcardTakesFirstBlock_onlyWhileNumberShorterThan10) {
  // The wildcard DeviceNrDef lets block 0 match any device number, subject to the length limit in
  // the sensor modes.
  devices[0].DeviceNrDef = "XXXXX.000";
  id.DeviceNumber = "55555.555555";  // length is not looked at outside the sensor modes
  EXPECT_EQ(Match().Block, 0);

  id = MeterIdentity{};
  id.DeviceNumber = "S1,55555";  // sensor mode: 8 characters as received
  EXPECT_EQ(Match(2).Block, 0);

  id = MeterIdentity{};
  dialogs = FakeDialogs{};
  // A ten-character number reaches the limit, so the wildcard no longer applies and no block fits.
  id.DeviceNumber = "S1234,5555";  // 10 characters
  MatchOutcome m = Match(2);
  EXPECT_EQ(m.Block, -1);
  ExpectWrongDevice(m);
}

TEST_F(MatchDeviceTest, matchDevice_listsEveryDeviceNameOnce_whenNoBlockFits) {
  // The repeated name "Multi Z47r" shows that the list keeps each name once, in block order, each
  // one followed by ", ".
  devices.push_back(Block("30000.000", "30000", "Multi Z47r", "Multi.txt"));  // name repeated
  id.DeviceNumber = "99999";
  id.DeviceName = "left over";
  MatchOutcome m = Match();
  EXPECT_EQ(m.Block, -1);
  ExpectWrongDevice(m);
  // The old DeviceName "left over" is replaced by the list of known names.
  EXPECT_EQ(id.DeviceName, "Multi Z47r, Oxi Z47r, ");
  EXPECT_EQ(dialogs.Texts,
            std::vector<std::string>{"Der Download ist f\xFCr ein NAME !\r\nSie haben ein falsches "
                                     "Ger\xE4t angeschlossen oder verwenden ein falsches "
                                     "Downloadprogramm."});
}

TEST_F(MatchDeviceTest, matchDevice_boundsNameListTo120Characters) {
  // Twenty more names push the list far past the field width.
  for (int i = 0; i < 20; ++i)
    devices.push_back(Block("", "", "Device name number " + std::to_string(i), "x"));
  id.DeviceNumber = "99999";
  Match();
  // The name list is cut to the width of the DeviceName field.
  EXPECT_EQ(id.DeviceName.size(), MeterIdentity::kName);
}

TEST_F(MatchDeviceTest, matchDevice_speaksEnglish_whenLanguageIsEnglish) {
  dialogs.Lang = 1;
  id.DeviceNumber = "99999";
  Match();
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "Wrong device connected !!");
  EXPECT_EQ(dialogs.Boxes[0].Caption, "Error");
  EXPECT_EQ(dialogs.Texts, std::vector<std::string>{"Download is for an NAME !\r\nWrong device "
                                                    "connected or wrong download program used."});
}

TEST_F(MatchDeviceTest, matchDevice_isWrongDevice_whenNoFoundFirmwareFileFitsTheBlock) {
  // The device number selects block 0, but Multi.txt is not among the found files, so the match is
  // refused.
  firmware = {"Oxi.hex", "Multi.hex"};
  id.DeviceNumber = "20363";
  MatchOutcome m = Match();
  EXPECT_EQ(m.Block, 0);  // the caller still takes the block's loader kind
  ExpectWrongDevice(m);
  EXPECT_EQ(id.DeviceName, "Multi Z47r, Oxi Z47r, ");
}

TEST_F(MatchDeviceTest, matchDevice_takesTheBlock_whenItsMainFileIsThereButNoRegularFile) {
  // The scan lists regular files only; the version reader names the cause.
  firmware = {"Oxi.hex"};
  id.DeviceNumber = "20363";
  ::mkfifo((folder.Path() / "Multi.txt").c_str(), 0644);
  MatchOutcome m = Match();
  EXPECT_TRUE(m.Proceed);
  EXPECT_EQ(m.Block, 0);
  EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(MatchDeviceTest, matchDevice_checksBootLoaderBannerAgainstBootLoadKenn) {
  const struct {
    const char* banner;
    const char* deviceNumber;
    bool proceed;
  } cases[] = {
      {"", "20363", true},
      {"Loader BSL1 v2", "20363", true},
      {"Loader BSL2", "20363", false},
      {"Loader BSL2", "21130", true},  // a block without BootLoadKenn accepts any banner
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.banner);
    id = MeterIdentity{};
    dialogs = FakeDialogs{};
    id.BootLoaderBanner = c.banner;
    id.DeviceNumber = c.deviceNumber;
    EXPECT_EQ(Match().Proceed, c.proceed);
    EXPECT_EQ(dialogs.Boxes.size(), c.proceed ? 0u : 1u);
  }
}

TEST_F(MatchDeviceTest, matchDevice_sensorModeSplitsNumbersAndTakesSensorVersion) {
  // In mode 2, each number keeps only the part after its comma. Positions after the '.' in
  // "21130.000" are then copied from the same positions of "ABCDEF987XYZ" (indices 6 to 8, "987"),
  // giving "21130.987", which still contains "21130" and so selects block 1.
  id.DeviceNumber = "S9,21130.000";
  id.PcbNumber = "P1,ABCDEF987XYZ";
  id.SerialNumber = "S123,M456";
  id.SetSoftwareVersion("1.00,2.34");
  MatchOutcome m = Match(2);
  EXPECT_TRUE(m.Proceed);
  EXPECT_EQ(m.Block, 1);
  EXPECT_EQ(id.DeviceNumber, "21130.987");  // three characters after '.' from the PCB number
  EXPECT_EQ(id.PcbNumber, "ABCDEF987XYZ");
  EXPECT_EQ(id.SerialNumber, "M456");
  // The sensor part "2.34" becomes the only version, so DeviceVersion2 ends up as 0.
  EXPECT_EQ(id.SoftwareVersion, "2.34");
  EXPECT_EQ(id.DeviceVersion, 234);
  EXPECT_EQ(id.DeviceVersion2, 0);
  EXPECT_FALSE(id.NoSensor);
  EXPECT_EQ(m.StartMode, 2);
  EXPECT_FALSE(m.LabPath);
  EXPECT_EQ(m.BootCommand, "A.1230\r\n");
  EXPECT_TRUE(m.SecondaryAtMarkFromMain);
  EXPECT_EQ(dialogs.Identity[0], "21130.987  [Oxi Z47r]");
}

TEST_F(MatchDeviceTest, matchDevice_sensorModeOverwritesOnlyPositionsBothNumbersHave) {
  const struct {
    const char* deviceNumber;
    const char* pcbNumber;
    const char* expected;
  } cases[] = {
      {"S,21130.0001", "P,ABCDEFGHIJ", "21130.GHI1"},  // just three characters
      {"S,21130.0", "P,ABCDEFGHIJ", "21130.G"},        // short device number
      {"S,21130.000", "P,ABCDEFG", "21130.G00"},       // short PCB number
      {"S,21130", "P,ABCDEFGHIJ", "21130"},            // no '.'
      {"S,21130.000", "", "21130.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceNumber);
    id = MeterIdentity{};
    id.DeviceNumber = c.deviceNumber;
    id.PcbNumber = c.pcbNumber;
    Match(2);
    EXPECT_EQ(id.DeviceNumber, c.expected);
  }
}

const std::string kNoSensor = "kein digitaler Sensor angeschlossen ?\r\n\r\nTrotzdem fortfahren ?";

TEST_F(MatchDeviceTest, matchDevice_noSensorQuestion_endsOnNo) {
  id.DeviceNumber = "21130.000";  // no ",": no digital sensor
  // The single scripted No answers the no-sensor question and ends the match.
  dialogs.Answers = {MsgResult::No};
  MatchOutcome m = Match(3);
  EXPECT_FALSE(m.Proceed);
  // The block that fits stays the outcome's (the download takes its files);
  // nothing of the sensor mode's own outcome is set.
  EXPECT_EQ(m.Block, 1);
  EXPECT_EQ(m.StartMode, 3);
  EXPECT_FALSE(m.LabPath);
  EXPECT_TRUE(m.BootCommand.empty());
  EXPECT_FALSE(m.SecondaryAtMarkFromMain);
  EXPECT_FALSE(id.NoSensor);
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, kNoSensor);
  EXPECT_EQ(dialogs.Boxes[0].Caption, "Info");
  EXPECT_EQ(dialogs.Boxes[0].Buttons, MsgButtons::YesNo);
  EXPECT_TRUE(dialogs.Identity.empty());
}

TEST_F(MatchDeviceTest, matchDevice_noSensorQuestion_onYesTakesFirstBlockWithPlaceholders) {
  id.DeviceNumber = "21130.000";
  id.SerialNumber = "777";
  id.SetSoftwareVersion("1.50");
  dialogs.Lang = 1;  // the question has no English form
  // Yes continues the match with the first block and fills the missing values with placeholders.
  dialogs.Answers = {MsgResult::Yes};
  MatchOutcome m = Match(3);
  EXPECT_TRUE(m.Proceed);
  EXPECT_EQ(m.Block, 0);
  EXPECT_EQ(dialogs.Boxes[0].Text, kNoSensor);
  EXPECT_TRUE(id.NoSensor);
  EXPECT_EQ(id.SoftwareVersion, "X.XX");
  // Becomes block 0's DeviceNr instead of the number the meter reported.
  EXPECT_EQ(id.DeviceNumber, "20363");
  EXPECT_EQ(id.SerialNumber, "XXXXXXXX");
  EXPECT_EQ(id.DeviceVersion, 0);  // the missing sensor part
  EXPECT_EQ(id.DeviceName, "Multi Z47r");
  // Start mode 3 is switched to mode 2, and the lab path is set.
  EXPECT_EQ(m.StartMode, 2);
  EXPECT_TRUE(m.LabPath);
  EXPECT_EQ(m.BootCommand, "A.1231\r\n");
  EXPECT_EQ(dialogs.Identity[0], "20363  [Multi Z47r]");
}

// ---- version decision --------------------------------------------------------------------

class DecideVersionsTest : public ::testing::Test {
 protected:
  // Sets the four numbers directly, bypassing NumericVersion, so each case fixes the exact values
  // to compare.
  void Versions(std::int32_t device, std::int32_t device2, std::int32_t file, std::int32_t file2) {
    id.DeviceVersion = device;
    id.DeviceVersion2 = device2;
    id.FileVersionNum1 = file;
    id.FileVersionNum2 = file2;
  }
  // Collects only box texts, in the order shown, for comparison with the expected lists.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> out;
    for (const auto& b : dialogs.Boxes) out.push_back(b.Text);
    return out;
  }

  MeterIdentity id;
  FakeDialogs dialogs;
};

// Non-ASCII letters are single-byte escapes, so these constants must match the code's texts byte
// for byte, spacing included.
const std::string kInvalid = "keine g\xFCltige Software-Version !!";
const std::string kRs232 =
    "Die Software f\xFCr die Sensoridentifizierung kann \xFC"
    "ber die RS232 Schnittstelle nicht "
    "aktuallisiert werden! (nur \xFC"
    "ber USB)\r\nWollen Sie trotzdem den Download f\xFCr die "
    "Ger\xE4tesoftware fortsetzen ?";
const std::string kSame105 =
    "Die aktuelle Software-Version1.05 ist schon im Ger\xE4t.\r\nWollen Sie trotzdem den "
    "Download fortsetzen ?";

TEST_F(DecideVersionsTest, decideVersions_refusesDowngrade_whileVersionCheckIsOn) {
  id.SoftwareVersion = "2.10";
  // Device 210 against file 105 is a downgrade. With the check on, the code shows an error box and
  // an explanation and returns false, leaving DeviceVersion at 210.
  Versions(210, 0, 105, 0);
  EXPECT_FALSE(DecideVersions(id, dialogs));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kInvalid});
  EXPECT_EQ(dialogs.Boxes[0].Caption, "Fehler");
  EXPECT_EQ(dialogs.Texts, std::vector<std::string>{
                               "Die Software-Version2.10 in Ihrem Ger\xE4t ist aktueller als die, "
                               "die das Downloadprogramm anbietet."});
  EXPECT_FALSE(id.ForcedDownload);
  EXPECT_EQ(id.DeviceVersion, 210);
}

TEST_F(DecideVersionsTest, decideVersions_forcesFileVersion_whenVersionCheckIsOff) {
  id.VersionCheck = false;
  // The same downgrade shows the same error box, but with the check off the code replaces
  // DeviceVersion with the file's 105 and forces the download, so MainDue() becomes true.
  Versions(210, 0, 105, 150);
  EXPECT_TRUE(DecideVersions(id, dialogs));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kInvalid});
  EXPECT_TRUE(dialogs.Texts.empty());
  EXPECT_EQ(id.DeviceVersion, 105);
  EXPECT_TRUE(id.ForcedDownload);
  EXPECT_TRUE(id.MainDue());
}

TEST_F(DecideVersionsTest, decideVersions_followsVersionsAndAnswers) {
  const MsgResult Y = MsgResult::Yes, N = MsgResult::No;
  const struct {
    const char* name;
    std::int32_t device, device2, file, file2, sensor;
    bool rs232;
    std::vector<MsgResult> answers;
    bool download, forced;
    std::vector<std::string> boxes;
  } cases[] = {
      {"older main", 100, 0, 105, 0, 0, false, {}, true, false, {}},
      {"older second", 105, 100, 105, 110, 0, false, {}, true, false, {}},
      {"newer main, second to update", 210, 100, 105, 150, 0, false, {}, true, false, {}},
      {"other sensor software", 105, 0, 105, 0, 3, false, {}, true, false, {}},
      {"rs232, second older, No", 100, 100, 105, 110, 0, true, {N}, false, false, {kRs232}},
      {"rs232, second older, Yes", 100, 100, 105, 110, 0, true, {Y}, true, false, {kRs232}},
      {"rs232, second current", 100, 110, 105, 110, 0, true, {}, true, false, {}},
      {"same, No", 105, 0, 105, 0, 0, false, {N}, false, false, {kSame105}},
      {"same, Yes", 105, 0, 105, 0, 0, false, {Y}, true, true, {kSame105}},
      {"same second unused", 105, 7, 105, 0, 0, false, {Y}, true, true, {kSame105}},
      {"same, rs232, Yes No", 105, 0, 105, 0, 0, true, {Y, N}, false, true, {kSame105, kRs232}},
      {"same, rs232, No", 105, 0, 105, 0, 0, true, {N}, false, false, {kSame105}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    id = MeterIdentity{};
    dialogs = FakeDialogs{};
    id.SoftwareVersion = "1.05";
    Versions(c.device, c.device2, c.file, c.file2);
    id.SensorVersion = c.sensor;
    id.Rs232Link = c.rs232;
    // Each case scripts exactly the answers its questions need, in the order they are asked.
    dialogs.Answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(DecideVersions(id, dialogs), c.download);
    EXPECT_EQ(id.ForcedDownload, c.forced);
    EXPECT_EQ(BoxTexts(), c.boxes);
    // An empty queue proves that no scripted question was skipped.
    EXPECT_TRUE(dialogs.Answers.empty());
    // Only the same-version question is of the kind a console's --yes answers No.
    for (const auto& box : dialogs.Boxes)
      EXPECT_EQ(box.Buttons, box.Text == kSame105 ? MsgButtons::YesNoReflash : MsgButtons::YesNo)
          << box.Text;
  }
}

TEST_F(DecideVersionsTest, versionsCompareAsNumbers_andTheLogLineShowsBothTexts) {
  const struct {
    const char* meter;
    const char* file;
    bool download;
    const char* log;
  } cases[] = {
      // 1.9 is 190, 1.10 is 110: the file is newer, although "1.10" sorts after "1.9".
      {"1.10", "1.9", true, "Version check: meter 1.10 (110), file 1.9 (190): download"},
      {"1.9", "1.10", false, "Version check: meter 1.9 (190), file 1.10 (110): no download"},
      {"2.05", "2.06", true, "Version check: meter 2.05 (205), file 2.06 (206): download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    id = MeterIdentity{};
    dialogs = FakeDialogs{};
    // Language 1 gives the English form of the log line.
    dialogs.Lang = 1;
    id.SetSoftwareVersion(c.meter);
    id.FileVersion1 = c.file;
    id.FileVersionNum1 = NumericVersion(c.file);
    EXPECT_EQ(DecideVersions(id, dialogs), c.download);
    EXPECT_EQ(dialogs.Log, std::vector<std::string>{c.log});
  }
  // The second software, in German.
  id = MeterIdentity{};
  dialogs = FakeDialogs{};
  // With a second software present, the German log line lists both comparisons, and 2.11 against
  // 2.10 causes the download.
  id.SetSoftwareVersion("1.05,2.10");
  id.FileVersion1 = "1.05";
  id.FileVersionNum1 = 105;
  id.FileVersion2 = "2.11";
  id.FileVersionNum2 = 211;
  EXPECT_TRUE(DecideVersions(id, dialogs));
  EXPECT_EQ(dialogs.Log,
            std::vector<std::string>{
                "Versionsvergleich: Ger\xE4t 1.05,2.10 (105), Datei 1.05 (105); zweite "
                "Software: Ger\xE4t 2.10 (210), Datei 2.11 (211): Download"});
}

TEST(NumericVersionTest, readsTheDecimalPoint_underAGermanLocale) {
  test::GermanNumbers german;
  // Skipped when no German locale can be set up. With one active, whose decimal sign is ',',
  // "1,05" still stops at the comma and gives 1 × 100 = 100.
  if (!german.Active()) GTEST_SKIP() << "no German locale and no localedef";
  EXPECT_EQ(NumericVersion("1.05"), 105);
  EXPECT_EQ(NumericVersion("1.9"), 190);
  EXPECT_EQ(NumericVersion("1,05"), 100) << "a comma ends the number, as in the C locale";
}

TEST(FileVersionUnreadableTest, noFile_noKey_orNoNumber) {
  const struct {
    FileVersionRead read;
    bool unreadable;
  } cases[] = {
      {{"1.10", {}}, false},
      {{"0.50", {}}, false},
      {{"0", {FileProblem::Pipe}}, true},  // what a file that cannot be read gives
      {{"", {}}, true},                    // no key in the file
      {{"V1", {}}, true},                  // a text without a number
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileVersionUnreadable(c.read), c.unreadable) << c.read.Version;
}

TEST_F(DecideVersionsTest, decideVersions_putsSoftwareVersionIntoEnglishTexts) {
  dialogs.Lang = 1;
  id.SoftwareVersion = "1.05";
  Versions(105, 0, 105, 0);
  dialogs.Answers = {MsgResult::No};
  DecideVersions(id, dialogs);
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text,
            "The latest software version1.05 is already in device.\r\nDo you want to continue "
            "the download nevertheless?");
  EXPECT_EQ(dialogs.Boxes[0].Caption, "Info");

  dialogs = FakeDialogs{};
  dialogs.Lang = 1;
  Versions(210, 0, 105, 0);
  DecideVersions(id, dialogs);
  EXPECT_EQ(dialogs.Texts, std::vector<std::string>{"The software version1.05 in your device is "
                                                    "more up to date then the download program "
                                                    "can provide."});
}

// ---- file versions -----------------------------------------------------------------------

class ReadFileVersionTest : public ::testing::Test {
 protected:
  ReadFileVersionTest() {
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("mu_id_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    // Clears any folder left with the same name, so a test never sees files from an earlier run.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~ReadFileVersionTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Write(const std::string& name, const std::string& bytes) {
    fs::path file = dir_ / name;
    fs::create_directories(file.parent_path());
    // Binary mode writes NUL bytes and "\r\n" unchanged.
    std::ofstream(file, std::ios::binary) << bytes;
  }
  std::string Read(std::string_view key, const std::string& name) {
    // The cause is kept in the fixture for later checks, and only the version text is returned.
    FileVersionRead read = ReadFileVersion(id, key, name, dir_);
    cause = read.Cause;
    return read.Version;
  }
  // A NUL-terminated UTF-16LE string.
  static std::string Wide(std::string_view text) {
    // Each byte is followed by a zero byte and the string ends with two zero bytes, which matches
    // UTF-16LE only for ASCII text.
    std::string out;
    for (char c : text) {
      out.push_back(c);
      out.push_back('\0');
    }
    out.append(2, '\0');
    return out;
  }

  MeterIdentity id;
  FileCause cause;
  fs::path dir_;
};

TEST_F(ReadFileVersionTest, readFileVersion_decodesHexPairsAfterKeyInFirst1000Bytes) {
  const struct {
    const char* content;
    const char* expected;
  } cases[] = {
      {"@4400\nVERS:312E3035 00 FF\n", "1.05"},
      {"VERS:31 2E  30 35 00", "1.05"},         // blanks between pairs
      {"VERS:31\t2E\t30\t35\t00", "1.05"},      // tabs between pairs
      {"VERS:31 \t2E\t 30 35", "1.05"},         // both, and the data ends
      {"VERS:31 2E\r\n30 35 00\r\nq", "1.05"},  // a data line ends inside the text
      {"VERS:31 2E 30 35\n@FF10\nq", "1.05"},   // the text reaches the end of a section
      {"VERS:00312E3035", ""},                  // pair "00" right after the key
      {"@4400\n312E3035 00\n", ""},             // no key
      {"VERS:312EZZ35", "1."},                  // a pair that is not hexadecimal
      {"VERS:3132", "12"},                      // data ends
      {"VERS:3", ""},                           // half a pair
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    id = MeterIdentity{};
    Write("main.txt", c.content);
    EXPECT_EQ(Read("VERS:", "main.txt"), c.expected);
    EXPECT_EQ(id.FileVersion1, c.expected);
    EXPECT_EQ(id.FileVersionNum1, NumericVersion(c.expected));
    EXPECT_TRUE(cause.Ok());
  }
  EXPECT_EQ(Read("", "main.txt"), "");  // an empty key finds nothing
}

// The first 1000 bytes first; a file whose head holds no key is read whole,
// as a linker writes its sections in address order and a version text high
// in the address range ends up near the file's end.
TEST_F(ReadFileVersionTest, readFileVersion_mode0_triesTheHeadFirst_thenTheWholeFile) {
  // The key starts at byte 996 and runs past byte 1000, so the search of the head misses it and
  // only the read of the whole file finds it.
  Write("late.txt", std::string(996, 'x') + "VERS:312E3035 00");  // key crosses byte 1000
  EXPECT_EQ(Read("VERS:", "late.txt"), "1.05");
  id = MeterIdentity{};
  // Two different keyed versions; the one in the head is returned and the later one is never read.
  Write("both.txt", "VERS:312E3030 00" + std::string(2000, 'x') + "VERS:392E3939 00");
  EXPECT_EQ(Read("VERS:", "both.txt"), "1.00") << "the head wins";

  std::string linked = "@1100\n";
  for (int line = 0; line < 2000; ++line)
    linked += "31 40 00 0A B2 40 80 5A 20 01 3F 40 00 00 0F 93\n";
  linked += "@FF00\n31 2E 31 30 00\n@FFFE\n00 11\nq\n";
  Write("linked.txt", linked);
  id = MeterIdentity{};
  // The key is written with "\r\n", yet it matches a section line that ends in "\n" alone; the
  // data after it, 31 2E 31 30, reads as "1.10".
  EXPECT_EQ(Read("@FF00\r\n", "linked.txt"), "1.10");
  EXPECT_EQ(id.FileVersionNum1, 110);

  Write("none.txt", std::string(3000, 'x'));
  id = MeterIdentity{};
  EXPECT_EQ(Read("VERS:", "none.txt"), "");
}

TEST_F(ReadFileVersionTest, readFileVersion_s1094000KeyReadsLast1000BytesIntoSecondVersion) {
  const std::string record = "S1094000322E3130 00\r\n";
  // The record lies within the last 1000 bytes, before the end record, so the tail read finds it.
  Write("tail.mot", std::string(2000, 'x') + record + "S9030000FC\r\n");
  EXPECT_EQ(Read("S1094000", "tail.mot"), "2.10");
  EXPECT_TRUE(id.FileVersion1.empty());  // mode 1 always fills the second version
  EXPECT_EQ(id.FileVersion2, "2.10");
  EXPECT_EQ(id.FileVersionNum2, 210);

  // The same record at the start, followed by 2000 bytes, lies outside the tail and is not found.
  Write("head.mot", record + std::string(2000, 'x'));
  EXPECT_EQ(Read("S1094000", "head.mot"), "");
}

TEST_F(ReadFileVersionTest, readFileVersion_findsUtf16VersionStringInProgram) {
  const struct {
    const char* name;
    std::string content;
    const char* expected;
  } cases[] = {
      {"tool.exe", std::string(5000, '\x7F') + Wide("FileVersion 1.23"), "1.23"},
      // Key alone: the value lies two units past its end, first character skipped.
      {"lib.dll",
       std::string(300, '\0') + Wide("FileVersion") + std::string(2, '\0') + Wide("v1.24"), "1.24"},
      {"far.exe", Wide("FileVersion 1.25") + std::string(64000, '\0'), ""},  // beyond 64000
      {"none.exe", Wide("ProductVersion 1.26"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    id = MeterIdentity{};
    Write(c.name, c.content);
    EXPECT_EQ(Read("FileVersion", c.name), c.expected);
    EXPECT_EQ(id.FileVersion1, c.expected);
  }
}

TEST_F(ReadFileVersionTest, readFileVersion_exeWithS1094000KeyReadsNothing) {
  // Preset values show that this key on a program file clears the second version to empty and
  // zero.
  id.FileVersion2 = "9.99";
  id.FileVersionNum2 = 999;
  Write("tool.exe", "S1094000322E3130 00");
  EXPECT_EQ(Read("S1094000", "tool.exe"), "");
  // A missing program file with this key still leaves the cause as ok, because the file is never
  // opened.
  EXPECT_EQ(Read("S1094000", "missing.exe"), "");  // not even opened
  EXPECT_TRUE(cause.Ok());
  EXPECT_EQ(id.FileVersion2, "");
  EXPECT_EQ(id.FileVersionNum2, 0);
}

TEST_F(ReadFileVersionTest, readFileVersion_givesZeroWithTheCauseAndStoresNothing_whenUnreadable) {
  fs::create_directories(dir_ / "folder.txt");
  ::mkfifo((dir_ / "fifo.txt").c_str(), 0644);  // an open would wait for a writer
  // The symlink makes a read-only device file pass for a program file.
  fs::create_symlink("/dev/zero", dir_ / "zero.exe");  // a read would never end
  const struct {
    const char* name;
    FileProblem problem;
  } cases[] = {{"missing.txt", FileProblem::Missing},
               {"folder.txt", FileProblem::Directory},
               {"fifo.txt", FileProblem::Pipe},
               {"zero.exe", FileProblem::Device}};
  for (const auto& c : cases) {
    // The preset 7 shows that an unreadable file returns "0" with its cause and leaves the stored
    // version numbers untouched.
    id.FileVersionNum1 = 7;
    EXPECT_EQ(Read("VERS:", c.name), "0") << c.name;
    EXPECT_EQ(cause.Problem, c.problem) << c.name;
    EXPECT_TRUE(id.FileVersion1.empty());
    EXPECT_EQ(id.FileVersionNum1, 7);
    EXPECT_TRUE(id.FileVersion2.empty());
  }
  Write("ok.txt", "VERS:3100");
  // A successful read after the failures resets the cause to ok.
  Read("VERS:", "ok.txt");
  EXPECT_TRUE(cause.Ok());
}

TEST_F(ReadFileVersionTest, readFileVersion_fillsFirstVersionWhileEmptyThenSecond) {
  // Written with '/' but read with '\\', which the reader turns into a folder separator.
  Write("Firm/a.txt", "VERS:312E3031 00");
  Write("b.txt", "VERS:322E3032 00");
  Write("c.exe", Wide("FileVersion 3.03"));
  EXPECT_EQ(Read("VERS:", "Firm\\a.txt"), "1.01");  // "\" separates folders
  EXPECT_EQ(Read("VERS:", "b.txt"), "2.02");
  EXPECT_EQ(id.FileVersion1, "1.01");
  EXPECT_EQ(id.FileVersionNum1, 101);
  EXPECT_EQ(id.FileVersion2, "2.02");
  EXPECT_EQ(id.FileVersionNum2, 202);

  // FileVersion1 is already filled, so "3.03" goes into the second slot and replaces 202 with 303.
  EXPECT_EQ(Read("FileVersion", "c.exe"), "3.03");
  EXPECT_EQ(id.FileVersion1, "1.01");
  EXPECT_EQ(id.FileVersionNum2, 303);
}

TEST_F(ReadFileVersionTest, readFileVersion_cutsVersionToFieldWidth) {
  Write("long.exe", Wide("FileVersion 1.2345678901234567890"));
  // The text is cut to 16 characters, the width of the file version field.
  EXPECT_EQ(Read("FileVersion", "long.exe"), "1.23456789012345");
  EXPECT_EQ(id.FileVersion1.size(), MeterIdentity::kFileVersion);
}

}  // namespace
}  // namespace mu
