// One QApplication for the whole gui test executable, created before the
// first test and destroyed after the last (not at exit, where Qt's own
// globals are already gone).
#include "gui/GuiApp.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace mu::test {

namespace {

std::unique_ptr<QApplication>& Instance() {
  static std::unique_ptr<QApplication> app;
  return app;
}

class QtAppEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { GuiApp(); }
  void TearDown() override { Instance().reset(); }
};

[[maybe_unused]] auto* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);  // gtest owns it

}  // namespace

QApplication& GuiApp() {
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  if (!Instance()) Instance() = std::make_unique<QApplication>(argc, argv);
  return *Instance();
}

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(50);
  QTimer::singleShot(static_cast<int>(limit.count()), &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

}  // namespace mu::test
