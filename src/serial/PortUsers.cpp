#include "serial/PortUsers.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

#include "core/TextPair.h"

namespace mu {

namespace fs = std::filesystem;

namespace {

// %s: the COM number and device, then the list of programs.
constexpr TextPair kReadByOne = {
    "%s wird auch von einem anderen Programm gelesen (%s): es nimmt dem Programm die Antworten "
    "des Messger\xE4ts. Bitte das andere Programm beenden.",
    "%s is also read by another program (%s): it takes the meter's answers away from this "
    "program. Please end the other program."};
constexpr TextPair kReadByMore = {
    "%s wird auch von anderen Programmen gelesen (%s): sie nehmen dem Programm die Antworten "
    "des Messger\xE4ts. Bitte die anderen Programme beenden.",
    "%s is also read by other programs (%s): they take the meter's answers away from this "
    "program. Please end the other programs."};

// What makes two paths the same device: a character device by its device
// number (a link, a second node), anything else by its inode.
struct FileIdentity {
  bool Character = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::optional<FileIdentity> IdentityOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISCHR(st.st_mode)) return FileIdentity{true, st.st_rdev, 0};
  return FileIdentity{false, st.st_dev, st.st_ino};
}

std::optional<int> PidOfName(std::string_view name) {
  if (name.empty() || name.size() > 9) return std::nullopt;
  int pid = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 ? std::optional<int>(pid) : std::nullopt;
}

std::string CommandName(const fs::path& proc, int pid) {
  std::ifstream in(proc / std::to_string(pid) / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A process with the device open among its descriptors. Descriptors that
// lead to no path (sockets, pipes) are not looked at.
bool HoldsDevice(const fs::path& fdDir, const FileIdentity& device) {
  std::error_code ec;
  for (fs::directory_iterator it(fdDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkEc;
    const fs::path target = fs::read_symlink(it->path(), linkEc);
    if (linkEc || !target.is_absolute()) continue;
    if (IdentityOf(it->path()) == device) return true;
  }
  return false;
}

// The index of the pseudo-terminal whose slave side `device` is (the
// Unix98 slaves have the majors 136 to 143).
std::optional<unsigned> PtyIndex(const FileIdentity& device) {
  if (!device.Character) return std::nullopt;
  const unsigned majorNumber = major(device.Device);
  if (majorNumber < 136 || majorNumber > 143) return std::nullopt;
  return (majorNumber - 136) * 256 + minor(device.Device);
}

// A process that holds the master side of pseudo-terminal `index` is the
// far end of that line (the device the program talks to), not another
// reader of it: its ptmx descriptor's fdinfo names the index.
bool HoldsMaster(const fs::path& pidDir, unsigned index) {
  std::error_code ec;
  for (fs::directory_iterator it(pidDir / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkEc;
    const fs::path target = fs::read_symlink(it->path(), linkEc);
    if (linkEc || target.filename() != "ptmx") continue;
    std::ifstream info(pidDir / "fdinfo" / it->path().filename());
    for (std::string line; std::getline(info, line);) {
      if (!line.starts_with("tty-index:")) continue;
      const auto at = line.find_first_of("0123456789");
      if (at != std::string::npos && std::stoul(line.substr(at, 9)) == index) return true;
    }
  }
  return false;
}

// The PID a UUCP lock file holds: ten ASCII digits as a rule, a binary int
// from older programs.
std::optional<int> PidInLockFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  char bytes[32] = {};
  in.read(bytes, sizeof bytes);
  const std::size_t n = static_cast<std::size_t>(in.gcount());
  std::string_view text(bytes, n);
  const std::size_t first = text.find_first_not_of(" \t");
  if (first != std::string_view::npos && text[first] >= '0' && text[first] <= '9') {
    const std::size_t last = text.find_first_not_of("0123456789", first);
    return PidOfName(text.substr(first, last == std::string_view::npos ? last : last - first));
  }
  if (n == sizeof(int)) {
    int pid = 0;
    std::memcpy(&pid, bytes, sizeof pid);
    if (pid > 0) return pid;
  }
  return std::nullopt;
}

// The names a lock file of `device` may carry: the name the program was
// given and the device's own name, "pts/3" written as "pts_3".
std::vector<std::string> LockNames(const fs::path& device) {
  std::vector<std::string> names = {device.filename().string()};
  std::error_code ec;
  const fs::path real = fs::canonical(device, ec);
  if (!ec) {
    names.push_back(real.filename().string());
    std::string underDev = real.lexically_relative("/dev").string();
    if (!underDev.empty() && !underDev.starts_with("..")) {
      std::replace(underDev.begin(), underDev.end(), '/', '_');
      names.push_back(underDev);
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

std::vector<PortUser> OtherPortUsers(const fs::path& device, const PortUserPlaces& places) {
  std::vector<PortUser> users;
  const int own = places.OwnPid != 0 ? places.OwnPid : static_cast<int>(::getpid());
  auto add = [&](int pid) {
    if (pid == own || std::any_of(users.begin(), users.end(),
                                  [pid](const PortUser& u) { return u.Pid == pid; }))
      return;
    users.push_back({CommandName(places.Proc, pid), pid});
  };

  if (const std::optional<FileIdentity> identity = IdentityOf(device)) {
    const std::optional<unsigned> pty = PtyIndex(*identity);
    std::error_code ec;
    for (fs::directory_iterator it(places.Proc, ec), end; !ec && it != end; it.increment(ec)) {
      const std::optional<int> pid = PidOfName(it->path().filename().string());
      if (pid && *pid != own && HoldsDevice(it->path() / "fd", *identity) &&
          !(pty && HoldsMaster(it->path(), *pty)))
        add(*pid);
    }
  }

  for (const fs::path& dir : places.LockDirs)
    for (const std::string& name : LockNames(device)) {
      const std::optional<int> pid = PidInLockFile(dir / ("LCK.." + name));
      std::error_code ec;
      // A lock whose process is gone is stale: nobody reads the port.
      if (pid && fs::exists(places.Proc / std::to_string(*pid), ec)) add(*pid);
    }

  std::sort(users.begin(), users.end(),
            [](const PortUser& a, const PortUser& b) { return a.Pid < b.Pid; });
  return users;
}

std::string PortUsersText(int comNumber, const std::string& device,
                          const std::vector<PortUser>& users, int language) {
  if (users.empty()) return {};
  const std::size_t l = language == 1 ? 1 : 0;
  std::string list;
  for (const PortUser& u : users) {
    if (!list.empty()) list += "; ";
    if (!u.Name.empty()) list += u.Name + ", ";
    list += "PID " + std::to_string(u.Pid);
  }
  const std::string port = "COM " + std::to_string(comNumber) + " (" + device + ")";
  // Filled left to right, so a "%s" in a path or a name stays as it is.
  std::string text((users.size() == 1 ? kReadByOne : kReadByMore)[l]);
  const std::size_t first = text.find("%s");
  text.replace(first, 2, port);
  text.replace(text.find("%s", first + port.size()), 2, list);
  return text;
}

}  // namespace mu
