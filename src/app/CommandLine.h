// The program's command line, shared by the window and the console.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/UpdateForm.h"

namespace mu {

struct CommandLine {
  bool Cli = false;
  bool Help = false;
  bool ListPorts = false;         // --list-ports: print the port map and end
  bool Version = false;           // --version: print the version and end
  bool FolderGiven = false;       // --folder was given (else the folder is looked for)
  std::filesystem::path LogFile;  // --log: a record of the run for service; empty: none
  std::optional<bool> Answer;     // --yes / --no
  // --force: write the version the meter already holds; --yes alone leaves
  // an up-to-date meter as it is.
  bool Force = false;
  int Retries = 0;
  UpdateFormOptions Form;
};

// Exit status for bad usage (sysexits' EX_USAGE).
inline constexpr int kExitUsage = 64;

// nullopt with `error` set when the arguments are not understood.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string& error);
const char* UsageText();
// "meterupdate 0.1.0": what --version prints and the run log begins with.
const char* VersionText();

}  // namespace mu
