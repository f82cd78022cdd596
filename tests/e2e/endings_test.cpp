// The exchanges after the firmware whose answer does not come (a block of a
// file, the end of a file, the air pressure) and the end of a run with a
// secondary file: every run ends in its bound and says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <thread>

#include "e2e/BslImages.h"
#include "e2e/Meter.h"
#include "e2e/Process.h"

namespace mu::test {
namespace {

namespace fs = std::filesystem;

const char* const kNoTools = "srec_cat and srec_cmp (Debian srecord) are needed";
const std::string kDone = "Download erfolgreich ausgef\xC3\xBChrt !";
const std::string kAborted = "Das Update wurde abgebrochen.";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string NoAnswerTo(const std::string& command) {
  return "Das Messger\xC3\xA4t hat auf " + command + " nicht geantwortet.";
}

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 53 + 7) & 0xFF);
  return bytes;
}

struct Unanswered {
  const char* name;
  const char* fault;    // the answer the meter loses
  const char* command;  // as the abort text names it
};

void PrintTo(const Unanswered& c, std::ostream* os) { *os << c.name; }

class UnansweredFileCommand : public ::testing::TestWithParam<Unanswered> {};

// The firmware goes in, the transfer of the file after it loses an answer:
// the run ends naming the command, never with the success text.
TEST_P(UnansweredFileCommand, endsTheRunNamingIt) {
  if (!HaveTools()) GTEST_SKIP() << kNoTools;
  const Unanswered& c = GetParam();
  TempDir dir;
  const fs::path folder = dir / "prog";
  CopyFolder(Fixture("classic"), folder);
  Edit(folder / "ProgDevice.ini", "ProgFile2=MultiZ47r.txt", "ProgFile2=MultiZ47r.txt,files/*.*");
  WriteAll(folder / "files" / "data.bin", Pattern(700));
  Meter meter(dir, "com1", ClassicMeter(dir, "11010", "11010.100", "1.00", "20261212"),
              {"--files-out", (dir / "out").string(), "--fault", c.fault});

  RunResult r = RunUpdater(folder, {{1, meter.Link()}}, {}, std::chrono::seconds(40));
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, NoAnswerTo(c.command))) << r.out;
  EXPECT_TRUE(Has(r.out, kAborted)) << r.out;

  EXPECT_FALSE(Has(r.out, kDone)) << r.out;
  const std::vector<std::string> commands = meter.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "U.606"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, UnansweredFileCommand,
    ::testing::Values(Unanswered{"opening", "lose-reply:A.12000", "A.12000"},
                      Unanswered{"secondBlock", "lose-reply:A.12010:2", "A.12010"},
                      Unanswered{"end", "lose-reply:A.12030", "A.12030"}),
    [](const ::testing::TestParamInfo<Unanswered>& info) { return std::string(info.param.name); });

TEST(Endings, airPressureWithoutAnswer_endsTheRunNamingIt) {
  if (!HaveTools()) GTEST_SKIP() << kNoTools;
  TempDir dir;
  const fs::path folder = dir / "prog";
  CopyFolder(Fixture("classic"), folder);
  Edit(folder / "ProgDevice.ini", "11010", "28160");
  Meter meter(dir, "com1", ClassicMeter(dir, "28160", "28160.100", "1.01", "14111108"),
              {"--fault", "lose-reply:A.6162"});
  RunResult r = RunUpdater(folder, {{1, meter.Link()}}, {}, std::chrono::seconds(40));
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, NoAnswerTo("A.6162"))) << r.out;
  EXPECT_FALSE(Has(r.out, kDone)) << r.out;
}

// The line's settings as the next program to open it finds them.
std::optional<termios> SettingsOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  termios tio{};
  const bool ok = tcgetattr(fd, &tio) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return tio;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

TEST(Endings, stopSignalInMidWrite_endsWith130_andRestoresTheLineSettings) {
  TempDir dir;
  const fs::path folder = dir / "prog";
  CopyFolder(Fixture("classic"), folder);
  // The signal comes when the meter takes the first block.
  Meter meter(dir, "com1",
              "device = 11010.000\npcb = 11010.100\nversion = 1.00\nserial = 20261212\n"
              "bsl = classic\nchip-id = F149\nbsl-version = 1.61\nreset-vector = C000\n"
              "version-at = FF00\n");
  const std::optional<termios> before = SettingsOf(meter.Link());
  ASSERT_TRUE(before);
  Process p({MeterUpdate(), "--cli", "--folder", folder.string(), "--delay-divisor", "10", "--port",
             "1=" + meter.Link(), "--yes"});
  const fs::path log = dir / "com1.log";
  ASSERT_TRUE(WaitForText(log.string(), "rx-data", std::chrono::seconds(30)))
      << "the loader writes\n"
      << ReadAll(log);
  const int status = p.Stop(SIGINT, std::chrono::seconds(10));
  EXPECT_EQ(status, 130) << p.Out() << p.Err();
  EXPECT_TRUE(Has(p.Out(), "abgebrochen")) << p.Out();
  const std::optional<termios> after = SettingsOf(meter.Link());
  ASSERT_TRUE(after);
  EXPECT_TRUE(SameSettings(*before, *after)) << "the line keeps the loader's settings";
}

// The window takes a stop signal as its close box: it closes, status 0.
TEST(Endings, stopSignalToTheWindow_closesIt) {
  TempDir dir;
  const fs::path folder = dir / "prog";
  CopyFolder(Fixture("classic"), folder);
  Process p({MeterUpdate(), "--folder", folder.string(), "--port", "1=" + (dir / "none").string()},
            {{"QT_QPA_PLATFORM", "offscreen"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(p.Running()) << p.Out() << p.Err();
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(p.Stop(SIGTERM, std::chrono::seconds(5)), 0) << p.Out() << p.Err();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
}

}  // namespace
}  // namespace mu::test
