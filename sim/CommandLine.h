// metersim's command line:
//
//   metersim --pty LINK [--profile FILE] [--flash-out FILE] [--files-out DIR]
//            [--log FILE] [--wire-speed] [--fault FAULT]...
//
// Options take their value as the next argument or after "=".
#pragma once

#include <string>
#include <vector>

#include "Faults.h"

namespace metersim {

struct CommandLine {
  std::string Link;
  std::string ProfilePath;  // empty: the built-in default meter
  std::string FlashOut;
  std::string FilesOut;
  std::string LogPath;
  bool WireSpeed = false;
  std::vector<FaultSpec> Faults;
  bool Help = false;
};

struct CommandLineResult {
  CommandLine Value;
  std::string Error;  // empty when the line was good
};

// `args` without the program name.
CommandLineResult ParseCommandLine(const std::vector<std::string>& args);

extern const char* const kUsage;

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitSetupFailed = 1;  // the pseudo-terminal, the link or the log could not be made
constexpr int kExitUsage = 64;

}  // namespace metersim
