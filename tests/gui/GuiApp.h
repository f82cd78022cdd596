#pragma once

#include <QApplication>
#include <chrono>
#include <functional>

namespace mu::test {

// The test executable's application (created on first use).
QApplication& GuiApp();

// Runs the Qt loop until `done` holds (checked every 50 ms) or `limit` has
// passed; what `done` says then.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace mu::test
