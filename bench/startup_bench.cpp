// Start-up time: from process start to the main window shown (offscreen),
// on the demo folder. Prints the median and the spread of several runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  const std::string exe = std::string(MU_BIN_DIR) + "/meterupdate";
  const std::string folder = std::string(MU_SOURCE_DIR) + "/demo";
  // A missing argument gives 15 runs; a non-numeric or non-positive one gives 1, so ms is never
  // empty when the median is read.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

  // The child gets a copy of this process's environment plus two entries, so it keeps PATH and the
  // display settings.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  env.emplace_back("MU_QUIT_WHEN_SHOWN=1");
  // envp and argvp point into the strings of env and args, so neither vector may grow after this.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = {exe, "--folder", folder};
  std::vector<char*> argvp;
  for (auto& a : args) argvp.push_back(a.data());
  argvp.push_back(nullptr);

  // Qt's notes about the offscreen platform are not figures.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    // t0 is taken before posix_spawn, so the cost of spawning counts toward each run.
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, exe.c_str(), &quiet, nullptr, argvp.data(), envp.data()) != 0) {
      std::perror("posix_spawn");
      return 1;
    }
    int status = 0;
    // This blocks until the child exits, so a child that never quits hangs the benchmark.
    waitpid(pid, &status, 0);
    auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "meterupdate ended with status %d\n", status);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  posix_spawn_file_actions_destroy(&quiet);
  std::sort(ms.begin(), ms.end());
  // The median is ms[size / 2]: for 15 runs that is index 7, the 8th of 15 values; for an even
  // count it is the upper middle value.
  std::printf(
      "start-up to window shown (offscreen, %d runs): median %.1f ms, min %.1f ms, max %.1f ms"
      " (goal: under 300 ms)\n",
      runs, ms[ms.size() / 2], ms.front(), ms.back());
  return 0;
}
