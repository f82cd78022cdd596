#pragma once

#include "app/CommandLine.h"

namespace mu {

// Runs one update on the console; returns the exit status.
int RunCli(int& argc, char** argv, const CommandLine& commandLine);

// Exit status of an outcome.
int ExitStatusOf(UpdateOutcome outcome);

}  // namespace mu
