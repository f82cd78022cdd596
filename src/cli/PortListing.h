// --list-ports: each COM number with its device path, the device a link
// leads to, and for a USB adapter its vendor, product and serial number.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/CommandLine.h"
#include "serial/PortMap.h"

namespace mu {

// One line per port of `map`, or one line saying there is none.
std::string PortListing(const PortMap& map,
                        const std::filesystem::path& sysClassTty = "/sys/class/tty");

// Prints the listing of the --port map, or of the system's ports; the exit status.
int ListPorts(const CommandLine& commandLine, std::FILE* out = stdout);

}  // namespace mu
