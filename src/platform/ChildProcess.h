// A child program started without a shell and waited for in steps, so that
// the GUI thread can handle window messages between the steps (the outside
// updater programs run for minutes while the window stays alive).
//
// POSIX: posix_spawn with an argument vector (the program is a path, never
// looked up in PATH); the end is awaited on a pidfd with poll, or, where the
// kernel has no pidfd, by waitpid(WNOHANG) around a timed sleep. Nothing spins.
//
// Threading: one thread owns an object and calls everything on it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace mu {

class ChildProcess {
 public:
  ChildProcess() = default;
  // A child still running is killed and reaped: no child outlives its owner
  // unnoticed and none is left a zombie.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with argv = {program, args...}; the child inherits our
  // environment and standard streams. `workDir` is the child's working folder
  // (empty: ours); a relative `program` is taken relative to ours either way.
  // Returns 0, or the error number why it could not be started (no such
  // file, not executable, no such folder ...). Refused (EBUSY) while a child runs.
  int Start(const std::string& program, const std::vector<std::string>& args,
            const std::string& workDir = {});

  bool Running() const { return pid_ > 0; }

  // Blocks up to `ms` milliseconds for the child to end. True when it has
  // ended (or none was started); its exit code is then available.
  bool WaitStep(int ms);

  // The exit status 0..255; 128 + the signal number when a signal ended it;
  // -1 while it runs, before any start, or when its status was lost.
  int ExitCode() const { return exitCode_; }

  // Ends a running child at once (SIGKILL) and reaps it.
  void Kill();

 private:
  bool Reap(bool block);
  void CloseHandle();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int exitCode_ = -1;
};

}  // namespace mu
