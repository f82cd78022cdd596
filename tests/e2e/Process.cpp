/*
 * Runs child processes for the end-to-end tests and waits on them without spinning. The
 * constructor spawns the program with stdout and stderr on pipes and stdin opened from a path, in
 * the inherited environment with the given overrides. Collect polls both pipes and a pidfd,
 * appending output to out_ and err_ until the child is reaped, a predicate holds or a deadline
 * passes; Wait, Stop and WaitForOut are built on it. The free functions instead watch a folder
 * with inotify and re-check a predicate after every batch of events.
 */
#include "e2e/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace mu::test {

using Clock = std::chrono::steady_clock;

Process::Process(std::vector<std::string> argv, std::map<std::string, std::string> env,
                 const std::string& input) {
  int out[2], err[2];
  // With O_CLOEXEC the original pipe ends close at exec; only the dup2 copies on descriptors 1 and
  // 2, which do not carry the flag, survive in the child.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // O_NOCTTY keeps a terminal given as input from becoming the child's controlling terminal.
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDWR | O_NOCTTY, 0);

  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // A map lets env override inherited variables of the same name; inherited entries without '='
  // are dropped.
  for (auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> envStrings;
  for (auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid;
  // posix_spawn does no PATH search, so argv[0] must be a path.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write ends so that reads see end of file once the child closes its own;
  // otherwise Collect would wait for hangup in vain.
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  pid_ = pid;
  // This descriptor becomes readable when the child exits; Collect polls it alongside the pipes.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

Process::~Process() {
  if (Running()) Stop(SIGKILL);
  for (int fd : {outFd_, errFd_, pidfd_})
    if (fd >= 0) close(fd);
}

void Process::Collect(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + timeout;
  while (!exited_ && !(done && done())) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    // poll skips negative descriptors, so a pipe already closed below stays in the array
    // harmlessly.
    pollfd fds[3] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    int n = poll(fds, 3, static_cast<int>(left.count()));
    if (n <= 0) continue;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0)
        (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(r));
      else {
        // End of file or a read error: the pipe is closed and marked -1 for later rounds.
        close(fds[i].fd);
        (i == 0 ? outFd_ : errFd_) = -1;
      }
    }
    // The child is reaped only after both pipes reached end of file, so output it wrote before
    // exiting is read first.
    if ((fds[2].revents & POLLIN) && outFd_ < 0 && errFd_ < 0) {
      int status = 0;
      if (waitpid(pid_, &status, 0) == pid_) {
        exited_ = true;
        // A death by signal maps above 128: SIGKILL, signal 9, gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    if (outFd_ < 0 && errFd_ < 0 && !exited_) {
      // Pipes closed (a daemonised child keeps none): wait for the exit itself.
      pollfd p{pidfd_, POLLIN, 0};
      left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      return;
    }
  }
}

bool Process::WaitForOut(const std::string& text, std::chrono::milliseconds timeout) {
  // The whole of out_ is searched, so text already collected before this call counts too.
  const auto found = [&] { return out_.find(text) != std::string::npos; };
  Collect(timeout, found);
  return found();
}

int Process::Wait(std::chrono::milliseconds timeout) {
  Collect(timeout);
  if (!exited_) {
    Stop(SIGKILL);
    return -1;
  }
  return status_;
}

int Process::Stop(int signal, std::chrono::milliseconds timeout) {
  if (!exited_ && pid_ > 0) kill(pid_, signal);
  Collect(timeout);
  // Still running after the timeout: SIGKILL, then up to five more seconds to reap it; status_
  // stays -1 if that fails too.
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Collect(std::chrono::seconds(5));
  }
  return status_;
}

namespace {

// Waits until `done` holds, woken by the `events` of `folder`, up to `timeout`.
bool WaitInFolder(const std::filesystem::path& folder, std::uint32_t events,
                  const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The watch is set before the first check, so a change between checking and watching still wakes
  // the loop.
  inotify_add_watch(fd, folder.c_str(), events);
  const auto deadline = Clock::now() + timeout;
  bool found = false;
  for (;;) {
    if (done()) {
      found = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char buf[4096];
      // Events are only drained, never inspected; the non-blocking descriptor makes the read loop
      // end when none remain.
      while (read(fd, buf, sizeof buf) > 0) {
      }
    }
  }
  close(fd);
  return found;
}

}  // namespace

bool WaitForPath(const std::string& path, std::chrono::milliseconds timeout) {
  namespace fs = std::filesystem;
  return WaitInFolder(
      fs::path(path).parent_path(), IN_CREATE | IN_MOVED_TO,
      [&] {
        std::error_code ec;
        // symlink_status makes a link count even when its target is missing; ec keeps a failure
        // from throwing.
        return fs::exists(fs::symlink_status(path, ec));
      },
      timeout);
}

bool WaitForText(const std::string& path, const std::string& text,
                 std::chrono::milliseconds timeout) {
  // An empty after is found at 0, so text may appear anywhere in the file.
  return WaitForTextAfter(path, "", text, timeout);
}

bool WaitForTextAfter(const std::string& path, const std::string& after, const std::string& text,
                      std::chrono::milliseconds timeout) {
  // The folder's events cover the file's creation and every write to it.
  return WaitInFolder(
      std::filesystem::path(path).parent_path(), IN_CREATE | IN_MODIFY | IN_MOVED_TO,
      [&] {
        std::ifstream in(path, std::ios::binary);
        const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::size_t at = all.find(after);
        // The text must start after the first after ends: for xBy with after B, y is searched from
        // 2 and found, while x is not.
        return at != std::string::npos && all.find(text, at + after.size()) != std::string::npos;
      },
      timeout);
}

}  // namespace mu::test
