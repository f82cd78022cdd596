// One QApplication for the whole gui test executable, created before the
// first test and destroyed after the last (not at exit, where Qt's own
// globals are already gone).
#include "gui/GuiApp.h"

#include <gtest/gtest.h>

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

}  // namespace mu::test
