// The meter's end of the line: a pseudo-terminal master, a symbolic link to
// its slave device for the program to open, and the line settings the
// program put on the slave.
//
// POSIX (posix_openpt, termios, symlink); Linux keeps one termios for both
// ends of a pseudo-terminal, with the baud rate, the stop bits and the
// RTS/CTS flag but not parity or data size. We keep our own descriptor of
// the slave open for the whole run: the program closes and reopens the port
// around outside programs, and with no slave open the master would report
// hang-up continuously and the settings would be lost. Destroying it closes
// both: the program's end then sees a hang-up (POLLHUP, EIO on write), as
// when a USB adapter is pulled.
#pragma once

#include <memory>
#include <string>

#include "Line.h"

namespace metersim {

class PseudoTerminal {
  struct Key {};  // only Open constructs

 public:
  explicit PseudoTerminal(Key) {}
  // nullptr with `error` set when the system refuses.
  static std::unique_ptr<PseudoTerminal> Open(std::string& error);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int Master() const { return master_; }  // non-blocking
  const std::string& SlavePath() const { return slavePath_; }
  // What the program set last (or a fresh pseudo-terminal's: 38400 baud, 1 stop bit, raw).
  LineSettings Settings() const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// The link LINK -> slave device; removed again when destroyed, unless it
// was replaced by something else meanwhile.
class DeviceLink {
  struct Key {};  // only Create constructs

 public:
  DeviceLink(Key, std::string path, std::string target)
      : path_(std::move(path)), target_(std::move(target)) {}
  // Replaces an existing symbolic link at `path`; refuses any other file.
  static std::unique_ptr<DeviceLink> Create(const std::string& path, const std::string& target,
                                            std::string& error);
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

 private:
  std::string path_, target_;
};

// The rate in baud of a termios speed constant (0 for B0 or unknown).
unsigned BaudOfSpeed(unsigned long speed);

}  // namespace metersim
