#include "platform/ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace mu {

ChildProcess::~ChildProcess() { Kill(); }

int ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                        const std::string& workDir) {
  if (Running()) return EBUSY;
  exitCode_ = -1;

  std::vector<std::string> strings;
  strings.reserve(args.size() + 1);
  strings.push_back(program);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  int rc = 0;
  if (!workDir.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec (ENOENT, EACCES, ENOEXEC ...)
  // as its result, so a program that cannot run is never mistaken for one
  // that ran and failed.
  if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc;

  pid_ = pid;
  // Without a pidfd (old kernel, filtered system call) WaitStep falls back to
  // waitpid around a timed sleep.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return 0;
}

bool ChildProcess::WaitStep(int ms) {
  if (!Running()) return true;
  if (ms < 0) ms = 0;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    // A signal cutting the poll short only makes this step shorter.
    poll(&p, 1, ms);
    return Reap(false);
  }
  if (Reap(false)) return true;
  poll(nullptr, 0, ms);
  return Reap(false);
}

void ChildProcess::Kill() {
  if (!Running()) return;
  ::kill(pid_, SIGKILL);
  Reap(true);
}

bool ChildProcess::Reap(bool block) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;  // still running
  if (r < 0)
    exitCode_ = -1;  // reaped elsewhere: the status is lost
  else if (WIFEXITED(status))
    exitCode_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    exitCode_ = 128 + WTERMSIG(status);
  CloseHandle();
  return true;
}

void ChildProcess::CloseHandle() {
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

}  // namespace mu
