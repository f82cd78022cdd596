// Other programs that use a serial device. A terminal program that reads the
// meter's port without locking it takes the meter's answers away; when it
// can be seen, the program names it: by its UUCP lock file
// (LCK..<name> holding a PID) or by a process that has the device open
// (its /proc/<pid>/fd links).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mu {

struct PortUser {
  std::string Name;  // the process's command name, empty when it cannot be read
  int Pid = 0;
  friend bool operator==(const PortUser&, const PortUser&) = default;
};

// Where the look-up looks; tests give a tree of their own.
struct PortUserPlaces {
  std::filesystem::path Proc = "/proc";
  std::vector<std::filesystem::path> LockDirs = {"/var/lock", "/run/lock"};
  int OwnPid = 0;  // skipped; 0: this process
};

// The processes other than ours that hold `device` (links followed) open or
// hold its lock file, each once, by PID. Processes whose descriptors may not
// be read are skipped; a lock file of a process that is gone is stale and
// skipped.
std::vector<PortUser> OtherPortUsers(const std::filesystem::path& device,
                                     const PortUserPlaces& places = {});

// "COM 3 (/dev/ttyUSB0) is also read by another program (minicom, PID
// 1234): ..." in `language` (0 German, 1 English); empty without users.
std::string PortUsersText(int comNumber, const std::string& device,
                          const std::vector<PortUser>& users, int language);

}  // namespace mu
