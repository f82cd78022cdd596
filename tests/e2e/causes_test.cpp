// A run that cannot go on names the real cause, end to end: a firmware file
// that cannot be read (and why), and another program that reads the meter's
// port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "e2e/Meter.h"
#include "fakes/PtyPair.h"

extern char** environ;

namespace mu::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The basic fixture offers MultiZ47r.txt for device 11010; this meter holds
// an older version, so only the file stands in the way.
const std::string kMeter =
    "pcb = 11010.100\ndevice = 11010.000\nserial = 12345678\nversion = 1.00\n";
const std::string kCannotRead = "Firmwaredatei MultiZ47r.txt kann nicht gelesen werden: ";
const std::string kWrongDevice = "Falsches Ger\xC3\xA4t angeschlossen";

struct FileCase {
  const char* name;
  std::function<void(const fs::path&)> putInPlace;  // replaces the firmware file
  int status;
  std::string text;  // as the console writes it (UTF-8)
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class FileCauses : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileCauses, endTheRunWithTheirCause_neverHang) {
  const FileCase& c = GetParam();
  // Root reads any file whatever its mode (the unit tests cover the cause).
  if (c.name == std::string("noPermission") && ::geteuid() == 0)
    GTEST_SKIP() << "root may read a file of mode 000";
  TempDir dir;
  const fs::path prog = dir / "prog";
  CopyFolder(Fixture("basic"), prog);
  c.putInPlace(prog / "MultiZ47r.txt");
  Meter meter(dir, "com1", kMeter);
  // A hang (a FIFO's open waiting for a writer, /dev/zero read without end)
  // runs into the time-out: status -1.
  RunResult r = RunUpdater(prog, {{1, meter.Link()}}, {}, 30s);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  if (c.status == 2) {
    EXPECT_EQ(r.out.find(kWrongDevice), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Der Download wird nicht ausgef\xC3\xBChrt."), std::string::npos);
    // Nothing was sent to the meter's loader: the dialogue ends with the final command.
    EXPECT_EQ(meter.Commands().back(), "A.1121");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Unreadable, FileCauses,
    ::testing::Values(
        FileCase{"noPermission", [](const fs::path& f) { fs::permissions(f, fs::perms::none); },
                 2, kCannotRead + "keine Berechtigung zum Lesen!"},
        FileCase{"fifo",
                 [](const fs::path& f) {
                   fs::remove(f);
                   ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
                 },
                 2, kCannotRead + "sie ist keine gew\xC3\xB6hnliche Datei, sondern eine FIFO"},
        FileCase{"folder",
                 [](const fs::path& f) {
                   fs::remove(f);
                   fs::create_directory(f);
                 },
                 2, kCannotRead + "sie ist keine Datei, sondern ein Ordner!"},
        FileCase{"linkToDevZero",
                 [](const fs::path& f) {
                   fs::remove(f);
                   fs::create_symlink("/dev/zero", f);
                 },
                 2, kCannotRead + "sie ist keine gew\xC3\xB6hnliche Datei, sondern ein Ger\xC3\xA4t!"},
        // No firmware for the meter in the folder: a download program for
        // other devices (the matching's own answer).
        FileCase{"missing", [](const fs::path& f) { fs::remove(f); }, 1, kWrongDevice}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// A terminal program that reads the port: `cat` with the port as its input.
class PortReader {
 public:
  // `master`: the test's end of the line, which the reader must not inherit
  // (a holder of the master is the line's far end, not another reader).
  PortReader(const std::string& path, int master) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char cat[] = "cat";
    char* argv[] = {cat, nullptr};
    // Returns once the child runs cat: the port is open by then.
    if (posix_spawnp(&pid_, "cat", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~PortReader() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  PortReader(const PortReader&) = delete;
  PortReader& operator=(const PortReader&) = delete;
  int Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(PortCauses, aProgramReadingTheSearchedPort_isNamedByNameAndPid) {
  PtyPair silent;
  PortReader reader(silent.Path(), silent.Master());
  ASSERT_GT(reader.Pid(), 0);
  // The reader keeps the line up; the test's own descriptor would be named too.
  silent.ReleaseSlave();
  Process updater({MeterUpdate(), "--cli", "--folder", Fixture("basic").string(), "--port",
                   "1=" + silent.Path(), "--delay-divisor", "50"});
  const int status = updater.Wait(30s);
  EXPECT_EQ(status, 3) << updater.Out() << updater.Err();
  const std::string named = "COM 1 (" + silent.Path() +
                            ") wird auch von einem anderen Programm gelesen (cat, PID " +
                            std::to_string(reader.Pid()) + "): es nimmt dem Programm die " +
                            "Antworten des Messger\xC3\xA4ts.";
  // In both reports of the search: the first, and the one that ends the program.
  EXPECT_EQ(Count(updater.Out(), named), 2) << updater.Out();
}

}  // namespace
}  // namespace mu::test
