// Child processes for end-to-end tests: started without a shell, their
// output collected, waited for with a time-out (poll on the pipes and on a
// pidfd; nothing spins).
#pragma once

#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mu::test {

class Process {
 public:
  // Starts `argv[0]` with the arguments; `env` adds or replaces variables;
  // its standard input is `input` (a terminal's path where a test answers
  // or leaves unanswered what the program asks there).
  Process(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
          const std::string& input = "/dev/null");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits for the end, collecting output; -1 when `timeout` passed (the
  // process is then killed).
  int Wait(std::chrono::milliseconds timeout);
  // Sends a signal and waits for the end.
  int Stop(int signal = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool Running() const { return pid_ > 0 && !exited_; }
  // Collects output until stdout holds `text`, up to `timeout`; false when it
  // did not come (the process may have ended).
  bool WaitForOut(const std::string& text, std::chrono::milliseconds timeout);

  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  // Collects output until the process ends, `done` holds or `timeout` passes.
  void Collect(std::chrono::milliseconds timeout, const std::function<bool()>& done = {});

  int pid_ = -1;
  int pidfd_ = -1;
  int outFd_ = -1, errFd_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string out_, err_;
};

// Waits until `path` exists (a metersim link), up to `timeout`, by watching
// its folder with inotify.
bool WaitForPath(const std::string& path, std::chrono::milliseconds timeout);
// Waits until the file at `path` holds `text` (a meter's log note), up to
// `timeout`, woken by the folder's changes.
bool WaitForText(const std::string& path, const std::string& text,
                 std::chrono::milliseconds timeout);
// The same for `text` after the first occurrence of `after` (the meter's
// prompt that follows its restart, not an earlier one).
bool WaitForTextAfter(const std::string& path, const std::string& after, const std::string& text,
                      std::chrono::milliseconds timeout);

}  // namespace mu::test
