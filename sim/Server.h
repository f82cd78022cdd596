// The running meter: a pseudo-terminal with its link, the session, the line
// timing and the log, driven by one poll() loop until SIGINT or SIGTERM.
// Nothing waits busily: the loop sleeps in poll() until bytes arrive, a
// write is due or the line can take more.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Faults.h"
#include "Profile.h"

namespace metersim {

struct ServerConfig {
  std::string Link;
  Profile Meter;
  std::vector<FaultSpec> Faults;
  std::string LogPath;  // empty: no log
  bool WireSpeed = false;
  std::string
      FlashOut;  // the programmed flash as TI-TXT: after each start of new firmware and at exit
  std::string FilesOut;  // folder for the files received by the file transfer
};

// Serves one meter. `ready` is called with the slave device once the link
// exists. Returns kExitOk after a signal, kExitSetupFailed with `error` set
// when the pseudo-terminal, the link or the log could not be made.
int Serve(const ServerConfig& config, const std::function<void(const std::string& device)>& ready,
          std::string& error);

}  // namespace metersim
