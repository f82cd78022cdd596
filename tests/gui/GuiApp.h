#pragma once

#include <QApplication>

namespace mu::test {

// The test executable's application (created on first use).
QApplication& GuiApp();

}  // namespace mu::test
