#pragma once

#include "app/CommandLine.h"

namespace mu {

// Opens the window on the program folder and runs until it closes.
int RunGui(int& argc, char** argv, const CommandLine& commandLine);

}  // namespace mu
