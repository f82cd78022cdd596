#include "cli/PortListing.h"

#include <unistd.h>

#include "serial/PortInfo.h"

namespace mu {

namespace {

// Said without opening the device: an open can reset a device on DTR.
std::string Access(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return "does not exist";
  if (::access(path.c_str(), R_OK | W_OK) != 0) return "no access (group dialout)";
  return {};
}

}  // namespace

std::string PortListing(const PortMap& map, const std::filesystem::path& sysClassTty) {
  const std::vector<PortInfo> ports = DescribePorts(map, sysClassTty);
  if (ports.empty()) return "No serial port found.\n";
  std::string out;
  for (const PortInfo& p : ports) {
    std::string line = "COM" + std::to_string(p.ComNumber) + "  " + p.Path;
    if (p.Device != p.Path) line += " -> " + p.Device;
    if (p.Usb) {
      line += "  USB " + p.Usb->VendorId + ":" + p.Usb->ProductId;
      for (const std::string* part : {&p.Usb->Manufacturer, &p.Usb->Product})
        if (!part->empty()) line += " " + *part;
      if (!p.Usb->Serial.empty()) line += ", serial " + p.Usb->Serial;
      // The adapter's driver tells which chip it is (ftdi_sio, cp210x, cdc_acm).
      if (!p.Driver.empty()) line += "  (" + p.Driver + ")";
    }
    if (const std::string access = Access(p.Path); !access.empty()) line += "  - " + access;
    out += line + "\n";
  }
  return out;
}

int ListPorts(const CommandLine& commandLine, std::FILE* out) {
  const PortMap map = commandLine.Form.Ports ? PortMap::FromList(*commandLine.Form.Ports)
                                             : PortMap::FromSystem();
  std::fputs(PortListing(map).c_str(), out);
  std::fflush(out);
  return 0;
}

}  // namespace mu
