#pragma once

#include <functional>

#include "app/CommandLine.h"

namespace mu {

// Opens the window on the program folder and runs until it closes. Without
// a display it says so in one line (naming --cli) and returns kExitUsage.
int RunGui(int& argc, char** argv, const CommandLine& commandLine);

// Whether Qt will find a display for the window, judged from the
// environment (`env` looks a variable up; null when unset).
bool DisplayAvailable(const std::function<const char*(const char*)>& env);

}  // namespace mu
