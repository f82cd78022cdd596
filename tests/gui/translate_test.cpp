/*
 * Tests that the demo language files translate the main window and its menu, that a missing
 * language file is written as a template of the window's keys, that an unwritable one is reported
 * in the memo, and how QtComponentTree maps Qt widget classes onto component kinds for TLanguage.
 * Each TranslateWindow test copies Update.ini and ProgDevice.ini from the fixture into its own
 * temporary folder, may rewrite the Language line, and then builds a RunningWindow on that folder,
 * which creates the form, starts it and shows the window. The two tree tests build their dialogs
 * directly, write a language file into the temporary directory, translate through TLanguage and
 * then remove the file.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <fstream>
#include <iterator>
#include <map>
#include <unistd.h>

#include "app/UpdateForm.h"
#include "gui/GuiApp.h"
#include "lang/Language.h"
#include "platform/qt/QtHost.h"
#include "ui/MainWindow.h"
#include "ui/QtComponentTree.h"
#include "ui/V24Dialog.h"

namespace mu {
namespace {

namespace fs = std::filesystem;

// Source of the Update.ini and ProgDevice.ini copied into every test folder.
const fs::path kFixture = fs::path(MU_FIXTURES) / "lang" / "window";
// The demo folder two levels above the fixtures; its Update.Deu and Update.Eng are the reference
// files that the results are compared against byte for byte.
const fs::path kDemo = fs::path(MU_FIXTURES).parent_path().parent_path() / "demo";

// Binary mode keeps CRLF endings and single-byte text as they are; a missing file gives an empty
// string.
std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed, and so flushed, at the end of the statement, so the file is
// complete before the next line reads it.
void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// The window on a copy of the fixture folder (the translation may write
// language files into it), without serial ports.
struct RunningWindow {
  // Members are destroyed in reverse order, so form goes first, before the window and host it was
  // built on.
  QtHost host;
  MainWindow window;
  std::unique_ptr<TUpdateForm> form;

  // host and window are built before this body runs, so a QApplication must already exist;
  // TranslateWindow::SetUp calls test::GuiApp first.
  explicit RunningWindow(const fs::path& folder) {
    test::GuiApp();
    // Every message box answers Ok at once, so no modal box blocks the test.
    window.SetMessageBoxHook([](std::string_view, std::string_view) { return MsgResult::Ok; });
    UpdateFormOptions options;
    options.Folder = folder;
    // Ports holds an empty map rather than none, which gives the window no serial ports.
    options.Ports.emplace();
    form = std::make_unique<TUpdateForm>(host, window, options);
    window.Attach(form.get());
    // The outcome is stored rather than asserted, so each test decides whether a failed start ends
    // it.
    started = form->Start();
    window.show();
  }
  template <class T>
  T& Find(const char* name) {
    // Throws with the object name, so a renamed widget fails the test with that name instead of
    // dereferencing null.
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) throw std::runtime_error(name);
    return *found;
  }
  // MenuItem finds the action by its object name, which stays German while its text is translated.
  QString Menu(const char* name) const { return window.MenuItem(name)->text(); }
  QString Memo() { return Find<QPlainTextEdit>("UpdateMemo").toPlainText(); }

  bool started = false;
};

class TranslateWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::GuiApp();
    // The process id and test name keep parallel runs and separate tests out of each other's
    // folders.
    folder_ = fs::temp_directory_path() /
              ("translate_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same name before the folder is recreated.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const char* name : {"Update.ini", "ProgDevice.ini"})
      fs::copy_file(kFixture / name, folder_ / name);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Replaces the whole Update.ini, leaving Baud and Com empty; the demo test writes 0 for
  // Update.Deu and 1 for Update.Eng.
  void SetLanguage(int language) {
    WriteBytes(folder_ / "Update.ini",
               "Language=" + std::to_string(language) + "\r\nVersion=2.5\r\nBaud=\r\nCom=\r\n");
  }

  fs::path folder_;
};

// ---- the demo's language files on the window ------------------------------------------------

TEST_F(TranslateWindow, demoLanguageFiles_translateTheWindowAndMenu_andLackNoKey) {
  struct Expected {
    const char* file;
    const char* group;
    const char* serial;
    const char* wait;
    const char* fileMenu;
    const char* end;
    const char* language;
    const char* german;
    const char* help;
    const char* screenshot;
  };
  // The array index is the Language value written, so entry 0 is German and entry 1 English.
  const Expected languages[] = {
      {"Update.Deu", "Gerät", "Seriennummer:", "Bitte warten ...", "&Datei", "&Beenden", "&Sprache",
       "&Deutsch", "&Hilfe", "window_german.png"},
      {"Update.Eng", "Device", "Serial number:", "Please wait ...", "&File", "E&xit", "&Language",
       "&German", "&Help", "window_english.png"},
  };
  for (int language = 0; language < 2; ++language) {
    const Expected& e = languages[language];
    SCOPED_TRACE(e.file);
    // Both files are copied again on every pass, so the second window reads the demo files and not
    // what the first pass may have left.
    for (const char* name : {"Update.Deu", "Update.Eng"})
      fs::copy_file(kDemo / name, folder_ / name, fs::copy_options::overwrite_existing);
    SetLanguage(language);

    // The window lives for one pass only, so each language gets a fresh form that translates on
    // start.
    RunningWindow w(folder_);
    ASSERT_TRUE(w.started);
    EXPECT_EQ(w.Find<QGroupBox>("UpdateGroupBox").title(), QString::fromUtf8(e.group));
    EXPECT_EQ(w.Find<QLabel>("SerLabel").text(), QString::fromUtf8(e.serial));
    EXPECT_EQ(w.Find<QLabel>("WaitPanel").text(), QString::fromUtf8(e.wait));
    // OK and the window title are the same in both languages.
    EXPECT_EQ(w.Find<QPushButton>("OkBitBtn").text(), "OK");
    EXPECT_EQ(w.Menu("Bearbeiten"), e.fileMenu);
    EXPECT_EQ(w.Menu("UpdateEnd"), e.end);
    EXPECT_EQ(w.Menu("Sprache"), e.language);
    EXPECT_EQ(w.Menu("Deutsch"), e.german);
    EXPECT_EQ(w.Menu("Help"), e.help);
    EXPECT_EQ(w.window.windowTitle(), "Download :");
    // Every key was there: nothing was appended to the file.
    EXPECT_EQ(ReadBytes(folder_ / e.file), ReadBytes(kDemo / e.file));
    // The memo must not report a failed language-file write.
    EXPECT_FALSE(w.Memo().contains("could not be written")) << w.Memo().toStdString();

    // For a person to look at.
    w.window.grab().save(
        QString::fromStdString((fs::path(MU_BIN_DIR).parent_path() / e.screenshot).string()));
  }
}

// Each named QAction of the window needs a "[name]=" key in both demo files; actions without an
// object name are skipped.
TEST_F(TranslateWindow, demoLanguageFiles_haveALineForEveryMenuItem) {
  RunningWindow w(folder_);
  for (const char* file : {"Update.Deu", "Update.Eng"}) {
    const std::string text = ReadBytes(kDemo / file);
    EXPECT_EQ(text.find("\xEF\xBB\xBF"), std::string::npos) << file;  // Windows-1252, no mark
    for (QAction* item : w.window.findChildren<QAction*>()) {
      if (item->objectName().isEmpty()) continue;
      const std::string key = "[" + item->objectName().toStdString() + "]=";
      EXPECT_NE(text.find(key), std::string::npos) << file << " " << key;
    }
  }
}

// ---- files that are missing or cannot be written ----------------------------------------

TEST_F(TranslateWindow, missingLanguageFile_isWrittenAsTemplateOfTheWindow_andTextsStay) {
  // No language file is copied, so the translation on start writes Update.Eng.
  RunningWindow w(folder_);  // English, no Update.Eng
  ASSERT_TRUE(w.started);
  // Each key gets a caption line and a hint line, e.g. pair("SerLabel") gives
  // "[SerLabel]=\r\n[Hint][SerLabel]:=\r\n".
  const auto pair = [](const char* key) {
    return "[" + std::string(key) + "]=\r\n[Hint][" + key + "]:=\r\n";
  };
  // The template starts with the form's own key, then the window controls in this order, then the
  // menu items.
  std::string expected = "[UpdateForm]=\r\n";
  for (const char* key : {"UpdateGroupBox", "NameLabel", "SerLabel", "PCBLabel", "SWLabel",
                          "DLLabel", "WaitPanel", "StopPanel"})
    expected += pair(key);
  // Captionless panel and tool button: their hints only; the device fields
  // and the service switch carry the no-translate tag.
  expected += "[Hint][KeyPanel]:=\r\n[Hint][SpeedButton1]:=\r\n" + pair("OkBitBtn");
  for (const char* key :
       {"Bearbeiten", "TGZ47rProgramming", "DevMultiZ47r", "DevpHZ47r", "DevOxiZ47r", "DevCondZ47r",
        "LabXXX", "UpdateEnd", "Sprache", "Deutsch", "Englisch", "Help", "Readme", "SWVersion"})
    expected += pair(key);
  // Order and CRLF endings must match exactly.
  EXPECT_EQ(ReadBytes(folder_ / "Update.Eng"), expected);
  // The template's values are empty, so the German captions stay on the window.
  EXPECT_EQ(w.Find<QLabel>("SerLabel").text(), "Seriennummer:");
  EXPECT_EQ(w.Menu("Bearbeiten"), "&Datei");
}

TEST_F(TranslateWindow, languageFileThatCannotBeWritten_isLogged_andTheWindowRuns) {
  // A directory where Update.Eng should be makes the write fail.
  fs::create_directory(folder_ / "Update.Eng");
  RunningWindow w(folder_);
  EXPECT_TRUE(w.started);
  // The message names the full path of the file.
  const QString expected = QString::fromStdString(
      "The language file " + (folder_ / "Update.Eng").string() + " could not be written.");
  EXPECT_TRUE(w.Memo().contains(expected)) << w.Memo().toStdString();
  // The window keeps running with its German texts.
  EXPECT_EQ(w.Menu("Bearbeiten"), "&Datei");
}

// ---- which Qt class plays which role ----------------------------------------------------

TEST(QtComponentTree, widgetsMapOntoTheirRolesByExactClass_andAreTranslatedAccordingly) {
  test::GuiApp();
  QDialog dialog;
  dialog.setObjectName("TestDialog");
  dialog.setWindowTitle("Titel");
  // Sets the object name and returns the widget, so building and naming fit in one expression.
  auto named = [&](auto* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
  };
  named(new QCheckBox("c", &dialog), "Check");
  named(new QRadioButton("r", &dialog), "Radio");
  named(new QPushButton("p", &dialog), "Plain");
  // A push button with an icon maps to BitBtn, while a plain one maps to Button.
  named(new QPushButton(dialog.style()->standardIcon(QStyle::SP_DialogOkButton), "g", &dialog),
        "Glyph");
  named(new QToolButton(&dialog), "Tool")->setText("t");
  named(new QLabel("l", &dialog), "Label");
  named(new QLabel("Eins\nZwei", &dialog), "Multi");
  auto* framed = named(new QLabel("s", &dialog), "Static");
  // A label with a sunken panel frame maps to StaticText rather than Label.
  framed->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* group = named(new QGroupBox("g", &dialog), "Group");
  named(new QLabel("inner", group), "Inner");
  auto* pages = named(new QTabWidget(&dialog), "Pages");
  // The pages of a QTabWidget map to TabSheet while the tab widget itself is Other.
  pages->addTab(named(new QWidget, "PageOne"), "eins");
  pages->addTab(named(new QWidget, "PageTwo"), "zwei");
  auto* tabs = named(new QTabBar(&dialog), "Tabs");
  tabs->addTab("a");
  tabs->addTab("b");
  // QCommandLinkButton derives from QPushButton yet maps to Other, because the mapping uses the
  // exact class.
  named(new QCommandLinkButton("derived", &dialog), "Derived");
  named(new QComboBox(&dialog), "Combo");
  auto* line = named(new QFrame(&dialog), "Line");
  line->setFrameShape(QFrame::HLine);
  named(new QFrame(&dialog), "Frame")->setFrameShape(QFrame::StyledPanel);
  named(new QWidget(&dialog), "Container");
  auto* tagged = named(new QLabel("kept", &dialog), "Tagged");
  // The tag keeps the label's text through translation (checked below) while its kind stays Label.
  tagged->setProperty(kTagProperty, -1);
  // An unnamed widget does not appear in kinds, as the expected map shows.
  new QLabel("unnamed", &dialog);

  QtComponentTree tree(dialog);
  std::map<std::string, ComponentKind> kinds;
  tree.ForEachComponent(
      [&](IComponent& c) { kinds[QString::fromStdU16String(c.Name()).toStdString()] = c.Kind(); });
  const std::map<std::string, ComponentKind> expected = {
      {"Check", ComponentKind::CheckBox},   {"Radio", ComponentKind::RadioButton},
      {"Plain", ComponentKind::Button},     {"Glyph", ComponentKind::BitBtn},
      {"Tool", ComponentKind::SpeedButton}, {"Label", ComponentKind::Label},
      {"Multi", ComponentKind::Label},      {"Static", ComponentKind::StaticText},
      {"Group", ComponentKind::GroupBox},   {"Inner", ComponentKind::Label},
      {"Pages", ComponentKind::Other},      {"PageOne", ComponentKind::TabSheet},
      {"PageTwo", ComponentKind::TabSheet}, {"Tabs", ComponentKind::TabControl},
      {"Derived", ComponentKind::Other},    {"Combo", ComponentKind::Other},
      {"Line", ComponentKind::Other},       {"Frame", ComponentKind::Panel},
      {"Container", ComponentKind::Panel},  {"Tagged", ComponentKind::Label},
  };
  EXPECT_EQ(kinds, expected);

  const fs::path file = fs::temp_directory_path() /
                        ("qt_tree_" + std::to_string(::getpid()) + ".lng");
  // The dialog's object name keys its title; the Tabs value splits at each doubled backslash into
  // three tab texts, one more than the bar has.
  std::string lines = "[TestDialog]=Title\r\n[Tabs]=One\\\\Two\\\\Three\r\n";
  // Every other expected name gets "X" plus its name; Multi is left out so that the translation
  // has to append it.
  for (const auto& [name, kind] : expected)
    if (name != "Multi" && name != "Tabs") lines += "[" + name + "]=X" + name + "\r\n";
  WriteBytes(file, lines);
  TLanguage lang;
  lang.SetDialogfile(file);
  // Saved is returned because the missing Multi key was written to the file.
  EXPECT_EQ(lang.TranslateDialog(tree), LanguageSaveResult::Saved);  // "Multi" was missing
  const std::string written = ReadBytes(file);
  fs::remove(file);

  EXPECT_EQ(dialog.windowTitle(), "Title");
  EXPECT_EQ(dialog.findChild<QCheckBox*>("Check")->text(), "XCheck");
  EXPECT_EQ(dialog.findChild<QToolButton*>("Tool")->text(), "XTool");
  EXPECT_EQ(dialog.findChild<QLabel*>("Static")->text(), "XStatic");
  EXPECT_EQ(group->title(), "XGroup");
  EXPECT_EQ(dialog.findChild<QLabel*>("Inner")->text(), "XInner");
  // A tab sheet's translation becomes its tab text in the tab widget.
  EXPECT_EQ(pages->tabText(1), "XPageTwo");
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(2), "Three");
  // Derived has a line in the file but, as Other, is not translated.
  EXPECT_EQ(dialog.findChild<QCommandLinkButton*>("Derived")->text(), "derived");
  EXPECT_EQ(tagged->text(), "kept");
  // A caption's line break is recorded as two backslashes.
  EXPECT_TRUE(written.ends_with("[Multi]Eins\\\\Zwei:=\r\n")) << written;
}

TEST(QtComponentTree, settingsDialog_isTranslatedFromAFile_andItsBoxesAreLeftAlone) {
  test::GuiApp();
  // German (0) with ports 0 and 2.
  TV24_Dialog dialog(nullptr, 0, {0, 2});
  QtComponentTree tree(dialog);
  EXPECT_EQ(tree.KindOf(*dialog.findChild<QWidget*>("V24AdjustPanel")), ComponentKind::Panel);
  EXPECT_EQ(tree.KindOf(*dialog.findChild<QWidget*>("V24_Adjust_okay")), ComponentKind::BitBtn);
  // The combo box is Other, so its items stay German even though the file has "[keine]=none".
  EXPECT_EQ(tree.KindOf(*dialog.findChild<QWidget*>("Paritaet_Box")), ComponentKind::Other);

  const fs::path file = fs::temp_directory_path() / ("v24_" + std::to_string(::getpid()) + ".Eng");
  WriteBytes(file,
             "[V24_Dialog]=Settings\r\n[Label_Paritaet]=Parity\r\n"
             "[V24_Adjust_cancel]=Cancel\r\n[keine]=none\r\n");
  TLanguage lang;
  lang.SetDialogfile(file);
  // The save result is not checked here.
  lang.TranslateDialog(tree);
  fs::remove(file);
  EXPECT_EQ(dialog.windowTitle(), "Settings");
  EXPECT_EQ(dialog.findChild<QLabel*>("Label_Paritaet")->text(), "Parity");
  EXPECT_EQ(dialog.findChild<QPushButton*>("V24_Adjust_cancel")->text(), "Cancel");
  EXPECT_EQ(dialog.findChild<QComboBox*>("Paritaet_Box")->itemText(0), "keine");
}

}  // namespace
}  // namespace mu
