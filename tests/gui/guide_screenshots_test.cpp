// The user guide's screenshots: the window on the demo folder before OK and
// after a completed update of the virtual meter, in German and English.
// MU_WRITE_SCREENSHOTS=DIR writes them there (doc/screenshots for the guide);
// otherwise into a temporary folder. The test fails when a screenshot cannot
// be made, never because pixels differ.
#include <gtest/gtest.h>

#include <QPixmap>

#include "app/UpdateForm.h"
#include "e2e/E2e.h"
#include "e2e/Meter.h"
#include "gui/GuiApp.h"
#include "gui/MeterWindow.h"

namespace mu {
namespace {

namespace fs = std::filesystem;

const fs::path kDemo = fs::path(MU_FIXTURES).parent_path().parent_path() / "demo";

class GuideScreenshots : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { test::GuiApp(); }

  fs::path Target() const {
    const char* dir = std::getenv("MU_WRITE_SCREENSHOTS");
    return dir && *dir ? fs::path(dir) : scratch.Path();
  }
  void Save(QWidget& widget, const std::string& name) {
    QCoreApplication::processEvents();
    const QPixmap shot = widget.grab();
    ASSERT_FALSE(shot.isNull()) << name;
    const fs::path file = Target() / (name + "-" + GetParam() + ".png");
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG")) << file;
  }

  test::TempDir scratch;
};

TEST_P(GuideScreenshots, windowBeforeOk_andAfterACompletedUpdate) {
  const bool english = std::string(GetParam()) == "en";
  test::TempDir dir;
  const fs::path folder = dir / "demo";
  for (const char* name :
       {"Update.ini", "ProgDevice.ini", "Update.Deu", "Update.Eng", "MultiZ47r.txt", "pHZ47r.txt"})
    test::WriteAll(folder / name, test::ReadAll(kDemo / name));
  if (english) test::Edit(folder / "Update.ini", "Language=0", "Language=1");
  // The demo's meter, its firmware image found where the demo keeps it.
  std::string profile = test::ReadAll(kDemo / "meter.profile");
  const std::string image = "meter/MultiZ47r-1.00.txt";
  profile.replace(profile.find(image), image.size(), (kDemo / image).string());
  test::Meter meter(dir, "com1", profile);

  // A real meter's waits and time-outs (divisor 1): a loaded machine (CI runs
  // two tests at a time) misses shortened ones, and the guide must show a
  // completed update.
  test::MeterWindow w(folder, meter.Link(), 1, MsgResult::Yes);
  ASSERT_TRUE(w.Start());
  MainWindow& window = w.window;
  TUpdateForm& form = w.form;
  Save(window, "window-start");

  form.OkBitBtnClick();
  test::RunUntil([&] { return form.Outcome() != UpdateOutcome::None; }, std::chrono::seconds(120));
  ASSERT_EQ(form.Outcome(), UpdateOutcome::Completed) << "the guide shows a completed update";
  Save(window, "window-done");
  window.close();
}

INSTANTIATE_TEST_SUITE_P(Languages, GuideScreenshots, ::testing::Values("de", "en"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace mu
