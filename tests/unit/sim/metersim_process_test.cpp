// The metersim executable on a real pseudo-terminal: start, one exchange as
// the program makes it at the start of a search, stop, exit codes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace metersim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kMetersim = std::string(MU_BIN_DIR) + "/metersim";

struct Child {
  pid_t Pid = -1;
  int Stdout = -1;  // read end
};

Child Spawn(const std::vector<std::string>& args, bool quiet = false) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all = {kMetersim};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  if (posix_spawn(&c.Pid, kMetersim.c_str(), &actions, nullptr, argv.data(), environ) != 0) c.Pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  c.Stdout = out[0];
  return c;
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Reads from `fd` until `want` is in what was read or `timeout` passes.
std::string ReadUntil(int fd, const std::string& want, std::chrono::milliseconds timeout) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.find(want) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Opens the port as the program does at the start of a search: raw, 4800 baud, 8N2.
int OpenAsProgram(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tio.c_cflag |= CSTOPB | CLOCAL | CREAD;
  cfsetispeed(&tio, B4800);
  cfsetospeed(&tio, B4800);
  tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

struct ProcessFixture : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("metersim-test-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(ProcessFixture, answersTheStartCommand_thenStopsOnSigterm_removingItsLink) {
  const std::string link = (dir / "meter").string(), log = (dir / "log.txt").string();
  Child sim = Spawn({"--pty", link, "--log", log});
  ASSERT_GT(sim.Pid, 0);
  std::string ready = ReadUntil(sim.Stdout, "\n", 10s);
  ASSERT_NE(ready.find(link + " -> /dev/"), std::string::npos) << ready;
  ASSERT_TRUE(fs::is_symlink(link));

  // Twice, closing the port in between as the program does around outside programs.
  for (int round = 0; round < 2; ++round) {
    int fd = OpenAsProgram(link);
    ASSERT_GE(fd, 0);
    const std::string command = "\r\n\r\nA.1111\r\n";
    ASSERT_EQ(write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    EXPECT_EQ(ReadUntil(fd, "!\r\n", 5s), "A.1111\r\n!\r\n") << "round " << round;
    close(fd);
  }

  ASSERT_EQ(kill(sim.Pid, SIGTERM), 0);
  EXPECT_EQ(ExitCode(sim.Pid), 0);
  close(sim.Stdout);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(" = A.1111\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(" > !\n"), std::string::npos) << text.str();
}

TEST_F(ProcessFixture, exitCodes_badUsage64_linkNotPossible1) {
  Child noLink = Spawn({"--log", "x"}, true);
  EXPECT_EQ(ExitCode(noLink.Pid), 64);
  close(noLink.Stdout);

  const std::string profile = (dir / "bad.profile").string();
  std::ofstream(profile) << "baud = 12345\n";
  Child badProfile = Spawn({"--pty", (dir / "m").string(), "--profile", profile}, true);
  EXPECT_EQ(ExitCode(badProfile.Pid), 64);
  close(badProfile.Stdout);

  const std::string occupied = (dir / "file").string();
  std::ofstream(occupied) << "not a link";
  Child taken = Spawn({"--pty", occupied}, true);
  EXPECT_EQ(ExitCode(taken.Pid), 1);
  close(taken.Stdout);
  EXPECT_TRUE(fs::is_regular_file(occupied));
}

}  // namespace
}  // namespace metersim
