/*
 * Checks the main window as a started form leaves it on fixture folders: named components,
 * captions, sizes, hidden widgets, status-bar panel widths, menu captions and states after the
 * firmware scan, the memo's start text, the language menu after OK, and the box and stop panel
 * when a configuration file is missing. Each test gets a fresh fixture whose StartIn hooks message
 * boxes (answering Ok and keeping their texts), builds a TUpdateForm on one fixture folder with an
 * empty port map, attaches it, starts it and shows the window. The hook is set before Start
 * because Start itself may raise a box.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include "app/UpdateForm.h"
#include "gui/GuiApp.h"
#include "platform/qt/QtHost.h"
#include "ui/MainWindow.h"

namespace mu {
namespace {

// Each test names one subfolder of this directory as its form's folder.
const std::filesystem::path kFixtures = std::filesystem::path(MU_FIXTURES) / "startup";

// A base, so that the application exists before the window member is built.
struct AppHolder {
  AppHolder() { test::GuiApp(); }
};

// Bases are built before members, so AppHolder creates the QApplication before MainWindow is
// constructed; members are destroyed in reverse order, so the form goes before the window and host
// it was built on.
struct WindowFixture : ::testing::Test, AppHolder {
  QtHost host;
  MainWindow window;
  std::unique_ptr<TUpdateForm> form;
  std::vector<std::string> boxes;

  // The window is shown whether or not Start succeeds, so a failed start can still be checked on
  // screen; the result is Start's own.
  bool StartIn(const std::string& folder) {
    window.SetMessageBoxHook([this](std::string_view text, std::string_view) {
      boxes.emplace_back(text);
      return MsgResult::Ok;
    });
    UpdateFormOptions options;
    options.Folder = kFixtures / folder;
    options.Ports.emplace();  // no serial ports: the window is under test
    form = std::make_unique<TUpdateForm>(host, window, options);
    window.Attach(form.get());
    bool ok = form->Start();
    window.show();
    return ok;
  }
  // Looks a child up by object name and type; Qt's findChild gives nullptr when none matches.
  template <class T>
  T* Find(const char* name) {
    return window.findChild<T*>(QString::fromLatin1(name));
  }
};

TEST_F(WindowFixture, window_hasEveryComponentUnderItsName_withCaptionsAndSizes) {
  ASSERT_TRUE(StartIn("twodevices"));
  EXPECT_EQ(window.windowTitle(), "Download :");
  EXPECT_EQ(window.size(), QSize(547, 494));
  EXPECT_TRUE(window.property("KeyPreview").toBool());

  for (const char* name : {"MainBevel", "KeyPanel", "SpeedButton1"})
    EXPECT_NE(window.findChild<QWidget*>(name), nullptr) << name;
  ASSERT_NE(Find<QGroupBox>("UpdateGroupBox"), nullptr);
  EXPECT_EQ(Find<QGroupBox>("UpdateGroupBox")->title(), QString::fromUtf8("Gerät"));
  struct Label {
    const char* name;
    const char* caption;
  };
  for (Label l : {Label{"NameLabel", "Name:"}, Label{"SerLabel", "Seriennummer:"},
                  Label{"PCBLabel", "PCB Nummer :"}, Label{"SWLabel", "Version:"},
                  Label{"DLLabel", "Download-Liste"}, Label{"WaitPanel", "Bitte warten ..."},
                  Label{"StopPanel", "Update wird beendet ..."}}) {
    auto* label = Find<QLabel>(l.name);
    ASSERT_NE(label, nullptr) << l.name;
    EXPECT_EQ(label->text(), QString::fromUtf8(l.caption)) << l.name;
  }
  for (const char* name : {"NameStaticText", "SerStaticText", "PCBStaticText", "SWStaticText"})
    EXPECT_NE(Find<QLabel>(name), nullptr) << name;
  // isHidden reports a widget hidden on its own, independent of whether its parent is shown.
  for (const char* hidden :
       {"DLLabel", "DLListBox", "SpeedButton1", "InfoStaticText", "WaitPanel", "StopPanel"})
    EXPECT_TRUE(window.findChild<QWidget*>(hidden)->isHidden()) << hidden;
  EXPECT_EQ(Find<QProgressBar>("WaitProgressBar")->maximum(), 40);
  EXPECT_EQ(Find<QPushButton>("OkBitBtn")->text(), "OK");

  auto* bar = Find<QStatusBar>("UpdateStatusBar");
  ASSERT_NE(bar, nullptr);
  // Expected widths of Panel0 to Panel4, in that order.
  const int widths[5] = {200, 50, 50, 120, 80};
  for (int i = 0; i < 5; ++i) {
    auto* panel = bar->findChild<QLabel*>(QStringLiteral("Panel%1").arg(i));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->width(), widths[i]);
  }
  // Without any serial port panel 0 is emptied; its designed caption is "Com X".
  EXPECT_EQ(bar->findChild<QLabel*>("Panel0")->text(), "");
  // A window with no form attached keeps the designed caption, which shows the empty text above
  // comes from starting the form without ports.
  MainWindow fresh;
  EXPECT_EQ(fresh.findChild<QLabel*>("Panel0")->text(), "Com X");
}

TEST_F(WindowFixture, menu_hasEveryItem_andInitialStatesAfterTheFirmwareScan) {
  ASSERT_TRUE(StartIn("twodevices"));
  struct Item {
    const char* name;
    const char* caption;
  };
  for (Item i :
       {Item{"Bearbeiten", "&Datei"}, Item{"TGZ47rProgramming", "&Programmieren"},
        Item{"DevMultiZ47r", "&Multi Z47r ..."}, Item{"DevpHZ47r", "&pH Z47r ..."},
        Item{"DevOxiZ47r", "&Oxi Z47r ..."}, Item{"DevCondZ47r", "&Cond Z47r ..."},
        Item{"LabXXX", "Lab XXX"}, Item{"UpdateEnd", "&Beenden"}, Item{"Sprache", "&Sprache"},
        Item{"Deutsch", "&Deutsch"}, Item{"Englisch", "&Englisch"}, Item{"Help", "&Hilfe"},
        Item{"Readme", "&Read me ..."}, Item{"SWVersion", "&Version ..."}}) {
    QAction* a = window.MenuItem(i.name);
    ASSERT_NE(a, nullptr) << i.name;
    EXPECT_EQ(a->text(), QString::fromUtf8(i.caption)) << i.name;
  }
  // The fixture has a .mot file of device 0 and a .txt file of device 1.
  EXPECT_TRUE(window.MenuItem("TGZ47rProgramming")->isVisible());
  EXPECT_TRUE(window.MenuItem("DevMultiZ47r")->isEnabled());
  for (const char* off : {"DevpHZ47r", "DevOxiZ47r", "DevCondZ47r"})
    EXPECT_FALSE(window.MenuItem(off)->isEnabled()) << off;
  EXPECT_TRUE(window.MenuItem("LabXXX")->isEnabled());
  EXPECT_TRUE(window.MenuItem("Deutsch")->isChecked());
  EXPECT_FALSE(window.MenuItem("Englisch")->isChecked());
  // Language items carry their index as data, German 0 and English 1; the fourth device item,
  // Cond, carries 3.
  EXPECT_EQ(window.MenuItem("Deutsch")->data().toInt(), 0);
  EXPECT_EQ(window.MenuItem("Englisch")->data().toInt(), 1);
  EXPECT_EQ(window.MenuItem("DevCondZ47r")->data().toInt(), 3);

  // Two entries, one per firmware file the scan found; device 0's comes first.
  auto* list = Find<QListWidget>("DLListBox");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "MultiZ47r_V1");
}

TEST_F(WindowFixture, memo_showsTheStartTextWithPlaceholdersReplaced) {
  ASSERT_TRUE(StartIn("english"));
  EXPECT_TRUE(Find<QPlainTextEdit>("UpdateMemo")
                  ->toPlainText()
                  .startsWith("Welcome device\nNo serial port found."));
  EXPECT_TRUE(window.MenuItem("Englisch")->isChecked());
}

TEST_F(WindowFixture, okButton_disablesTheLanguageMenu) {
  ASSERT_TRUE(StartIn("twodevices"));
  // A real click, so the form is reached through the button's signal as a user would reach it.
  Find<QPushButton>("OkBitBtn")->click();
  EXPECT_FALSE(window.MenuItem("Sprache")->isEnabled());
}

TEST_F(WindowFixture, missingProgDevice_showsItsBox_andClosing_showsStopPanel) {
  // Start fails, and exactly one box is raised for the missing file.
  EXPECT_FALSE(StartIn("noprogdevice"));
  ASSERT_EQ(boxes.size(), 1u);
  // The designed text, then the file that was looked for.
  EXPECT_EQ(boxes[0], "Konfigurationsdatei 2 nicht vorhanden!!Programm wird beendet\r\n" +
                          (kFixtures / "noprogdevice" / "ProgDevice.ini").string());
  QCoreApplication::processEvents();  // the close was queued
  EXPECT_FALSE(window.isVisible());
  // isVisibleTo asks whether the panel would show relative to the window, which is already hidden
  // at this point.
  EXPECT_TRUE(Find<QLabel>("StopPanel")->isVisibleTo(&window));
}

}  // namespace
}  // namespace mu
