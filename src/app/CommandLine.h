// The program's command line, shared by the window and the console.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/UpdateForm.h"

namespace mu {

struct CommandLine {
  bool Cli = false;
  bool Help = false;
  bool ListPorts = false;               // --list-ports: print the port map and end
  std::optional<bool> Answer;          // --yes / --no
  int Retries = 0;
  UpdateFormOptions Form;
};

// Exit status for bad usage (sysexits' EX_USAGE).
inline constexpr int kExitUsage = 64;

// nullopt with `error` set when the arguments are not understood.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string& error);
const char* UsageText();

}  // namespace mu
