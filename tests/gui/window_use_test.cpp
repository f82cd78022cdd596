// The window as people use it: keys typed where the focus is, the title and
// the boxes' captions, status panels that show their whole text, the
// questions' buttons in the window's language, the language switch's files,
// the wait while the meter restarts, a missing outside program, and a start
// without a display.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <functional>

#include "app/UpdateForm.h"
#include "e2e/E2e.h"
#include "e2e/Meter.h"
#include "e2e/Process.h"
#include "fakes/ProgramFolder.h"
#include "gui/GuiApp.h"
#include "gui/MeterWindow.h"
#include "platform/qt/QtHost.h"
#include "ui/GuiMain.h"
#include "ui/MainWindow.h"

namespace mu {
namespace {

namespace fs = std::filesystem;

// The demo folder sits two levels above the fixtures folder. Tests copy single files from it into
// their own program folder.
const fs::path kDemo = fs::path(MU_FIXTURES).parent_path().parent_path() / "demo";

struct AppFirst {
  // Listed as a base of DemoWindow, so the application object is built before the members host and
  // window.
  AppFirst() { test::GuiApp(); }
};

// Counts the events of one kind that reach an object.
class EventCounter final : public QObject {
 public:
  // As an event filter it only counts the events it sees. Returning false lets every event go on
  // to the target as usual.
  EventCounter(QObject& target, std::initializer_list<QEvent::Type> types) : types_(types) {
    target.installEventFilter(this);
  }
  // Public so the test can set it to zero before each step and read it afterwards.
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (std::find(types_.begin(), types_.end(), event->type()) != types_.end()) ++count;
    return false;
  }

 private:
  std::vector<QEvent::Type> types_;
};

// What a real box showed; it is answered with `answer` as soon as it is up.
struct BoxSeen {
  QString title;
  QStringList buttons;
};

// Installed on the whole application, it sees the Show event of every QMessageBox, including modal
// ones whose exec would otherwise block the test.
class BoxAnswerer final : public QObject {
 public:
  explicit BoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer) {
    qApp->installEventFilter(this);
  }
  // Removes the application-wide filter so boxes in later tests are not answered by it.
  ~BoxAnswerer() override { qApp->removeEventFilter(this); }
  std::vector<BoxSeen> seen;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box == nullptr || event->type() != QEvent::Show) return false;
    BoxSeen s{box->windowTitle(), {}};
    for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
    // Sorted so the comparison does not depend on how the box orders its buttons.
    s.buttons.sort();
    seen.push_back(s);
    // Queued so the click runs from the box's own event loop after the Show event, instead of
    // inside the filter while the box is still being shown.
    QMetaObject::invokeMethod(
        box, [box, answer = answer_] { box->button(answer)->click(); }, Qt::QueuedConnection);
    return false;
  }

 private:
  QMessageBox::StandardButton answer_;
};

// The window on a copy of the demo folder, without serial ports.
struct DemoWindow : ::testing::Test, AppFirst {
  test::ProgramFolder folder;
  QtHost host;
  MainWindow window;
  // Built only in Start, once the options point at this test's folder.
  std::unique_ptr<TUpdateForm> form;

  void Start() {
    UpdateFormOptions options;
    options.Folder = folder.Path();
    // An engaged but empty port list, so the form gets no serial ports.
    options.Ports.emplace();
    options.DelayDivisor = 10;
    form = std::make_unique<TUpdateForm>(host, window, options);
    window.Attach(form.get());
    ASSERT_TRUE(form->Start());
    window.show();
  }
  // copy_file throws if the target already exists, so each name may be copied only once per test.
  void CopyDemo(std::initializer_list<const char*> names) {
    for (const char* name : names) fs::copy_file(kDemo / name, folder / name);
  }
  // The panels are named Panel0 to Panel4; a missing one would be dereferenced as a null pointer.
  QLabel& Panel(int i) { return *window.findChild<QLabel*>(QStringLiteral("Panel%1").arg(i)); }
  QString Memo() { return window.findChild<QPlainTextEdit*>("UpdateMemo")->toPlainText(); }
};

// ---- hidden keys ---------------------------------------------------------------------------

