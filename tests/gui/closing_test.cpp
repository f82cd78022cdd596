// The window closed while a boot-loader run holds the meter's line: the run
// ends first (the driver restores the port), then the window closes; nothing
// is used after it is gone (the test build runs under AddressSanitizer).
#include <gtest/gtest.h>

#include <QMenuBar>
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

TEST(ClosingWindow, duringALoaderRun_endsTheRunFirst_thenClosesTheWindow) {
  test::GuiApp();
  test::TempDir dir;
  const fs::path prog = dir / "prog";
  test::CopyFolder(test::Fixture("classic"), prog);
  // A slow loader, so that the close comes while it erases and writes.
  test::Meter meter(dir, "com1", test::ClassicWindowMeter("delay-ms = 40\n"));
  test::MeterWindow w(prog, meter.Link(), 10, MsgResult::Ok);
  ASSERT_TRUE(w.Start());
  MainWindow& window = w.window;
  TUpdateForm& form = w.form;
  const std::vector<std::string>& boxes = w.boxes;
  form.OkBitBtnClick();

  // The close arrives as a click does: inside the driver's loop.
  const fs::path log = dir / "com1.log";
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

}  // namespace
}  // namespace mu
