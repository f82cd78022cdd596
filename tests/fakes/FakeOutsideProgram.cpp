// A stand-in for the outside updater programs. Copied into a test's program
// folder under a program's name, it appends one line per run to
// "<itself>.log": its working folder, then every argument (argv[0] first),
// separated by tabs. It exits with the run's status from "<itself>.exit"
// (whitespace-separated, one per run, the last one repeating; 0 without the
// file). While "<itself>.hold" exists it waits (on inotify) for that file to
// go, so a test can keep it running until it says so.
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HoldFile.h"

namespace fs = std::filesystem;

namespace {

std::string Self() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n))
               : std::string("fake_outside_program");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = Self();
  std::size_t runsBefore = 0;
  {
    std::ifstream log(self + ".log");
    std::string line;
    while (std::getline(log, line)) ++runsBefore;
  }
  {
    std::ofstream log(self + ".log", std::ios::app);
    log << fs::current_path().string();
    for (int i = 0; i < argc; ++i) log << '\t' << argv[i];
    log << '\n';
  }
  mu::test::WaitWhileExists(self + ".hold");

  std::vector<int> statuses;
  std::ifstream exits(self + ".exit");
  for (int s; exits >> s;) statuses.push_back(s);
  if (statuses.empty()) return 0;
  return statuses[std::min(runsBefore, statuses.size() - 1)];
}
