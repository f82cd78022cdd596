/*
 * Drives the update form's menu and key handlers against a copy of a two-device fixture folder,
 * using a fake host and a view that records what the form shows. The fixture copies the folder
 * fresh for each test and starts the form. Afterwards it destroys the form before deleting the
 * copy. The tests cover the Update.ini written on a language switch, hidden key combinations, the
 * version box, and filling the identity from a device block.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/UpdateForm.h"
#include "fakes/RecordingView.h"
#include "platform/fake/FakeHost.h"

namespace mu {
namespace {

namespace fs = std::filesystem;

struct MenuFixture : ::testing::Test {
  // The process id in the name keeps concurrent test processes out of each other's folder.
  fs::path folder = fs::temp_directory_path() / ("mu_menu_" + std::to_string(::getpid()));
  FakeHost host;
  test::RecordingView view;
  std::unique_ptr<TUpdateForm> form;

  MenuFixture() {
    // Clears any leftover copy so that each test starts from the fixture's files only.
    fs::remove_all(folder);
    fs::copy(fs::path(MU_FIXTURES) / "startup" / "twodevices", folder);
    UpdateFormOptions o;
    o.Folder = folder;
    o.Ports.emplace();
    form = std::make_unique<TUpdateForm>(host, view, o);
    // Start must succeed, so that every test runs against a loaded form.
    EXPECT_TRUE(form->Start());
  }
  ~MenuFixture() override {
    // The form is destroyed first, so it is gone before the folder it works in is deleted.
    form.reset();
    fs::remove_all(folder);
  }
  std::string UpdateIni() const {
    std::ifstream in(folder / "Update.ini", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(MenuFixture, languageSwitch_rewritesUpdateIniAsFourLines_andShowsTheOtherStartText) {
  // Clicking English twice rewrites the same four CRLF lines each time, and switching back writes
  // tag 0. Baud and Com are always written empty.
  for (int tag : {1, 1, 0}) {
    form->LanguageClick(tag);
    EXPECT_EQ(UpdateIni(),
              "Language=" + std::to_string(tag) + "\r\nVersion=2.5\r\nBaud=\r\nCom=\r\n");
    EXPECT_EQ(form->LanguageIndex(), tag);
    EXPECT_EQ(view.menuChecked["Englisch"], tag == 1);
  }
  // After the loop the memo holds the German start text; the switch to English replaces it with
  // the English one.
  EXPECT_EQ(view.memo[0].substr(0, 10), "Willkommen");
  form->LanguageClick(1);
  EXPECT_EQ(view.memo, std::vector<std::string>{"Welcome device"});
  // No "Update.ini.new" may remain after the rewrites.
  EXPECT_FALSE(fs::exists(folder / "Update.ini.new"));
}

TEST_F(MenuFixture, languageSwitch_withoutUpdateIni_reportsIt_andStillSwitches) {
  fs::remove(folder / "Update.ini");
  form->LanguageClick(1);
  // The missing file is reported in German, the language in effect at the click. The switch still
  // happens, and no file is created.
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].text, "Konfigurationsdatei 2 nicht vorhanden!!Programm wird beendet");
  EXPECT_EQ(form->LanguageIndex(), 1);
  EXPECT_FALSE(fs::exists(folder / "Update.ini"));
}

TEST_F(MenuFixture, hiddenKeys_toggleDebugModeAndTheVersionCheck_sharingTheInfoText) {
  // The modifiers are bit flags, so Ctrl and Alt combine with |.
  constexpr int kF4 = 0x73, kF6 = 0x75, kCtrl = 4, kAlt = 2;
  form->FormKeyUp(kF4, kCtrl);
  EXPECT_TRUE(form->DebugMode());
  EXPECT_EQ(view.infoText, "Debug-Mode");
  EXPECT_TRUE(view.infoVisible);
  // Ctrl+Alt+F6 toggles the version check and uses the same info line as debug mode. Turning the
  // check back on hides that line.
  form->FormKeyUp(kF6, kCtrl | kAlt);
  EXPECT_FALSE(form->Run().Identity.VersionCheck);
  EXPECT_EQ(view.infoText, "Software Vers. ignorieren");
  EXPECT_TRUE(view.infoVisible);
  form->FormKeyUp(kF6, kCtrl | kAlt);
  EXPECT_TRUE(form->Run().Identity.VersionCheck);
  EXPECT_FALSE(view.infoVisible);
  form->FormKeyUp(kF4, kCtrl);
  EXPECT_FALSE(form->DebugMode());
  form->FormKeyUp(kF4, 0);  // F4 alone does nothing
  EXPECT_FALSE(form->DebugMode());
}

TEST_F(MenuFixture, versionBox_showsTheVersionOfUpdateIni_withInfoCaptionInBothLanguages) {
  form->SWVersionClick();
  form->LanguageClick(1);
  form->SWVersionClick();
  ASSERT_EQ(view.boxes.size(), 2u);
  for (const auto& box : view.boxes) {
    // The box text is padded: five spaces, "Version 2.5" taken from Update.ini, then 27 spaces. It
    // is the same in both languages, and so is the caption.
    EXPECT_EQ(box.text, "     Version 2.5" + std::string(27, ' '));
    EXPECT_EQ(box.caption, "Info");
  }
}

TEST_F(MenuFixture, deviceMenu_fillsTheIdentityFromTheChosenBlock_andMatchesIt) {
  // The second block (pH Z47r) has its firmware file pHZ47r.txt in the folder.
  form->TGZ47rProgrammingClick(1);
  // Choosing a block disables this menu item and copies the block's device number and main file
  // name into the run.
  EXPECT_FALSE(view.menuEnabled["TGZ47rProgramming"]);
  EXPECT_EQ(form->Run().Identity.DeviceNumber, "11020.000");
  EXPECT_EQ(form->Run().Download.MainFile, "pHZ47r");
}

}  // namespace
}  // namespace mu
