// The menus and hidden keys of the window, on the offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "app/UpdateForm.h"
#include "gui/GuiApp.h"
#include "platform/qt/QtHost.h"
#include "ui/MainWindow.h"

namespace mu {
namespace {

namespace fs = std::filesystem;

struct AppFirst {
  AppFirst() { test::GuiApp(); }
};

// The window on a copy of the demo folder (the language switch rewrites
// Update.ini), without serial ports.
struct MenuWindow : ::testing::Test, AppFirst {
  fs::path folder = fs::temp_directory_path() / ("mu_gui_menu_" + std::to_string(::getpid()));
  QtHost host;
  MainWindow window;
  std::unique_ptr<TUpdateForm> form;

  MenuWindow() {
    fs::remove_all(folder);
    fs::copy(fs::path(MU_FIXTURES).parent_path().parent_path() / "demo", folder);
    window.SetMessageBoxHook([](std::string_view, std::string_view) { return MsgResult::Ok; });
    UpdateFormOptions options;
    options.Folder = folder;
    options.Ports.emplace();
    form = std::make_unique<TUpdateForm>(host, window, options);
    window.Attach(form.get());
    EXPECT_TRUE(form->Start());
    window.show();
  }
  ~MenuWindow() override {
    form.reset();
    fs::remove_all(folder);
  }
  std::string UpdateIni() const {
    std::ifstream in(folder / "Update.ini", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void KeyUp(int key, Qt::KeyboardModifiers mods) {
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QCoreApplication::sendEvent(&window, &release);
  }
};

TEST_F(MenuWindow,
       englishMenuItem_translatesTheWindow_rewritesUpdateIni_andShowsTheEnglishStartText) {
  window.MenuItem("Englisch")->trigger();
  EXPECT_TRUE(window.MenuItem("Englisch")->isChecked());
  EXPECT_EQ(window.MenuItem("UpdateEnd")->text(), "E&xit");
  EXPECT_TRUE(window.findChild<QPlainTextEdit*>("UpdateMemo")
                  ->toPlainText()
                  .startsWith("Firmware update for"));
  EXPECT_EQ(UpdateIni(), "Language=1\r\nVersion=1.00 Demo\r\nBaud=2,3,4,1,0\r\nCom=\r\n");
  window.grab().save(QString::fromStdString(std::string(MU_BIN_DIR) + "/../window_english.png"));

  window.MenuItem("Deutsch")->trigger();
  window.MenuItem("Englisch")->trigger();
  EXPECT_EQ(UpdateIni(), "Language=1\r\nVersion=1.00 Demo\r\nBaud=2,3,4,1,0\r\nCom=\r\n");
  window.MenuItem("Deutsch")->trigger();
  EXPECT_EQ(window.MenuItem("UpdateEnd")->text(), "&Beenden");
  window.grab().save(QString::fromStdString(std::string(MU_BIN_DIR) + "/../window_german.png"));
}

TEST_F(MenuWindow, hiddenKeys_toggleTheInfoTextAndDebugMode) {
  auto* info = window.findChild<QLabel*>("InfoStaticText");
  KeyUp(Qt::Key_F4, Qt::ControlModifier);
  EXPECT_TRUE(form->DebugMode());
  EXPECT_TRUE(info->isVisibleTo(&window));
  EXPECT_EQ(info->text(), "Debug-Mode");
  KeyUp(Qt::Key_F6, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(info->text(), "Software Vers. ignorieren");
  EXPECT_FALSE(form->Run().Identity.VersionCheck);
  KeyUp(Qt::Key_F6, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(info->isVisibleTo(&window));
  EXPECT_TRUE(form->Run().Identity.VersionCheck);
  KeyUp(Qt::Key_F4, Qt::ControlModifier);
  EXPECT_FALSE(form->DebugMode());
}

}  // namespace
}  // namespace mu

#include "fakes/ProgramFolder.h"
#include "fakes/PtyPair.h"

namespace mu {
namespace {

// A download started from the menu for the second device type: the outside
// updater runs, the new data are stored, and OK starts the search for the
// reprogrammed meter.
TEST(MenuDownload, secondDeviceType_runsTheUpdater_andEndsWithTheSearchStartedByOk) {
  test::GuiApp();
  test::ProgramFolder folder;
  const fs::path demo = fs::path(MU_FIXTURES).parent_path().parent_path() / "demo";
  for (const char* name : {"Update.ini", "MultiZ47r.txt", "Update.Deu", "Update.Eng"})
    fs::copy_file(demo / name, folder / name);
  // The firmware with its version "1.10" at FF00, where ProgDevice.ini's SWKenn2 looks.
  folder.Write("pHZ47r.txt",
               "@C000\n31 40 00 31 B0 12 08 C0 FF 3F 03 43 30 41\n@FF00\n"
               "31 2E 31 30 00\n@FFE0\n"
               "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\n"
               "FF FF FF FF FF FF FF FF FF FF FF FF 00 C0 00 C0\nq\n");
  std::ifstream in(demo / "ProgDevice.ini", std::ios::binary);
  std::string ini{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The second block names its default file for the menu download.
  const std::string key = "ProgDefFile=\r\nProzTyp=149\r\n\r\nStarttextD";
  ASSERT_NE(ini.find(key), std::string::npos);
  ini.replace(ini.find(key), key.size(), "ProgDefFile=pHZ47r.txt\r\nProzTyp=149\r\n\r\nStarttextD");
  folder.Write("ProgDevice.ini", ini);
  folder.Put(MU_FAKE_PROGRAM, "ZEZIdoz_8O1.exe");

  test::PtyPair meter;
  QtHost host;
  MainWindow window;
  window.SetMessageBoxHook([](std::string_view, std::string_view) { return MsgResult::Yes; });
  UpdateFormOptions options;
  options.Folder = folder.Path();
  options.Ports = std::map<int, std::string>{{1, meter.Path()}};
  options.DelayDivisor = 100;
  TUpdateForm form(host, window, options);
  window.Attach(&form);
  ASSERT_TRUE(form.Start());

  form.TGZ47rProgrammingClick(1);

  // The search wrote its start command once OK was posted (all of this ran
  // inside the click: the waits keep the window alive).
  const std::string wire = meter.Receive(12, std::chrono::milliseconds(5000));
  EXPECT_NE(wire.find("\r\n\r\nA.1111\r\n"), std::string::npos) << wire;
  EXPECT_EQ(folder.Lines("ZEZIdoz_8O1.exe.log").size(), 1u);
  EXPECT_TRUE(form.DownloadOps().StoredData);
}

}  // namespace
}  // namespace mu
