#include "serial/PortInfo.h"

#include <fstream>

namespace mu {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, empty when it is not there.
std::string Attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
}

// A tty of a USB adapter sits below its interface, which sits below the USB
// device that carries idVendor; a few levels up at most.
std::optional<UsbIdentity> UsbIdentityAbove(fs::path dir) {
  std::error_code ec;
  for (int level = 0; level < 6 && !dir.empty() && dir != dir.root_path();
       ++level, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    UsbIdentity usb;
    usb.VendorId = Attribute(dir / "idVendor");
    usb.ProductId = Attribute(dir / "idProduct");
    usb.Manufacturer = Attribute(dir / "manufacturer");
    usb.Product = Attribute(dir / "product");
    usb.Serial = Attribute(dir / "serial");
    return usb;
  }
  return std::nullopt;
}

}  // namespace

std::vector<PortInfo> DescribePorts(const PortMap& map, const fs::path& sysClassTty) {
  std::vector<PortInfo> out;
  for (int index : map.Indices()) {
    PortInfo info;
    info.ComNumber = index + 1;
    info.Path = map.PathOf(index).value_or("");
    std::error_code ec;
    const fs::path device = fs::weakly_canonical(info.Path, ec);
    info.Device = ec ? info.Path : device.string();
    const fs::path entry = sysClassTty / device.filename() / "device";
    if (!ec && fs::exists(entry, ec)) {
      const fs::path driver = fs::read_symlink(entry / "driver", ec);
      if (!ec) info.Driver = driver.filename().string();
      const fs::path real = fs::canonical(entry, ec);
      if (!ec) info.Usb = UsbIdentityAbove(real);
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace mu
