// The run log for service (--log) and the program folder chosen for the user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "app/RunLog.h"
#include "app/UpdateForm.h"
#include "app/UserFolder.h"
#include "fakes/ProgramFolder.h"
#include "fakes/RecordingView.h"
#include "platform/fake/FakeHost.h"

namespace mu {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const fs::path kFixtures = fs::path(MU_FIXTURES) / "startup";

// Returns the whole file unchanged as one string.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The log's lines without their time stamps, checking each stamp's form.
std::vector<std::string> Lines(const fs::path& file) {
  // A stamp "YYYY-MM-DD hh:mm:ss.mmm" plus its blank is 24 characters, so substr(24) keeps the
  // rest of the line.
  static const std::regex kStamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
  std::vector<std::string> out;
  std::istringstream in(ReadText(file));
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_search(line, kStamp)) << line;
    out.push_back(line.substr(24));
  }
  return out;
}

// Keeps the log in a temporary program folder. Open records a failure with the error text but
// still returns the pointer, which is then null.
struct LogFixture : ::testing::Test {
  test::ProgramFolder dir;
  fs::path file = dir / "run.log";
  std::shared_ptr<RunLog> Open() {
    std::string error;
    auto log = RunLog::Open(file, error);
    EXPECT_TRUE(log) << error;
    return log;
  }
};

// ---- the file ------------------------------------------------------------------------

TEST_F(LogFixture, write_oneLinePerTextLine_sameKind_inUtf8) {
  // Each text line becomes its own stamped line, with the kind padded to eight columns, as in
  // "memo" plus four blanks. CR LF, a lone CR and a lone LF all split lines; a trailing line end
  // adds no empty line; a blank middle line is kept; empty text still writes one line; single-byte
  // characters are written as UTF-8.
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"plain", {"memo    plain"}},
      {"a\r\nb", {"memo    a", "memo    b"}},
      {"trailing\r\n", {"memo    trailing"}},
      {"a\r\n\r\nb", {"memo    a", "memo    ", "memo    b"}},
      {"cr\rlf\nboth", {"memo    cr", "memo    lf", "memo    both"}},
      {"Ger\xE4t \x80", {"memo    Ger\xC3\xA4t \xE2\x82\xAC"}},
      {"", {"memo    "}},
  };
  for (const Case& c : cases) {
    // The file is removed so that each case reads only its own lines.
    fs::remove(file);
    Open()->Write("memo", c.text);
    EXPECT_EQ(Lines(file), c.lines) << c.text;
  }
}

// Opening appends after the earlier content. A file in a missing folder cannot be opened: Open
// returns null and names the path in its error.
TEST_F(LogFixture, open_appendsToWhatIsThere_andNamesAFileItCannotWrite) {
  { std::ofstream(file) << "earlier run\n"; }
  Open()->WriteUtf8("start", "now");
  EXPECT_EQ(ReadText(file).substr(0, 12), "earlier run\n");
  EXPECT_THAT(ReadText(file), HasSubstr("start   now\n"));

  std::string error;
  EXPECT_EQ(RunLog::Open(dir / "missing" / "run.log", error), nullptr);
  EXPECT_THAT(error, HasSubstr((dir / "missing" / "run.log").string()));
}

// ---- the view between form and window ------------------------------------------------

TEST_F(LogFixture, view_passesEverythingOn_andLogsWhatServiceNeeds) {
  test::RecordingView inner;
  // The inner view answers Yes, so the box returns Yes and the log records that answer.
  inner.answer = MsgResult::Yes;
  RunLogView view(inner, Open());
  view.MemoAppend("Suche\r\nCOM 1");
  view.SetStatusPanel(0, "[Com1] [2]");
  view.SetStatusPanel(0, "[Com1] [2]");  // unchanged: not logged again
  view.SetStatusPanel(1, "Com2");
  view.SetStatusPanel(4, " 45.0 %");  // progress: not logged
  view.SetDeviceField(DeviceField::Software, "1.00");
  view.SetDeviceField(DeviceField::Name, "");  // a cleared field: not logged
  EXPECT_EQ(view.MessageBox("Update?", "Info", MsgIcon::Question, MsgButtons::YesNo),
            MsgResult::Yes);
  view.Diagnostic("step 7 (erase) failed at 0xFC00");

  EXPECT_THAT(inner.memo, ElementsAre("Suche\r\nCOM 1"));
  EXPECT_EQ(inner.panels[0], "[Com1] [2]");
  EXPECT_EQ(inner.panels[4], " 45.0 %");
  EXPECT_EQ(inner.fields[static_cast<int>(DeviceField::Software)], "1.00");
  ASSERT_EQ(inner.boxes.size(), 1u);
  EXPECT_EQ(inner.boxes[0].caption, "Info");
  EXPECT_THAT(Lines(file),
              ElementsAre("memo    Suche", "memo    COM 1", "ports   [Com1] [2]", "meter   Com2",
                          "device  software: 1.00", "box     Info: Update?", "answer  Yes",
                          "loader  step 7 (erase) failed at 0xFC00"));
}