TEST_F(DemoWindow, hiddenKeys_actOnce_whateverHasTheFocus) {
  CopyDemo({"Update.ini", "ProgDevice.ini", "Update.Deu", "Update.Eng"});
  Start();
  window.activateWindow();
  // focusWidget is only set inside the active window, so the window must be active before focus is
  // given below.
  QApplication::setActiveWindow(&window);
  ASSERT_EQ(QApplication::activeWindow(), &window);

  auto* info = window.findChild<QLabel*>("InfoStaticText");
  // Each FormKeyUp shows or hides the service switch once.
  EventCounter shownOrHidden(*info, {QEvent::Show, QEvent::Hide});
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    std::function<bool()> on;
  };
  // Each check returns true once its key has turned its switch on: Ctrl+F4 sets DebugMode, and
  // Ctrl+Alt+F6 clears VersionCheck.
  const Key keys[] = {
      {Qt::Key_F4, Qt::ControlModifier, [&] { return form->DebugMode(); }},
      {Qt::Key_F6, Qt::ControlModifier | Qt::AltModifier,
       [&] { return !form->Run().Identity.VersionCheck; }},
  };
  // A button, the text memo, and "" for the window itself with no component.
  for (const char* focus : {"OkBitBtn", "UpdateMemo", ""}) {
    SCOPED_TRACE(focus);
    if (*focus != '\0') {
      window.findChild<QWidget*>(focus)->setFocus();
    } else {
      window.setFocus();  // the window itself, no component
    }
    // If setFocus left no focus widget, the event goes to the window itself.
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                             : &window;
    for (const Key& k : keys) {
      // Two releases per key turn the switch on and off again. A key handled both by the focused
      // child and by the window would make the count 2.
      for (bool expected : {true, false}) {
        shownOrHidden.count = 0;
        // Only a release is sent, with no press, because the form acts on key up.
        QKeyEvent release(QEvent::KeyRelease, k.key, k.mods);
        QApplication::sendEvent(target, &release);
        EXPECT_EQ(shownOrHidden.count, 1);
        EXPECT_EQ(k.on(), expected);
      }
    }
  }
}

// ---- title and box captions -----------------------------------------------------------------

TEST_F(DemoWindow, progress_isInTheTitle_andNeverInABoxCaption) {
  CopyDemo({"Update.ini", "ProgDevice.ini", "Update.Deu", "Update.Eng"});
  Start();
  // Before any progress the title is the caption alone.
  EXPECT_EQ(window.windowTitle(), "Download :");
  form->ShowProgress("", 45);
  // 45 is shown with one decimal in a fixed width; -1000 stands for a finished run.
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Update [ 45.0 %] \u2014 Download :"));
  form->ShowProgress("", -1000);
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Update [beendet] \u2014 Download :"));
  // The progress is kept in this window's title, not in the display name that the application's
  // other windows share.
  EXPECT_FALSE(QGuiApplication::applicationDisplayName().contains("Update"));

  BoxAnswerer answerer(QMessageBox::Ok);
  for (const char* caption : {"Info", "Fehler"})
    window.MessageBox("Text", caption, MsgIcon::Information, MsgButtons::Ok);
  // Both modal boxes were shown and answered, one after the other.
  ASSERT_EQ(answerer.seen.size(), 2u);
  EXPECT_EQ(answerer.seen[0].title, "Info");
  EXPECT_EQ(answerer.seen[1].title, "Fehler");

  // A caption set by the translation keeps the progress in front of it.
  window.setWindowTitle("Herunterladen");
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Update [beendet] \u2014 Herunterladen"));
  // -1 drops the progress part entirely and leaves "Update — caption".
  form->ShowProgress("", -1);
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Update \u2014 Herunterladen"));
}

