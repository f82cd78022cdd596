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

#include <algorithm>
#include <cstdlib>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "BslCodec.h"
#include "TiTxt.h"
#include "WinCeTransfer.h"

// The POSIX global that hands the test's own environment to posix_spawn.
extern char** environ;

namespace metersim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// MU_BIN_DIR comes from the build, so the tests run the metersim built alongside them.
const std::string kMetersim = std::string(MU_BIN_DIR) + "/metersim";

struct Child {
  // Stays -1 when posix_spawn fails; the tests check Pid > 0 before they go on.
  pid_t Pid = -1;
  int Stdout = -1;  // read end
};

Child Spawn(const std::vector<std::string>& args, bool quiet = false) {
  // Only stdout is captured. The tests read the announcement line from it, and stdin is inherited.
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the pipe's write end becomes stdout and the read end is closed. Without that
  // close, the child would hold the read end open itself.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all = {kMetersim};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into `all`, which stays alive until posix_spawn has returned.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  if (posix_spawn(&c.Pid, kMetersim.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    c.Pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that, once the child exits, read returns 0 and ReadUntil
  // stops instead of waiting for its timeout.
  close(out[1]);
  c.Stdout = out[0];
  return c;
}

int ExitCode(pid_t pid) {
  int status = 0;
  // A child killed by a signal gives -1, so a crash never matches the expected 0, 64 or 1.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Reads from `fd` until `want` is in what was read or `timeout` passes.
std::string ReadUntil(int fd, const std::string& want, std::chrono::milliseconds timeout) {
  // The time left is worked out again on every pass, so the whole call never takes longer than
  // `timeout`. On timeout, end of file or error it returns what has arrived so far. That may
  // include bytes after `want` that came in the same read.
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.find(want) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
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

// Raw, the given rate; 2 stop bits or 1 with even parity (which a
// pseudo-terminal drops).
void SetLine(int fd, speed_t speed, bool twoStopBits) {
  // Errors from tcgetattr and tcsetattr are ignored; a failed setup shows up later as a wrong or
  // missing answer.
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  // CLOCAL makes the line ignore modem status, and CREAD enables the receiver.
  tio.c_cflag |= CLOCAL | CREAD;
  if (twoStopBits)
    tio.c_cflag |= CSTOPB;
  else
    tio.c_cflag = (tio.c_cflag & ~CSTOPB) | PARENB;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  tcsetattr(fd, TCSANOW, &tio);
}

// Opens the port as the program does at the start of a search: raw, 4800 baud, 8N2.
int OpenAsProgram(const std::string& path) {
  // O_NONBLOCK keeps open and read from blocking, since poll paces the reads. O_NOCTTY keeps the
  // pseudo-terminal from becoming the test's controlling terminal.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  SetLine(fd, B4800, true);
  return fd;
}

// Exactly `n` bytes, or what came before `timeout`.
std::string ReadBytes(int fd, std::size_t n, std::chrono::milliseconds timeout) {
  // Unlike ReadUntil, each read asks for at most the bytes still missing. Anything later stays
  // queued, so an ACK read after a sync byte never swallows the answer that follows it.
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

std::string ReadText(const fs::path& path) {
  // Binary mode keeps CR LF as it is. A missing file reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ProcessFixture : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // The pid and the test name keep parallel runs and separate tests out of each other's folders.
    // remove_all first clears anything left by a run that crashed.
    dir = fs::temp_directory_path() /
          ("metersim-test-" + std::to_string(getpid()) + "-" +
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
  // metersim prints "<link> -> /dev/..." once the pseudo-terminal exists and the link points to
  // it.
  std::string ready = ReadUntil(sim.Stdout, "\n", 10s);
  ASSERT_NE(ready.find(link + " -> /dev/"), std::string::npos) << ready;
  ASSERT_TRUE(fs::is_symlink(link));

  // Twice, closing the port in between as the program does around outside programs.
  for (int round = 0; round < 2; ++round) {
    int fd = OpenAsProgram(link);
    ASSERT_GE(fd, 0);
    const std::string command = "\r\n\r\nA.1111\r\n";
    ASSERT_EQ(write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    // The meter echoes the command line and then sends its "!" prompt. The port closing in between
    // must not change that answer.
    EXPECT_EQ(ReadUntil(fd, "!\r\n", 5s), "A.1111\r\n!\r\n") << "round " << round;
    close(fd);
  }

  ASSERT_EQ(kill(sim.Pid, SIGTERM), 0);
  EXPECT_EQ(ExitCode(sim.Pid), 0);
  close(sim.Stdout);
  // symlink_status looks at the link itself. exists(link) would follow it to a device that has
  // already gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // The log marks the command it received with " = " and the answer it sent with " > ".
  EXPECT_NE(text.str().find(" = A.1111\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(" > !\n"), std::string::npos) << text.str();
}

TEST_F(ProcessFixture, filesOut_writesEachFileWhenClosed_andAllAgainAtExit) {
  const std::string link = (dir / "meter").string();
  const fs::path out = dir / "received";
  Child sim = Spawn({"--pty", link, "--files-out", out.string()});
  ASSERT_GT(sim.Pid, 0);
  ASSERT_NE(ReadUntil(sim.Stdout, "\n", 10s).find(link), std::string::npos);
  int fd = OpenAsProgram(link);
  ASSERT_GE(fd, 0);
  const auto exchange = [&](const std::string& bytes) {
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return ReadUntil(fd, "!\r\n", 5s);
  };
  // The 13 bytes hold CR LF, a NUL, 0xFF and text that looks like a command, so they only arrive
  // whole if A.12010 takes them by count. Here the count byte is 13, the same value as CR.
  const std::string data(
      "\r\n\0\xFF"
      "A.12030\r\n",
      13);
  exchange("A.12000#files/lib.dll\r\n");
  // A.12000 names the file, A.12010 carries one length byte and then the data, and A.12030 closes
  // the file.
  exchange("A.12010#" + std::string(1, static_cast<char>(data.size())) + data);
  EXPECT_EQ(exchange("A.12030\r\n"), "A.12030\r\n!\r\n");
  // Written at the close, while the meter still runs.
  std::ifstream first(out / "files" / "lib.dll", std::ios::binary);
  // The data is read back before SIGTERM, so the file must have been written when A.12030 closed
  // it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), data);
  exchange("A.12000#../outside\r\n");
  // No A.12030 follows, so this file is still open when the meter stops and is only written at
  // exit.
  exchange("A.12010#\x02zz");
  close(fd);

  ASSERT_EQ(kill(sim.Pid, SIGTERM), 0);
  EXPECT_EQ(ExitCode(sim.Pid), 0);
  close(sim.Stdout);
  // The open file at exit, inside the folder in spite of its name.
  std::ifstream second(out / ".._outside", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(second), {}), "zz");
  EXPECT_FALSE(fs::exists(dir / "outside"));
}

// The usual update as the program makes it, against the process: version,
// vector query, boot command, the classic loader at 9600 baud, Load PC, the
// new version; the flash written out equals the image (srec_cmp), images
// made by srec_cat (the initial one with CR LF line ends).
TEST_F(ProcessFixture, classicUpdate_endsWithTheImageInFlash_andTheNewVersionReported) {
  // The test needs srecord's tools, both to build the images and to compare the flash.
  if (!fs::exists("/usr/bin/srec_cat") || !fs::exists("/usr/bin/srec_cmp"))
    GTEST_SKIP() << "srecord is not installed";
  const fs::path oldImage = dir / "old.lf", image = dir / "new.txt", flash = dir / "flash.txt";
  // Both images put a version text at 0xFF00 and 00 C0 at 0xFFFE, a reset vector of 0xC000. The
  // new firmware runs to 0xC1F0, past where the old one ends.
  const std::string make =
      "srec_cat -generate 0xC000 0xC100 -repeat-string 'old firmware ' -generate 0xFF00 0xFF06 -repeat-data 0x31 "
      "0x2E 0x30 0x30 0x00 0x00 -generate 0xFFFE 0x10000 -repeat-data 0x00 0xC0 -o " +
      oldImage.string() +
      " -ti-txt && srec_cat -generate 0xC000 0xC1F0 -repeat-string 'new firmware ' -generate 0xFF00 0xFF06 "
      "-repeat-data 0x31 0x2E 0x31 0x30 0x00 0x00 -generate 0xFFFE 0x10000 -repeat-data 0x00 0xC0 -o " +
      image.string() + " -ti-txt";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::string crlf;
  // Every LF becomes CR LF, so the flash image the meter loads at start has CR LF line ends.
  for (char c : ReadText(oldImage)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::ofstream(dir / "old.txt", std::ios::binary) << crlf;
  std::ofstream(dir / "meter.profile")
      << "bsl = classic\nflash-image = old.txt\nversion-at = FF00\n";

  const std::string link = (dir / "meter").string();
  Child sim = Spawn({"--pty", link, "--profile", (dir / "meter.profile").string(), "--flash-out",
                     flash.string(), "--log", (dir / "log.txt").string()});
  ASSERT_GT(sim.Pid, 0);
  ASSERT_NE(ReadUntil(sim.Stdout, "\n", 10s).find(link), std::string::npos);
  int fd = OpenAsProgram(link);
  ASSERT_GE(fd, 0);
  const auto say = [&](const std::string& command, const std::string& until) {
    EXPECT_EQ(write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    return ReadUntil(fd, until, 5s);
  };
  // Until the update, A.2001 reports the old image's version text from 0xFF00.
  EXPECT_EQ(say("A.2001\r\n", "1.00\r\n"), "A.2001\r\nI.21#1.00\r\n");
  EXPECT_EQ(say("A.5577\r\n", "C000\r\n"), "A.5577\r\nI.80#0xC000\r\n");
  // The boot command's only answer is its echo, with no prompt, so the read stops at the first CR
  // LF.
  EXPECT_EQ(say("A.5588#QX47\r\n", "\r\n"), "A.5588\r\n");

  // The classic loader's line: 9600 baud with even parity and one stop bit.
  SetLine(fd, B9600, false);
  const auto command = [&](const std::string& frame, std::size_t answer) {
    // Every loader command begins with the sync byte 0x80. The loader must answer 0x90 before the
    // frame is sent.
    EXPECT_EQ(write(fd, "\x80", 1), 1);
    EXPECT_EQ(ReadBytes(fd, 1, 5s), "\x90");
    EXPECT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    return ReadBytes(fd, answer, 5s);
  };
  // These 32 bytes match 0xFFE0..0xFFFF of the old image. 0xFFE0..0xFFFD were never written and so
  // read FF, and 0xFFFE..0xFFFF hold 00 C0.
  const std::string password = std::string(30, '\xFF') + std::string("\x00\xC0", 2);
  EXPECT_EQ(command(classic::Frame(0x10, 0, 0, 0, 0, password), 1), "\x90");
  // The mass erase must come before the data: flash writes only clear bits, and over the old
  // firmware they would not give the image srec_cmp expects.
  EXPECT_EQ(command(classic::Frame(0x18, 0, 0, 0x06, 0xA5), 1), "\x90");
  std::string error;
  auto blocks = ParseTiTxt(ReadText(image), error);
  ASSERT_TRUE(blocks) << error;
  for (const auto& b : *blocks)
    for (std::size_t at = 0; at < b.Bytes.size(); at += 240) {
      const std::string part = b.Bytes.substr(at, 240);
      const std::uint32_t a = b.Address + static_cast<std::uint32_t>(at);
      const auto count = static_cast<std::uint8_t>(part.size());
      // The address goes low byte first. For the part at 0xC0F0, the frame gets F0 and then C0.
      EXPECT_EQ(command(classic::Frame(0x12, a & 0xFF, a >> 8 & 0xFF, count, 0, part), 1), "\x90");
    }
  // Load PC starts the firmware at 0xC000. The address goes in the same low, high order.
  EXPECT_EQ(command(classic::Frame(0x1A, 0x00, 0xC0, 0x58, 0x58), 1), "\x90");

  // The new firmware talks at 4800 baud, 8N2, like the old one.
  SetLine(fd, B4800, true);
  // The restarted firmware announced itself with a prompt first.
  EXPECT_EQ(say("A.2001\r\n", "1.10\r\n"), "!\r\nA.2001\r\nI.21#1.10\r\n");
  close(fd);
  ASSERT_EQ(kill(sim.Pid, SIGTERM), 0);
  EXPECT_EQ(ExitCode(sim.Pid), 0);
  close(sim.Stdout);
  const std::string compare = "srec_cmp " + image.string() + " -ti-txt " + flash.string() +
                              " -ti-txt";
  // Stopping the meter writes --flash-out, so it is compared only after ExitCode has returned.
  EXPECT_EQ(std::system(compare.c_str()), 0) << ReadText(flash);
  EXPECT_NE(ReadText(dir / "log.txt").find("firmware started at C000"), std::string::npos);
}

// The Basic-Loader path against the process: A.1220, the loader's request,
// an S-record firmware made by srec_cat at 19200 baud with RTS/CTS; the
// flash written out equals it (srec_cmp) and the stream is kept byte for byte.
TEST_F(ProcessFixture, basicLoader_programsAnSRecordFirmware_intoFlashOut_andKeepsTheStream) {
  if (!fs::exists("/usr/bin/srec_cat") || !fs::exists("/usr/bin/srec_cmp"))
    GTEST_SKIP() << "srecord is not installed";
  const fs::path firmware = dir / "fw.s19", flash = dir / "flash.txt", out = dir / "received";
  // srec_cat writes the end record (S9) only with a start address.
  const std::string make =
      "srec_cat -generate 0x4000 0x4A00 -repeat-string 'basic firmware ' -generate 0xFFFE "
      "0x10000 -repeat-data 0x00 0x40 -execution-start-address 0x4000 -o " +
      firmware.string();
  ASSERT_EQ(std::system(make.c_str()), 0);
  // The banner the meter sends after A.1220 comes from basic-text.
  std::ofstream(dir / "meter.profile")
      << "basic-loader = yes\nbasic-text = 0 Waiting for S-Record !\n"
         "basic-done-ms = 0\n";
  const std::string link = (dir / "meter").string();
  Child sim = Spawn({"--pty", link, "--profile", (dir / "meter.profile").string(), "--flash-out",
                     flash.string(), "--files-out", out.string()});
  ASSERT_GT(sim.Pid, 0);
  ASSERT_NE(ReadUntil(sim.Stdout, "\n", 10s).find(link), std::string::npos);
  int fd = OpenAsProgram(link);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "A.1220\r\n", 8), 8);
  EXPECT_EQ(ReadUntil(fd, "Record !\r\n", 5s), "A.1220\r\n!\r\nWaiting for S-Record !\r\n");
  // The loader takes the file at 19200 baud with RTS/CTS handshaking.
  SetLine(fd, B19200, true);
  termios tio{};
  tcgetattr(fd, &tio);
  tio.c_cflag |= CRTSCTS;
  tcsetattr(fd, TCSANOW, &tio);
  const std::string file = ReadText(firmware);
  // The port is nonblocking, so writing in 2000-byte blocks and asserting each count catches a
  // write that was only partly taken.
  for (std::size_t at = 0; at < file.size(); at += 2000) {
    const std::string block = file.substr(at, 2000);
    ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  }
  EXPECT_EQ(ReadUntil(fd, "programmed\r\n", 5s), "Flash-Memory programmed\r\n");
  close(fd);
  ASSERT_EQ(kill(sim.Pid, SIGTERM), 0);
  EXPECT_EQ(ExitCode(sim.Pid), 0);
  close(sim.Stdout);
  // The S-record file is compared with the flash written out as TI-TXT.
  const std::string compare = "srec_cmp " + firmware.string() + " " + flash.string() + " -ti-txt";
  EXPECT_EQ(std::system(compare.c_str()), 0) << ReadText(flash);
  // basic-loader.s19 under --files-out must hold the received stream unchanged.
  EXPECT_EQ(ReadText(out / "basic-loader.s19"), file);
}

// The file-programming path against the process: the speed change both
// ways, one file in two frames; the file lands under --files-out with its
// announced time.
TEST_F(ProcessFixture, fileSystem_takesAFileAtTheRaisedRate_andWritesItWithItsTime) {
  // The profile enables the file transfer and sets speed-prompt-ms.
  std::ofstream(dir / "meter.profile") << "wince = yes\nspeed-prompt-ms = 50\n";
  const fs::path out = dir / "received";
  const std::string link = (dir / "meter").string();
  Child sim = Spawn(
      {"--pty", link, "--profile", (dir / "meter.profile").string(), "--files-out", out.string()});
  ASSERT_GT(sim.Pid, 0);
  ASSERT_NE(ReadUntil(sim.Stdout, "\n", 10s).find(link), std::string::npos);
  int fd = OpenAsProgram(link);
  ASSERT_GE(fd, 0);
  const auto say = [&](const std::string& bytes) {
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return ReadUntil(fd, "!\r\n", 5s);
  };
  // The speed change is answered at the old rate, and only then does the test switch its side.
  EXPECT_EQ(say("A.1300#38400\r\n"), "A.1300\r\n!\r\n");
  SetLine(fd, B38400, true);
  std::string data(2500, '\0');
  // Multiplying by 13 and wrapping at 256 gives bytes that include CR, LF and NUL, so a frame can
  // only survive if it is taken by its length.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  // 2024-03-01 12:00:00 as a DOS date-time.
  EXPECT_EQ(say("A.1201#files/app.exe,1482776576,2500\r\n"), "A.1201\r\n!\r\n");
  // The 2500 bytes go as two D frames, 2000 then 500. Each carries its length and CheckCharacter
  // of its bytes, and each is answered with a bare prompt.
  for (std::size_t at = 0; at < data.size(); at += 2000) {
    const std::string block = data.substr(at, 2000);
    EXPECT_EQ(say("D." + std::to_string(block.size()) + "," + CheckCharacter(block) + "#" + block),
              "!\r\n");
  }
  EXPECT_EQ(say("A.1202\r\n"), "A.1202\r\n!\r\n");
  EXPECT_EQ(say("A.1203\r\n"), "A.1203\r\n!\r\n");
  EXPECT_EQ(say("A.1300#4800\r\n"), "A.1300\r\n!\r\n");
  SetLine(fd, B4800, true);
  // A.1111 answering at 4800 shows the meter really went back to the normal rate.
  EXPECT_EQ(say("A.1111\r\n"), "A.1111\r\n!\r\n");
  close(fd);
  ASSERT_EQ(kill(sim.Pid, SIGTERM), 0);
  EXPECT_EQ(ExitCode(sim.Pid), 0);
  close(sim.Stdout);
  const fs::path written = out / "files" / "app.exe";
  EXPECT_EQ(ReadText(written), data);
  // The stored time is read in local time, and the test checks only the year and the hour against
  // the time A.1201 sent.
  const auto time = std::chrono::system_clock::to_time_t(
      std::chrono::file_clock::to_sys(fs::last_write_time(written)));
  std::tm local{};
  localtime_r(&time, &local);
  EXPECT_EQ(local.tm_year + 1900, 2024);
  EXPECT_EQ(local.tm_hour, 12);
}

// A hang-up as when a USB adapter is pulled: the program's end sees POLLHUP
// and EIO. With reconnect a new line appears under the link, at a fresh
// pseudo-terminal's 38400 baud, and the meter is still in its boot loader.
TEST_F(ProcessFixture, hangUp_closesTheLine_andReconnect_bringsTheMeterBackAsItWas) {
  const std::string link = (dir / "meter").string(), log = (dir / "log.txt").string();
  Child sim =
      Spawn({"--pty", link, "--log", log, "--fault", "hangup:A.5588", "--fault", "reconnect:200"});
  ASSERT_GT(sim.Pid, 0);
  ASSERT_NE(ReadUntil(sim.Stdout, "\n", 10s).find(link + " -> /dev/"), std::string::npos);
  int fd = OpenAsProgram(link);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "A.5588#QX47\r\n", 13), 13);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  // The test's side of the line must see the hang-up as POLLHUP, and a write must fail with EIO.
  EXPECT_TRUE(p.revents & POLLHUP) << p.revents;
  EXPECT_EQ(write(fd, "\x80", 1), -1);
  EXPECT_EQ(errno, EIO);
  close(fd);

  // The new line is announced like the first.
  const std::string again = ReadUntil(sim.Stdout, "\n", 10s);
  const auto arrow = again.find(link + " -> ");
  ASSERT_NE(arrow, std::string::npos) << again;
  // The offset skips the link and " -> ", four characters, and the text runs up to the newline.
  // That leaves the device path.
  const std::string device =
      again.substr(arrow + link.size() + 4, again.find('\n') - arrow - link.size() - 4);
  EXPECT_EQ(fs::read_symlink(link).string(), device);
  // The line is opened without SetLine so that the speed read next belongs to the fresh
  // pseudo-terminal.
  fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B38400));
  SetLine(fd, B9600, false);
  // A 0x90 reply to the loader's sync byte shows the meter is still in its boot loader after the
  // reconnect.
  ASSERT_EQ(write(fd, "\x80", 1), 1);
  EXPECT_EQ(ReadBytes(fd, 1, 5s), "\x90");
  close(fd);

  ASSERT_EQ(kill(sim.Pid, SIGTERM), 0);
  EXPECT_EQ(ExitCode(sim.Pid), 0);
  close(sim.Stdout);
  const std::string text = ReadText(log);
  EXPECT_NE(text.find(" - fault hangup:A.5588: "), std::string::npos) << text;
  EXPECT_NE(text.find(" - line back: " + link + " -> " + device), std::string::npos) << text;
}

// A chattering meter: noise bytes between its answers, never inside one.
TEST_F(ProcessFixture, chatter_sendsNoiseBetweenAnswers_fromTheNamedAnswerOn) {
  const std::string link = (dir / "meter").string();
  Child sim = Spawn({"--pty", link, "--fault", "chatter:5:A.1000"});
  ASSERT_GT(sim.Pid, 0);
  ASSERT_NE(ReadUntil(sim.Stdout, "\n", 10s).find(link), std::string::npos);
  int fd = OpenAsProgram(link);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "A.1111\r\n", 8), 8);
  // Before A.1000 there is no noise, so the answer is exact.
  EXPECT_EQ(ReadUntil(fd, "!\r\n", 5s), "A.1111\r\n!\r\n");
  ASSERT_EQ(write(fd, "A.1000\r\n", 8), 8);
  EXPECT_TRUE(
      ReadUntil(fd, "!\r\n", 5s).starts_with("A.1000\r\n!\r\n"));  // noise may follow at once
  const std::string noise = ReadBytes(fd, 3, 5s);
  EXPECT_EQ(noise.size(), 3u);
  // None of the noise may be a character that frames the protocol. The explicit length of 8 keeps
  // the NUL in the set.
  EXPECT_EQ(noise.find_first_of(std::string("\r\n.!?#$\0", 8)), std::string::npos) << noise;
  // A whole answer among the noise.
  ASSERT_EQ(write(fd, "A.2000\r\n", 8), 8);
  // Noise can come before the answer and between its parts. The answer is read in two steps, and
  // the test only looks for it inside the text.
  std::string got = ReadUntil(fd, "I.20#", 5s);
  got += ReadUntil(fd, "\r\n", 5s);
  EXPECT_NE(got.find("A.2000\r\nI.20#"), std::string::npos) << got;
  close(fd);
  ASSERT_EQ(kill(sim.Pid, SIGTERM), 0);
  EXPECT_EQ(ExitCode(sim.Pid), 0);
  close(sim.Stdout);
}

TEST_F(ProcessFixture, exitCodes_badUsage64_linkNotPossible1) {
  // Without --pty the usage is bad, and the exit code is 64. quiet keeps the error text out of the
  // test output.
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
  // A path that already holds a regular file cannot become the link. That gives exit code 1, and
  // the file must be left as it was.
  Child taken = Spawn({"--pty", occupied}, true);
  EXPECT_EQ(ExitCode(taken.Pid), 1);
  close(taken.Stdout);
  EXPECT_TRUE(fs::is_regular_file(occupied));
}

}  // namespace
}  // namespace metersim
