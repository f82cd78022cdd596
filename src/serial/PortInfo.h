// What the system tells about the devices of a port map, for listing the
// ports (--list-ports): the device a path leads to, its driver and, for a USB
// adapter, the identity its USB device gives in sysfs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "serial/PortMap.h"

namespace mu {

struct UsbIdentity {
  std::string VendorId, ProductId;            // four hex digits each
  std::string Manufacturer, Product, Serial;  // empty when the adapter gives none
};

struct PortInfo {
  int ComNumber = 0;
  std::string Path;    // as the map names it
  std::string Device;  // the device it leads to (links followed)
  std::string Driver;  // the kernel driver, empty when sysfs names none
  std::optional<UsbIdentity> Usb;
};

// One entry per port of `map`, by COM number. `sysClassTty` is read for the
// device's driver and USB identity (tests give a tree of their own).
std::vector<PortInfo> DescribePorts(const PortMap& map,
                                    const std::filesystem::path& sysClassTty = "/sys/class/tty");

}  // namespace mu