TEST_F(DemoWindow, questions_answerInTheWindowsLanguage) {
  CopyDemo({"Update.ini", "ProgDevice.ini", "Update.Deu", "Update.Eng"});
  Start();
  struct Case {
    int language;
    QStringList buttons;
    QMessageBox::StandardButton answer;
    MsgResult result;
  };
  const Case cases[] = {
      {0, {"Ja", "Nein"}, QMessageBox::Yes, MsgResult::Yes},
      {1, {"No", "Yes"}, QMessageBox::No, MsgResult::No},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Language 0 gives German buttons and 1 English ones.
    form->LanguageClick(c.language);
    // Created after the switch, so seen holds only the question's box.
    BoxAnswerer answerer(c.answer);
    // The button the answerer clicks comes back as the matching MsgResult.
    EXPECT_EQ(window.MessageBox("Frage?", "Info", MsgIcon::Question, MsgButtons::YesNo), c.result);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].buttons, c.buttons);
  }
}

// ---- status panels ---------------------------------------------------------------------------

// The status bar's layout follows its panels, and the window's follows the
// status bar's, each in its own pass over the posted layout requests.
void SettleLayout() {
  // Passing nullptr delivers the posted layout requests of every object. A pass can post new
  // requests for a parent, which the next pass then handles.
  for (int pass = 0; pass < 3; ++pass)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

TEST_F(DemoWindow, statusPanels_showTheirWholeText_inBothLanguages_andKeepTheirDesignedWidths) {
  CopyDemo({"Update.ini", "ProgDevice.ini", "Update.Deu", "Update.Eng"});
  Start();
  // The designed widths in pixels of panels 0 to 4, from left to right.
  const int designed[5] = {200, 50, 50, 120, 80};
  for (int language : {0, 1}) {
    SCOPED_TRACE(language);
    form->LanguageClick(language);
    // The widest texts the program writes into each panel.
    window.SetStatusPanel(0, "[Com3] [4] [7] [10] [11] [12]");
    window.SetStatusPanel(1, "Com10");
    window.SetStatusPanel(2, "BL-Baud");
    window.SetStatusPanel(3, "Version 12.345");
    // Panel 4 is written by ShowProgress. -1000 with no text and 100 with "Loader-Start" give its
    // two widest forms.
    for (double percent : {-1000.0, 100.0}) {
      form->ShowProgress(percent < 0 ? "" : "Loader-Start", percent);
      SettleLayout();
      for (int i = 0; i < 5; ++i) {
        QLabel& panel = Panel(i);
        const QFontMetrics metrics(panel.font());
        // A framed label indents its text by half an "x".
        const int needed = metrics.horizontalAdvance(panel.text()) +
                           metrics.horizontalAdvance('x') / 2;
        EXPECT_LE(needed, panel.contentsRect().width()) << i << " " << panel.text().toStdString();
        // A panel may grow for its text but never shrinks below its designed width.
        EXPECT_GE(panel.width(), designed[i]) << i;
        // ... and all of the panel inside the window.
        EXPECT_LE(panel.mapTo(&window, QPoint(panel.width(), 0)).x(), window.width()) << i;
      }
    }
    // One screenshot per language, saved next to the build folder for looking at by hand.
    window.grab().save(QString::fromStdString(std::string(MU_BIN_DIR) + "/../statusbar_" +
                                              (language == 1 ? "english" : "german") + ".png"));
  }
  // Short texts: every panel at its designed width again.
  for (int i = 0; i < 4; ++i) window.SetStatusPanel(i, "");
  form->ShowProgress("", -1);
  SettleLayout();
  // Panels grow back down as well: with short texts each is exactly its designed width again.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Panel(i).width(), designed[i]) << i;
}

// ---- the language switch's files -------------------------------------------------------------

TEST_F(DemoWindow,
       languageSwitch_withoutEnglishFile_writesItsTemplateOnce_andUpdateIniThroughItsLink) {
  // Neither Update.ini nor Update.Eng is copied; Update.ini is set up below as a link instead.
  CopyDemo({"ProgDevice.ini", "Update.Deu"});
  // Update.ini lives elsewhere, behind a link, readable by the group only.
  fs::create_directory(folder / "shared");
  fs::copy_file(kDemo / "Update.ini", folder / "shared" / "Update.ini");
  // Owner can read and write, group can only read, others get nothing.
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(folder / "shared" / "Update.ini", mode);
  // The link target is relative and is resolved from the program folder.
  fs::create_symlink("shared/Update.ini", folder / "Update.ini");
  Start();
  // Read before any switch so it can be compared after all the switching.
  const std::string german = test::ReadAll(folder / "Update.Deu");

  window.MenuItem("Englisch")->trigger();
  const std::string english = test::ReadAll(folder / "Update.Eng");
  // With no English file present, a template is written whose section lines have empty values and
  // CRLF ends.
  EXPECT_TRUE(english.starts_with("[UpdateForm]=\r\n[UpdateGroupBox]=\r\n")) << english;
  EXPECT_EQ(english.find("&Datei"), std::string::npos) << "no German caption as an English one";
  EXPECT_EQ(window.MenuItem("UpdateEnd")->text(), "&Beenden");  // nothing English to show

  // Two more rounds of switching must leave both language files exactly as they were.
  for (int round = 0; round < 2; ++round) {
    window.MenuItem("Deutsch")->trigger();
    window.MenuItem("Englisch")->trigger();
  }
  EXPECT_EQ(test::ReadAll(folder / "Update.Eng"), english);
  EXPECT_EQ(test::ReadAll(folder / "Update.Deu"), german);

  // Saving the language wrote through the link, not over it, and kept the target file's
  // permissions.
  EXPECT_TRUE(fs::is_symlink(folder / "Update.ini"));
  EXPECT_EQ(test::ReadAll(folder / "shared" / "Update.ini").substr(0, 12), "Language=1\r\n");
  EXPECT_EQ(fs::status(folder / "shared" / "Update.ini").permissions() & fs::perms::all, mode);
}

// ---- a menu download whose outside program is missing ---------------------------------------

TEST_F(DemoWindow, menuDownload_withoutItsOutsideProgram_keepsTheReasonUnderTheAbortText) {
  CopyDemo({"Update.ini", "Update.Deu", "Update.Eng"});
  // ProgDevice.ini is not copied but read from the demo and changed. The assert fails if the demo
  // file no longer holds the exact text that is replaced.
  std::string ini = test::ReadAll(kDemo / "ProgDevice.ini");
  const std::string key = "ProgDefFile=\r\nProzTyp=149\r\n\r\nStarttextD";
  ASSERT_NE(ini.find(key), std::string::npos);
  // Gives the device an empty ProgDefFile a program file, which is written next.
  ini.replace(ini.find(key), key.size(), "ProgDefFile=pHZ47r.txt\r\nProzTyp=149\r\n\r\nStarttextD");
  folder.Write("ProgDevice.ini", ini);
  folder.Write("pHZ47r.txt",
               "@C000\n31 40 00 31 B0 12 08 C0 FF 3F 03 43 30 41\n@FF00\n"
               "31 2E 31 30 00\n@FFE0\n"
               "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\n"
               "FF FF FF FF FF FF FF FF FF FF FF FF 00 C0 00 C0\nq\n");
  // Every question is answered Yes at once, so no box blocks the download.
  window.SetMessageBoxHook([](std::string_view, std::string_view) { return MsgResult::Yes; });
  Start();

  const QString abortText = QString::fromStdString(form->ProgDevice().AbbruchtextD).left(20);
  // The program's path and why it did not start (the system's words).
  const QString reason = QString::fromStdString((folder / "ZEZIdoz_8O1.exe").string() +
                                                " konnte nicht gestartet werden: ");
  // A second attempt must report the same way as the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    form->TGZ47rProgrammingClick(1);
    const QString memo = Memo();
    ASSERT_TRUE(memo.contains(abortText)) << memo.toStdString();
    // indexOf gives -1 for a missing reason, which also fails this check.
    EXPECT_GT(memo.indexOf(reason), memo.indexOf(abortText)) << memo.toStdString();
  }
}

