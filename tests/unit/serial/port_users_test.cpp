// Other programs that use the meter's port, looked up in a /proc tree and
// lock folders of the test's own: descriptors that lead to the device, lock
// files in their forms, and what is skipped.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <fstream>

#include "serial/PortUsers.h"

namespace mu {
namespace {

namespace fs = std::filesystem;

class PortUsersTest : public ::testing::Test {
 protected:
  PortUsersTest() {
    root_ = fs::temp_directory_path() / ("mu_users_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // The device, another file, and a second name of the device.
    Write(Device(), "");
    Write(root_ / "dev" / "other", "");
    fs::create_symlink(Device(), root_ / "dev" / "meter");
    Process(100, "minicom", {{"0", "/dev/null"}, {"3", Device().string()}});
    Process(200, "bash", {{"1", (root_ / "dev" / "other").string()}});
    Process(300, "daemon", {{"4", "socket:[123]"}});
    Process(kOwnPid, "meterupdate", {{"5", Device().string()}});
    Process(4242, "picocom", {});
    Process(555, "cu", {});
    Write(root_ / "proc" / "self" / "comm", "x\n");  // no PID: never looked at
    // Lock files: ASCII (ten columns), binary, stale, and one of a process
    // that is also found by its descriptor.
    Write(Lock(0), "      4242\n");
    const int binary = 555;
    Write(Lock(1), std::string(reinterpret_cast<const char*>(&binary), sizeof binary));
    Write(Lock(2), "      9999\n");
    Write(Lock(3), "       100\n");
  }
  ~PortUsersTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static constexpr int kOwnPid = 42;
  fs::path Device() const { return root_ / "dev" / "ttyUSB0"; }
  fs::path Lock(int n) const { return root_ / ("lock" + std::to_string(n)) / "LCK..ttyUSB0"; }
  PortUserPlaces Places() const {
    PortUserPlaces p;
    p.Proc = root_ / "proc";
    p.LockDirs.clear();
    for (int n = 0; n < 4; ++n) p.LockDirs.push_back(Lock(n).parent_path());
    p.OwnPid = kOwnPid;
    return p;
  }
  static void Write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  void Process(int pid, const std::string& comm,
               const std::vector<std::pair<std::string, std::string>>& fds) {
    const fs::path dir = root_ / "proc" / std::to_string(pid);
    Write(dir / "comm", comm + "\n");
    fs::create_directories(dir / "fd");
    for (const auto& [fd, target] : fds) fs::create_symlink(target, dir / "fd" / fd);
  }

  fs::path root_;
};

TEST_F(PortUsersTest, findsHoldersAndLockOwners_onceEach_skippingOursStaleLocksAndOtherFiles) {
  const std::vector<PortUser> expected = {{"minicom", 100}, {"cu", 555}, {"picocom", 4242}};
  EXPECT_EQ(OtherPortUsers(Device(), Places()), expected);
  // The device by another name: the same users (lock files carry the device's name).
  EXPECT_EQ(OtherPortUsers(root_ / "dev" / "meter", Places()), expected);
  EXPECT_EQ(OtherPortUsers(root_ / "dev" / "other", Places()),
            (std::vector<PortUser>{{"bash", 200}}));
}

TEST_F(PortUsersTest, skipsWhatCannotBeRead_andAMissingDevice) {
  // A process whose descriptors may not be read shows no fd folder.
  fs::remove_all(root_ / "proc" / "100" / "fd");
  fs::remove(Lock(3));
  EXPECT_EQ(OtherPortUsers(Device(), Places()),
            (std::vector<PortUser>{{"cu", 555}, {"picocom", 4242}}));
  EXPECT_TRUE(OtherPortUsers(root_ / "dev" / "none", Places()).empty());
}

// The program at the far end of a pseudo-terminal holds its master as well
// as its slave: it is the device, not another reader of the line.
TEST_F(PortUsersTest, theFarEndOfAPseudoTerminal_isNoOtherReader) {
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const std::string index = std::string(name).substr(std::string(name).rfind('/') + 1);
  Process(600, "simulator", {{"3", "/dev/ptmx"}, {"4", name}});
  Write(root_ / "proc" / "600" / "fdinfo" / "3",
        "pos:\t0\nflags:\t02\ntty-index:\t" + index + "\n");
  Process(700, "minicom", {{"3", name}});
  Process(800, "other", {{"3", "/dev/ptmx"}, {"4", name}});
  Write(root_ / "proc" / "800" / "fdinfo" / "3", "tty-index:\t" + index + "1\n");
  EXPECT_EQ(OtherPortUsers(name, Places()),
            (std::vector<PortUser>{{"minicom", 700}, {"other", 800}}))
      << "a master of another terminal does not count";
  close(master);
  close(slave);
}

TEST(PortUsersText, namesTheProgramsAndWhatTheyDo) {
  EXPECT_EQ(PortUsersText(3, "/dev/ttyUSB0", {{"minicom", 1234}}, 0),
            "COM 3 (/dev/ttyUSB0) wird auch von einem anderen Programm gelesen (minicom, PID "
            "1234): es nimmt dem Programm die Antworten des Messger\xE4ts. Bitte das andere "
            "Programm beenden.");
  EXPECT_EQ(PortUsersText(1, "/dev/%s", {{"cat", 7}, {"", 8}}, 1),
            "COM 1 (/dev/%s) is also read by other programs (cat, PID 7; PID 8): they take the "
            "meter's answers away from this program. Please end the other programs.");
  EXPECT_EQ(PortUsersText(1, "/dev/ttyS0", {}, 0), "");
}

}  // namespace
}  // namespace mu
