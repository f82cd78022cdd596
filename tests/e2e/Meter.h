// A virtual meter (metersim) for one end-to-end test: its profile written to
// the test's folder, its link there, its log read back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "e2e/E2e.h"
#include "e2e/Process.h"

namespace mu::test {

class Meter {
 public:
  // `profile`: key = value lines; `name`: the link's file name.
  Meter(const TempDir& dir, const std::string& name, const std::string& profile,
        std::vector<std::string> extraArgs = {});
  ~Meter();

  const std::string& Link() const { return link_; }
  const std::string& LogPath() const { return log_; }
  // Ends the meter (its outputs are written) and returns its log.
  std::string StopAndLog();
  // Its log as written so far, the meter still running.
  std::string LogSoFar() const;
  // The commands it took in, in order ("A.1111", "A.1000", ...), from its log.
  std::vector<std::string> Commands();

 private:
  std::string link_, log_;
  std::unique_ptr<Process> process_;
  bool stopped_ = false;
};

// meterupdate --cli on a program folder with the given ports (COM n = link).
struct RunResult {
  int status;
  std::string out, err;
};
RunResult RunUpdater(const std::filesystem::path& folder,
                     const std::vector<std::pair<int, std::string>>& ports,
                     std::vector<std::string> extraArgs = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace mu::test
