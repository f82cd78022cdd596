// Time from OK to the meter found: the meter on the last of 10 ports,
// answering only at the last rate of the 5-rate list, on the real time base
// (no divisor). Printed against the floor the search allows: one reply
// time-out (5 s) per rate that stays silent, plus the fixed waits of the
// step that finds it (500 ms + 500 ms).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

pid_t Spawn(std::vector<std::string> args, int errPipe = -1, int outPipe = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outPipe >= 0)
    posix_spawn_file_actions_adddup2(&actions, outPipe, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errPipe >= 0)
    posix_spawn_file_actions_adddup2(&actions, errPipe, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("mu_bench_search_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string bin = MU_BIN_DIR;
  const fs::path folder = fs::path(MU_SOURCE_DIR) / "tests/fixtures/e2e/basic";

  // Nine silent ports (pseudo-terminals nobody answers on) and the meter on COM10.
  std::vector<int> masters;
  std::vector<std::string> portArgs;
  for (int com = 1; com <= 9; ++com) {
    int m, s;
    char name[128];
    openpty(&m, &s, name, nullptr, nullptr);
    masters.push_back(m);
    masters.push_back(s);
    portArgs.push_back("--port");
    portArgs.push_back(std::to_string(com) + "=" + name);
  }
  const fs::path profile = dir / "meter.profile";
  std::ofstream(profile) << "baud = 1200\nversion = 1.10\n";
  const std::string link = (dir / "com10").string();
  // metersim prints a line once its link exists.
  int simOut[2];
  pipe(simOut);
  pid_t sim =
      Spawn({bin + "/metersim", "--pty", link, "--profile", profile.string()}, -1, simOut[1]);
  close(simOut[1]);
  {
    pollfd p{simOut[0], POLLIN, 0};
    char line[256];
    if (poll(&p, 1, 10000) > 0) [[maybe_unused]]
      auto n = read(simOut[0], line, sizeof line);
  }
  portArgs.push_back("--port");
  portArgs.push_back("10=" + link);

  int err[2];
  pipe(err);
  std::vector<std::string> args = {bin + "/meterupdate", "--cli", "--no", "--folder",
                                   folder.string()};
  args.insert(args.end(), portArgs.begin(), portArgs.end());
  const auto t0 = std::chrono::steady_clock::now();
  pid_t updater = Spawn(args, err[1]);
  close(err[1]);

  std::string seen;
  double foundMs = -1;
  char buf[4096];
  for (;;) {
    pollfd p{err[0], POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    ssize_t n = read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    // The console's line for the port the meter was found on (German or English).
    if (seen.find("Messger\xC3\xA4t an Com10\n") != std::string::npos ||
        seen.find("Meter on Com10\n") != std::string::npos) {
      foundMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      break;
    }
  }
  kill(updater, SIGTERM);
  waitpid(updater, nullptr, 0);
  close(simOut[0]);
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  for (int fd : masters) close(fd);
  fs::remove_all(dir);

  const double floorMs = 4 * 5000.0 + 1000.0;
  if (foundMs < 0) {
    std::printf("meter search: the meter was not found\n");
    return 1;
  }
  std::printf(
      "meter search (10 ports, meter at the 5th rate): found after %.0f ms; floor %.0f ms "
      "(4 reply time-outs + 1 s of fixed waits); ratio %.3f\n",
      foundMs, floorMs, foundMs / floorMs);
  return 0;
}