// ---- the wait while the meter restarts into its loader -------------------------------------

TEST(LoaderRestart, waitBarRunsOverTheRestart_andPanel4SaysWhatIsAwaited) {
  test::GuiApp();
  test::TempDir dir;
  const fs::path prog = dir / "prog";
  test::CopyFolder(test::Fixture("classic"), prog);
  test::Meter meter(dir, "com1", test::ClassicWindowMeter());
  test::MeterWindow w(prog, meter.Link(), 10, MsgResult::Ok);
  ASSERT_TRUE(w.Start());
  MainWindow& window = w.window;
  TUpdateForm& form = w.form;

  auto* bar = window.findChild<QProgressBar*>("WaitProgressBar");
  auto* panel4 = window.findChild<QLabel*>("Panel4");
  std::vector<int> steps;
  QStringList texts;
  QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
    // Only values from the restart wait are recorded, the one whose bar has a maximum of 16.
    if (bar->maximum() != 16) return;  // 8 s in steps of 500 ms
    steps.push_back(value);
    texts << panel4->text();
  });
  form.OkBitBtnClick();
  // Runs the event loop until the update reports an outcome, for at most 40 s.
  test::RunUntil([&] { return form.Outcome() != UpdateOutcome::None; }, std::chrono::seconds(40));
  // From 0 (where the bar stood) a step each 500 ms, with the panel's text.
  std::vector<int> expected(15);
  // Steps 1 to 15: the bar starts at 0 and never records 16.
  for (int i = 0; i < 15; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(steps, expected);
  for (const QString& text : texts)
    EXPECT_TRUE(text.startsWith("Loader-Start")) << text.toStdString();
  // After the run, panel 4 holds the text of a finished update.
  EXPECT_EQ(panel4->text(), "Update [beendet]");
  EXPECT_EQ(form.Outcome(), UpdateOutcome::Completed);
}

