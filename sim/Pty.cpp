// POSIX pseudo-terminal and link; the only file of the simulator that talks
// to the terminal layer.
#include "Pty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace metersim {

namespace {

struct SpeedRow {
  speed_t Speed;
  unsigned Baud;
};

constexpr std::array<SpeedRow, 19> kSpeeds = {{
    {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
}};

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

unsigned BaudOfSpeed(unsigned long speed) {
  for (const auto& row : kSpeeds)
    if (row.Speed == speed) return row.Baud;
  return 0;
}

std::unique_ptr<PseudoTerminal> PseudoTerminal::Open(std::string& error) {
  auto pty = std::make_unique<PseudoTerminal>(Key{});
  pty->master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (pty->master_ < 0) {
    error = Errno("posix_openpt");
    return nullptr;
  }
  if (grantpt(pty->master_) != 0 || unlockpt(pty->master_) != 0) {
    error = Errno("grantpt/unlockpt");
    return nullptr;
  }
  const char* name = ptsname(pty->master_);  // single-threaded here
  if (!name) {
    error = Errno("ptsname");
    return nullptr;
  }
  pty->slavePath_ = name;
  pty->slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (pty->slave_ < 0) {
    error = Errno(name);
    return nullptr;
  }
  // Raw, so that nothing is echoed or translated before the program sets
  // the line up itself. The rate stays a fresh pseudo-terminal's 38400 baud:
  // Linux drops parity on a pseudo-terminal and refuses a tcsetattr whose
  // only change is the parity, so a start at 9600 would fail a program that
  // opens the port at 9600 8E1, which a real port takes.
  termios tio{};
  if (tcgetattr(pty->slave_, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(pty->slave_, TCSANOW, &tio);
  }
  int flags = fcntl(pty->master_, F_GETFL);
  if (flags < 0 || fcntl(pty->master_, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = Errno("fcntl");
    return nullptr;
  }
  fcntl(pty->master_, F_SETFD, FD_CLOEXEC);
  fcntl(pty->slave_, F_SETFD, FD_CLOEXEC);
  return pty;
}

PseudoTerminal::~PseudoTerminal() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

LineSettings PseudoTerminal::Settings() const {
  termios tio{};
  if (tcgetattr(slave_, &tio) != 0) return {};
  return {BaudOfSpeed(cfgetospeed(&tio)), (tio.c_cflag & CSTOPB) ? 2u : 1u,
          (tio.c_cflag & CRTSCTS) != 0};
}

std::unique_ptr<DeviceLink> DeviceLink::Create(const std::string& path, const std::string& target,
                                               std::string& error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    error = path + " exists and is not a symbolic link";
    return nullptr;
  }
  // A new link under a temporary name, renamed over the old one, so that the
  // program never sees the path missing or pointing elsewhere half-way.
  std::string temp = path + ".metersim-" + std::to_string(getpid());
  unlink(temp.c_str());
  if (symlink(target.c_str(), temp.c_str()) != 0) {
    error = Errno(temp.c_str());
    return nullptr;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    error = Errno(path.c_str());
    unlink(temp.c_str());
    return nullptr;
  }
  return std::make_unique<DeviceLink>(Key{}, path, target);
}

DeviceLink::~DeviceLink() {
  std::array<char, 4096> buf{};
  ssize_t n = readlink(path_.c_str(), buf.data(), buf.size() - 1);
  if (n >= 0 && std::string(buf.data(), static_cast<std::size_t>(n)) == target_)
    unlink(path_.c_str());
}

}  // namespace metersim
