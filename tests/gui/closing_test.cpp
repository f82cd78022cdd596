// The window closed, or Escape pressed, while a boot-loader run holds the
// meter's line: a close while flash is written asks first; when the program
// ends the run ends first (the driver restores the port), then the window
// closes (or stays, after Escape); nothing is used after it is gone (the test
// build runs under AddressSanitizer).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "app/Texts.h"
#include "app/UpdateForm.h"
#include "e2e/E2e.h"
#include "e2e/Meter.h"
#include "gui/GuiApp.h"
#include "gui/MeterWindow.h"

namespace mu {
namespace {

namespace fs = std::filesystem;

bool LogHas(const fs::path& log, const std::string& part) {
  return test::ReadAll(log).find(part) != std::string::npos;
}

// Takes every real box's default button as soon as it is up; of the quit
// question it counts the showings and notes the default's text.
class BoxDefaults final : public QObject {
 public:
  BoxDefaults() { qApp->installEventFilter(this); }
  ~BoxDefaults() override { qApp->removeEventFilter(this); }
  int questions = 0;
  QStringList defaults;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box == nullptr || event->type() != QEvent::Show) return false;
    if (box->text() == QString::fromLatin1(texts::kQuitDuringFlash[0].data(),
                                           static_cast<qsizetype>(texts::kQuitDuringFlash[0].size()))) {
      ++questions;
      defaults << (box->defaultButton() ? box->defaultButton()->text() : QString());
    }
    QMetaObject::invokeMethod(
        box,
        [box] {
          QAbstractButton* chosen = box->defaultButton();
          (chosen != nullptr ? chosen : box->buttons().front())->click();
        },
        Qt::QueuedConnection);
    return false;
  }
};

// A window updating a classic meter whose loader is slow, so that a close
// or a key comes while it erases and writes; `log` is the meter's.
struct LoaderRun : ::testing::Test {
  LoaderRun() { test::GuiApp(); }
  test::TempDir dir;
  fs::path prog = Folder(dir);
  test::Meter meter{dir, "com1", test::ClassicWindowMeter("delay-ms = 40\n")};
  test::MeterWindow w{prog, meter.Link(), 10, MsgResult::Ok};
  fs::path log = dir / "com1.log";

  static fs::path Folder(const test::TempDir& dir) {
    test::CopyFolder(test::Fixture("classic"), dir / "prog");
    return dir / "prog";
  }
  static bool IsQuitQuestion(std::string_view text) {
    return text == texts::kQuitDuringFlash[0];
  }
  // The question whether to quit mid-flash gets `answer`, every other box OK.
  void AnswerQuitQuestion(MsgResult answer) {
    w.window.SetMessageBoxHook([this, answer](std::string_view text, std::string_view) {
      w.boxes.emplace_back(text);
      return IsQuitQuestion(text) ? answer : MsgResult::Ok;
    });
  }

  // What the window and the form were like when the close came.
  struct AtClose {
    bool closed = false;
    bool runWasActive = false;
    bool flashing = false;
    bool menusLocked = false;
    bool stayedOpen = false;
  };
  // Starts the update and, once the meter erases, calls `close` as a click
  // does: inside the driver's loop. Runs until `done` holds.
  AtClose CloseWhileErasing(const std::function<void()>& close,
                            const std::function<bool()>& done) {
    MainWindow& window = w.window;
    AtClose at;
    w.form.OkBitBtnClick();
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (at.closed || !LogHas(log, "erase")) return;
      at.closed = true;
      at.runWasActive = w.form.RunActive();
      at.flashing = w.form.FlashInProgress();
      // No menu box may open a loop of its own under the driver; File/Exit
      // stays, as the guide promises.
      at.menusLocked = !window.MenuItem("Help")->isEnabled() &&
                       !window.MenuItem("TGZ47rProgramming")->isEnabled() &&
                       window.MenuItem("UpdateEnd")->isEnabled();
      close();
      at.stayedOpen = window.isVisible();
    });
    closer.start(50);
    EXPECT_TRUE(test::RunUntil([&] { return at.closed && done(); }, std::chrono::seconds(40)));
    EXPECT_TRUE(at.closed) << "the loader run began";
    return at;
  }

  // A close that ends the program mid-flash: the run ends first (the driver
  // restores the port), then the window closes; the unfinished firmware is
  // not started.
  void ExpectTheRunEndsThenTheWindowCloses(const AtClose& at) {
    EXPECT_TRUE(at.runWasActive);
    EXPECT_TRUE(at.flashing);
    EXPECT_TRUE(at.menusLocked);
    EXPECT_TRUE(at.stayedOpen) << "the run ends before the window goes";
    EXPECT_FALSE(w.window.isVisible());
    EXPECT_FALSE(w.form.RunActive());
    EXPECT_EQ(w.form.Outcome(), UpdateOutcome::Aborted);
    EXPECT_FALSE(LogHas(log, "load-pc")) << "the unfinished firmware was not started";
  }
};

