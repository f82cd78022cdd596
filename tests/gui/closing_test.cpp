// The window closed, or Escape pressed, while a boot-loader run holds the
// meter's line: the run ends first (the driver restores the port), then the
// window closes (or stays, after Escape); nothing is used after it is gone
// (the test build runs under AddressSanitizer).
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTimer>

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
};

TEST_F(LoaderRun, closeDuringTheRun_endsTheRunFirst_thenClosesTheWindow) {
  ASSERT_TRUE(w.Start());
  MainWindow& window = w.window;
  TUpdateForm& form = w.form;
  const std::vector<std::string>& boxes = w.boxes;
  form.OkBitBtnClick();

  // The close arrives as a click does: inside the driver's loop.
  bool closed = false, runWasActive = false, stayedOpen = false, menusLocked = false;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (closed || !LogHas(log, "erase")) return;
    closed = true;
    runWasActive = form.RunActive();
    // No menu box may open a loop of its own under the driver; File/Exit
    // stays, as the guide promises.
    menusLocked = !window.MenuItem("Help")->isEnabled() &&
                  !window.MenuItem("TGZ47rProgramming")->isEnabled() &&
                  window.MenuItem("UpdateEnd")->isEnabled();
    window.close();
    stayedOpen = window.isVisible();
  });
  closer.start(50);
  EXPECT_TRUE(
      test::RunUntil([&] { return closed && !window.isVisible(); }, std::chrono::seconds(40)));
  ASSERT_TRUE(closed) << "the loader run began";
  EXPECT_TRUE(runWasActive);
  EXPECT_TRUE(menusLocked);
  EXPECT_TRUE(stayedOpen) << "the run ends before the window goes";
  EXPECT_FALSE(form.RunActive());
  EXPECT_EQ(form.Outcome(), UpdateOutcome::Aborted);
  EXPECT_TRUE(boxes.empty()) << "a closing window asks nothing: " << boxes.front();
  // The loader heard nothing after the run ended; the meter still answers.
  EXPECT_FALSE(LogHas(log, "load-pc")) << "the unfinished firmware was not started";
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
