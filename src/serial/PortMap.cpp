#include "serial/PortMap.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "serial/V24Types.h"

namespace mu {

namespace {

// Sort key: kind rank, name prefix, number.
std::tuple<int, std::string, long> KeyOf(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  std::string prefix = name.substr(0, digits);
  long number = digits < name.size() ? std::stol(name.substr(digits)) : -1;
  int rank = (prefix == "ttyUSB") ? 0 : (prefix == "ttyACM") ? 1 : 2;
  return {rank, prefix, number};
}

}  // namespace

PortMap PortMap::FromSystem(const std::filesystem::path& sysClassTty,
                            const std::filesystem::path& devDir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(sysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
    // Only ttys backed by a device are serial lines (virtual consoles and
    // pseudo-terminals have no "device" entry).
    if (fs::exists(it->path() / "device", ec)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return KeyOf(a) < KeyOf(b); });
  PortMap map;
  for (std::size_t i = 0; i < names.size() && i < static_cast<std::size_t>(kMaxPorts); ++i)
    map.byIndex_[static_cast<int>(i)] = (devDir / names[i]).string();
  return map;
}

PortMap PortMap::FromList(const std::map<int, std::string>& comToPath) {
  PortMap map;
  for (const auto& [com, path] : comToPath)
    if (com >= 1 && com <= kMaxPorts) map.byIndex_[com - 1] = path;
  return map;
}

std::optional<std::string> PortMap::PathOf(int portIndex) const {
  auto it = byIndex_.find(portIndex);
  if (it == byIndex_.end()) return std::nullopt;
  return it->second;
}

std::vector<int> PortMap::Indices() const {
  std::vector<int> out;
  for (const auto& [index, path] : byIndex_) out.push_back(index);
  return out;
}

}  // namespace mu