// ---- the form's hooks ----------------------------------------------------------------

struct FormLog : LogFixture {
  FakeHost host;
  test::RecordingView view;
  std::unique_ptr<TUpdateForm> form;
  bool Start(const fs::path& folder, bool userFolder = false) {
    UpdateFormOptions o;
    o.Folder = folder;
    // An empty port map means no port is used, which the log records as "no usable serial port".
    o.Ports.emplace();
    o.Log = Open();
    o.UserFolder = userFolder;
    form = std::make_unique<TUpdateForm>(host, view, o);
    return form->Start();
  }
};

// Every end is logged with its status number. Setting None starts a new run, so Completed is
// logged as a second end. Aborted within the same run is refused and logged as ignored, and the
// outcome stays Completed.
TEST_F(FormLog, start_logsFilesMemoAndPorts_andEachEndWithItsStatus) {
  ASSERT_TRUE(Start(kFixtures / "twodevices"));
  form->SetOutcome(UpdateOutcome::NoMeter);
  form->SetOutcome(UpdateOutcome::None);  // the next OK: a run of its own
  form->SetOutcome(UpdateOutcome::Completed);
  form->SetOutcome(UpdateOutcome::Aborted);  // a run has one end: this one is refused
  const auto lines = Lines(file);
  EXPECT_THAT(lines, ::testing::Contains("files   MultiZ47r_V1, pHZ47r"));
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("memo    Willkommen")));
  EXPECT_THAT(lines, ::testing::Contains("ports   no usable serial port"));
  EXPECT_EQ(lines[lines.size() - 3], "end     no meter found (status 3)");
  EXPECT_EQ(lines[lines.size() - 2], "end     download completed (status 0)");
  EXPECT_EQ(lines.back(), "ignored a second end: aborted (status 2)");
  EXPECT_EQ(form->Outcome(), UpdateOutcome::Completed);
}

// In a folder without configuration Start returns false. The error box and the end with status 4
// still reach the log.
TEST_F(FormLog, missingConfiguration_logsTheBoxAndTheEnd) {
  ASSERT_FALSE(Start(dir / "empty"));
  const auto lines = Lines(file);
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("box     Error: Konfigurationsdatei 1")));
  EXPECT_EQ(lines.back(), "end     configuration file missing (status 4)");
}

// With a user folder, the second memo line names that folder, right after the start text.
TEST_F(FormLog, userFolder_isNamedInTheMemoAfterTheStartText) {
  ASSERT_TRUE(Start(kFixtures / "twodevices", true));
  ASSERT_GE(view.memo.size(), 2u);
  EXPECT_EQ(view.memo[1], "Programmordner: " + (kFixtures / "twodevices").string() +
                              " (dorthin geh\xF6ren die Firmware-Distributionen)");
}

// ---- the program folder --------------------------------------------------------------

struct FolderChoiceTest : ::testing::Test {
  test::ProgramFolder dir;
  fs::path current = dir / "cwd";
  fs::path demo = dir / "demo";
  std::map<std::string, std::string> env;
  void SetUp() override {
    fs::create_directories(current);
    fs::create_directories(demo);
    std::ofstream(demo / "Update.Deu") << "deutsch";
    std::ofstream(demo / "Update.Eng") << "english";
  }
  // The lambda returns nullptr for a name not in the map, as getenv does for an unset variable.
  FolderChoice Choose() {
    return ChooseProgramFolder(
        current,
        [this](const char* name) -> const char* {
          auto it = env.find(name);
          return it == env.end() ? nullptr : it->second.c_str();
        },
        demo);
  }
};

