#include "CommandLine.h"

namespace metersim {

const char* const kUsage =
    "usage: metersim --pty LINK [--profile FILE] [--flash-out FILE] [--files-out DIR]\n"
    "                [--log FILE] [--wire-speed] [--fault FAULT]...\n"
    "Plays one meter on a pseudo-terminal whose device LINK points to, until SIGINT or SIGTERM.\n"
    "Profile keys and fault kinds: sim/README.md.\n";

CommandLineResult ParseCommandLine(const std::vector<std::string>& args) {
  CommandLineResult r;
  CommandLine& c = r.Value;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    if (name == "--help" || name == "-h") {
      c.Help = true;
      continue;
    }
    if (name == "--wire-speed") {
      if (inlineValue) {
        r.Error = "--wire-speed takes no value";
        return r;
      }
      c.WireSpeed = true;
      continue;
    }
    std::string* target = nullptr;
    if (name == "--pty")
      target = &c.Link;
    else if (name == "--profile")
      target = &c.ProfilePath;
    else if (name == "--flash-out")
      target = &c.FlashOut;
    else if (name == "--files-out")
      target = &c.FilesOut;
    else if (name == "--log")
      target = &c.LogPath;
    else if (name != "--fault") {
      r.Error = "unknown argument '" + name + "'";
      return r;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        r.Error = name + " needs a value";
        return r;
      }
      value = args[++i];
    }
    if (value.empty()) {
      r.Error = name + " needs a value";
      return r;
    }
    if (target) {
      *target = value;
      continue;
    }
    std::string error;
    auto fault = ParseFault(value, error);
    if (!fault) {
      r.Error = "--fault " + value + ": " + error;
      return r;
    }
    c.Faults.push_back(std::move(*fault));
  }
  if (!c.Help && c.Link.empty()) r.Error = "--pty LINK is required";
  return r;
}

}  // namespace metersim