// ---- no display ------------------------------------------------------------------------------

TEST(NoDisplay, displayAvailable_followsTheChosenPlatformAndItsServer) {
  struct Case {
    const char* platform;
    const char* x11;
    const char* wayland;
    bool available;
  };
  // nullptr means the variable is unset and "" means set but empty. xcb needs DISPLAY and wayland
  // needs WAYLAND_DISPLAY; with no platform either server will do. Text after ':' is ignored, any
  // platform in a ';' list can succeed, and offscreen and minimal need no server.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},    {nullptr, ":0", nullptr, true},
      {nullptr, nullptr, "wayland-0", true}, {"", "", "", false},
      {"xcb", nullptr, "wayland-0", false},  {"xcb:nograb", ":1", nullptr, true},
      {"wayland", ":0", nullptr, false},     {"wayland-egl", nullptr, "w", true},
      {"wayland;xcb", ":0", nullptr, true},  {"offscreen", nullptr, nullptr, true},
      {"minimal", nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    // The lookup DisplayAvailable uses instead of the real environment, so each result depends
    // only on the case.
    const auto env = [&c](const char* name) -> const char* {
      const std::string_view n(name);
      if (n == "QT_QPA_PLATFORM") return c.platform;
      if (n == "DISPLAY") return c.x11;
      if (n == "WAYLAND_DISPLAY") return c.wayland;
      return nullptr;
    };
    EXPECT_EQ(DisplayAvailable(env), c.available)
        << (c.platform ? c.platform : "-") << " " << (c.x11 ? c.x11 : "-") << " "
        << (c.wayland ? c.wayland : "-");
  }
}

TEST(NoDisplay, windowWithoutDisplay_saysSoInOneLine_namingTheConsole_status64) {
  test::TempDir dir;
  // Starts the real program with empty display variables and without --cli, so it must find out on
  // its own that there is no display.
  test::Process p(
      {test::MeterUpdate(), "--folder", dir.Path().string()},
      {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"WAYLAND_SOCKET", ""}, {"QT_QPA_PLATFORM", ""}});
  // Exit status 64 within 20 s.
  EXPECT_EQ(p.Wait(std::chrono::seconds(20)), 64);
  // Exactly one line on stderr, naming the missing display and the --cli option, and nothing on
  // stdout.
  EXPECT_EQ(test::Count(p.Err(), "\n"), 1) << p.Err();
  EXPECT_NE(p.Err().find("no display"), std::string::npos) << p.Err();
  EXPECT_NE(p.Err().find("--cli"), std::string::npos) << p.Err();
  EXPECT_EQ(p.Out(), "");
}

}  // namespace
}  // namespace mu