// An Update.ini in the current folder wins. Otherwise an absolute XDG_DATA_HOME gives its
// "meterupdate" folder, while a relative or empty one falls back to HOME's
// ".local/share/meterupdate". With neither, the current folder is used and UserFolder is false.
TEST_F(FolderChoiceTest, whereTheFolderIs) {
  struct Case {
    const char* what;
    bool updateIniHere;
    std::map<std::string, std::string> env;
    std::string folder;  // relative to the test's folder
    bool user;
  };
  const std::string d = dir.Path().string();
  const Case cases[] = {
      {"Update.ini here wins", true, {{"XDG_DATA_HOME", d + "/xdg"}}, "cwd", false},
      {"XDG_DATA_HOME",
       false,
       {{"XDG_DATA_HOME", d + "/xdg"}, {"HOME", d + "/home"}},
       "xdg/meterupdate",
       true},
      {"relative XDG_DATA_HOME is ignored",
       false,
       {{"XDG_DATA_HOME", "xdg"}, {"HOME", d + "/home"}},
       "home/.local/share/meterupdate",
       true},
      {"empty XDG_DATA_HOME",
       false,
       {{"XDG_DATA_HOME", ""}, {"HOME", d + "/home"}},
       "home/.local/share/meterupdate",
       true},
      {"no home at all", false, {}, "cwd", false},
  };
  for (const Case& c : cases) {
    // Update.ini is removed first, and written again only for the case that wants it.
    fs::remove(current / "Update.ini");
    if (c.updateIniHere) std::ofstream(current / "Update.ini") << "Language=0\n";
    env = c.env;
    const FolderChoice choice = Choose();
    EXPECT_EQ(choice.Folder, dir / c.folder) << c.what;
    EXPECT_EQ(choice.UserFolder, c.user) << c.what;
    EXPECT_TRUE(choice.Problem.empty()) << c.what << ": " << choice.Problem;
  }
}

// The first call creates the folder with both language files and a README. The second reports
// Created false, keeps the changed file and does not bring back the removed README, so the copying
// happens only when the folder is made.
TEST_F(FolderChoiceTest, firstStart_makesTheFolder_withLanguageFilesAndReadme_onlyOnce) {
  env = {{"XDG_DATA_HOME", (dir / "xdg").string()}};
  const fs::path folder = dir / "xdg" / "meterupdate";
  FolderChoice first = Choose();
  EXPECT_TRUE(first.Created);
  EXPECT_EQ(ReadText(folder / "Update.Deu"), "deutsch");
  EXPECT_EQ(ReadText(folder / "Update.Eng"), "english");
  EXPECT_THAT(ReadText(folder / "README.txt"), HasSubstr("Update.ini, ProgDevice.ini"));

  // The user's own files are never written over.
  std::ofstream(folder / "Update.Deu") << "changed";
  fs::remove(folder / "README.txt");
  FolderChoice second = Choose();
  EXPECT_FALSE(second.Created);
  EXPECT_EQ(ReadText(folder / "Update.Deu"), "changed");
  EXPECT_FALSE(fs::exists(folder / "README.txt"));
}

// With the language files missing, the folder and its README are still made, and Problem names the
// missing Update.Deu.
TEST_F(FolderChoiceTest, withoutTheInstalledLanguageFiles_theFolderIsMade_andTheProblemSaid) {
  env = {{"XDG_DATA_HOME", (dir / "xdg").string()}};
  fs::remove_all(demo);
  FolderChoice choice = Choose();
  EXPECT_TRUE(choice.Created);
  EXPECT_THAT(choice.Problem, HasSubstr("Update.Deu"));
  EXPECT_TRUE(fs::exists(dir / "xdg" / "meterupdate" / "README.txt"));
}

// The bin folder is replaced by share/meterupdate/demo, and any prefix before it is kept.
TEST(InstalledDemoFolder, liesBesideTheBinFolder) {
  EXPECT_EQ(InstalledDemoFolder("/usr/bin/meterupdate"), fs::path("/usr/share/meterupdate/demo"));
  EXPECT_EQ(InstalledDemoFolder("/tmp/root/usr/bin/meterupdate"),
            fs::path("/tmp/root/usr/share/meterupdate/demo"));
}

}  // namespace
}  // namespace mu