TEST_F(LoaderRun, closeMidFlash_asksFirst_yesEndsTheRun_thenTheWindowCloses) {
  ASSERT_TRUE(w.Start());
  AnswerQuitQuestion(MsgResult::Yes);
  const AtClose at = CloseWhileErasing([&] { w.window.close(); },
                                       [&] { return !w.window.isVisible(); });
  ExpectTheRunEndsThenTheWindowCloses(at);
  // Asked once; after the answer the closing window asks nothing more.
  EXPECT_EQ(w.boxes, std::vector<std::string>{std::string(texts::kQuitDuringFlash[0])});
}

// A stop signal cannot be answered: it ends the run at once, as a Yes does.
TEST_F(LoaderRun, stopSignalMidFlash_endsWithoutAsking) {
  ASSERT_TRUE(w.Start());
  AnswerQuitQuestion(MsgResult::No);
  const AtClose at = CloseWhileErasing([&] { w.window.CloseWithoutAsking(); },
                                       [&] { return !w.window.isVisible(); });
  ExpectTheRunEndsThenTheWindowCloses(at);
  EXPECT_TRUE(w.boxes.empty()) << w.boxes.front();
}

// File/Exit mid-flash, and the question's own default (No) taken, in a real
// box: the update goes on untouched to its end, and a close after it asks
// nothing.
TEST_F(LoaderRun, exitMidFlash_defaultNo_theUpdateCompletes_thenClosesWithoutAsking) {
  ASSERT_TRUE(w.Start());
  w.window.SetMessageBoxHook(nullptr);
  BoxDefaults defaults;
  const AtClose at = CloseWhileErasing([&] { w.window.MenuItem("UpdateEnd")->trigger(); },
                                       [&] { return w.form.Outcome() != UpdateOutcome::None; });
  EXPECT_TRUE(at.flashing);
  EXPECT_EQ(defaults.questions, 1);
  EXPECT_EQ(defaults.defaults, QStringList{"Nein"});
  EXPECT_EQ(w.form.Outcome(), UpdateOutcome::Completed);
  EXPECT_TRUE(w.window.isVisible());
  EXPECT_TRUE(LogHas(log, "load-pc"));

  w.window.close();
  EXPECT_FALSE(w.window.isVisible());
  EXPECT_EQ(defaults.questions, 1);
}

TEST_F(LoaderRun, closeWhenNoFlashIsWritten_asksNothing) {
  ASSERT_TRUE(w.Start());
  EXPECT_FALSE(w.form.FlashInProgress());
  w.window.close();
  EXPECT_FALSE(w.window.isVisible());
  EXPECT_TRUE(w.boxes.empty());
}

// Escape during the loader run ends the update the way a fault does: the run
// restores the port and says why; the window stays, and OK goes on.
TEST_F(LoaderRun, escapeDuringTheRun_endsTheUpdate_theWindowStays) {
  ASSERT_TRUE(w.Start());
  MainWindow& window = w.window;
  TUpdateForm& form = w.form;
  form.OkBitBtnClick();

  bool pressed = false;
  QTimer presser;
  QObject::connect(&presser, &QTimer::timeout, [&] {
    if (pressed || !LogHas(log, "erase")) return;
    pressed = true;
    QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
  });
  presser.start(50);
  EXPECT_TRUE(test::RunUntil([&] { return pressed && form.Outcome() != UpdateOutcome::None; },
                             std::chrono::seconds(40)));
  EXPECT_EQ(form.Outcome(), UpdateOutcome::Aborted);
  EXPECT_FALSE(form.RunActive());
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(LogHas(log, "load-pc"));
  EXPECT_NE(window.findChild<QPlainTextEdit*>()->toPlainText().indexOf(
                QStringLiteral("vom Benutzer beendet")),
            -1);
}

}  // namespace
}  // namespace mu
