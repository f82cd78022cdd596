// Which device is COM n. By default the serial devices of the system in a
// stable order: USB adapters (ttyUSB, ttyACM) first, then on-board and other
// UARTs (ttyS, ttyAMA, ...), each kind by its number; so a single USB adapter
// is COM1. The --port option replaces the map with the ports it names.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mu {

class PortMap {
 public:
  PortMap() = default;
  // The serial devices listed in `sysClassTty` (entries with a "device"
  // link), as paths under `devDir`.
  static PortMap FromSystem(const std::filesystem::path& sysClassTty = "/sys/class/tty",
                            const std::filesystem::path& devDir = "/dev");
  // COM number (1-based) -> device path.
  static PortMap FromList(const std::map<int, std::string>& comToPath);

  // Device of a 0-based port index, if the map has one.
  std::optional<std::string> PathOf(int portIndex) const;
  // The 0-based port indices that have a device, ascending.
  std::vector<int> Indices() const;

 private:
  std::map<int, std::string> byIndex_;
};

}  // namespace mu
