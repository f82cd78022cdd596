// The exchanges after the firmware whose answer does not come (a block of a
// file, the end of a file, the air pressure) and the end of a run with a
// secondary file: every run ends in its bound and says why. A run has one
// end: a prompt where a reply is due, a port beside the meter that prompts
// to everything or chatters, and a stop signal in any of the program's long
// waits end it once, never with a success the meter's flash does not show.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>

#include "e2e/BslImages.h"
#include "e2e/Meter.h"
#include "e2e/Process.h"
#include "fakes/PtyPair.h"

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

// ---- one end per run -----------------------------------------------------------------------

// The demo: its meter holds firmware 1.00 (36 KB), its folder offers 1.10.
const fs::path kDemo = fs::path(MU_FIXTURES) / ".." / ".." / "demo";

// The demo meter's profile, holding `firmware` (a path below the demo folder,
// or an absolute one) wherever the profile is written.
std::string DemoMeter(const fs::path& firmware = "meter/MultiZ47r-1.00.txt") {
  std::string profile = ReadAll(kDemo / "meter.profile");
  const std::string key = "flash-image = meter/MultiZ47r-1.00.txt";
  profile.replace(profile.find(key), key.size(), "flash-image = " + (kDemo / firmware).string());
  return profile + "\n";
}

// A port that answers every command the program sends with a prompt alone.
std::string PromptsToEverything() {
  std::string profile = "echo = none\n";
  for (const char* command :
       {"A.1111", "A.1000", "A.2003", "A.2000",  "A.2001",  "A.4001",  "A.1200", "A.1220", "A.1230",
        "A.1231", "A.1500", "A.1121", "A.5577",  "A.5555",  "A.5588",  "A.5566", "A.5567", "A.1600",
        "A.2005", "A.2100", "A.6162", "A.12000", "A.12010", "A.12030", "U.606"})
    profile += "reply." + std::string(command) + " =\nprompt." + command + " = yes\n";
  return profile;
}

struct Neighbour {
  int com;
  std::string profile;
  Strings faults;
};

struct EndingCase {
  const char* name;
  std::string extra = {};                  // lines added to the demo meter's profile (COM 3)
  std::vector<Neighbour> neighbours = {};  // ports beside it
  bool updated = false;                    // nothing stands in the way: the update must complete
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

// A prompt where the identification expects its reply, or where the way into
// the boot loader expects the reset vector.
EndingCase PromptInsteadOfReply(const char* name, const std::string& command) {
  return {name, "reply." + command + " = !\nprompt." + command + " = yes\n"};
}

class OneEnd : public ::testing::TestWithParam<EndingCase> {};

TEST_P(OneEnd, runEndsOnce_successOnlyWithTheFirmwareInTheMeter) {
  if (!HaveTools()) GTEST_SKIP() << kNoTools;
  const EndingCase& c = GetParam();
  TempDir dir;
  const fs::path prog = dir / "prog";
  CopyFolder(kDemo, prog);
  std::vector<std::pair<int, std::string>> ports;
  std::vector<std::unique_ptr<Meter>> neighbours;
  for (const Neighbour& n : c.neighbours) {
    Strings args;
    for (const std::string& f : n.faults) args.insert(args.end(), {"--fault", f});
    neighbours.push_back(
        std::make_unique<Meter>(dir, "com" + std::to_string(n.com), n.profile, args));
    ports.emplace_back(n.com, neighbours.back()->Link());
  }
  Meter meter(dir, "com3", DemoMeter() + c.extra, {"--flash-out", (dir / "flash.txt").string()});
  ports.emplace_back(3, meter.Link());
  const fs::path log = dir / "run.log";
  const RunResult r =
      RunUpdater(prog, ports, {"--yes", "--log", log.string()}, std::chrono::seconds(60));
  const std::string meterLog = meter.StopAndLog();
  ASSERT_NE(r.status, -1) << "no end within 60 s\n"
                          << r.out << "\nthe meter's log ends:\n"
                          << Tail(meterLog);
  EXPECT_EQ(EndLines(log).size(), 1u) << ReadAll(log);
  const int successes = Count(r.out, kDone);
  EXPECT_LE(successes, 1) << r.out;
  EXPECT_FALSE(successes > 0 && Has(r.out, kAborted)) << "an abort and a success\n" << r.out;
  EXPECT_EQ(r.status == 0, successes == 1) << "status " << r.status << "\n" << r.out;
  if (r.status == 0) {
    EXPECT_TRUE(FlashHolds(prog / "MultiZ47r.txt", dir / "flash.txt"))
        << "success reported for a meter that did not get the firmware; its log ends:\n"
        << Tail(meterLog);
  }
  if (c.updated) {
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, OneEnd,
    ::testing::Values(
        PromptInsteadOfReply("promptForThePcbNumber", "A.2003"),
        PromptInsteadOfReply("promptForTheDeviceNumber", "A.2000"),
        PromptInsteadOfReply("promptForTheVersion", "A.2001"),
        PromptInsteadOfReply("promptForTheSerialNumber", "A.4001"),
        PromptInsteadOfReply("promptForTheResetVector", "A.5577"),
        EndingCase{"portPromptingToEverythingOnCom1", "", {{1, PromptsToEverything(), {}}}, true},
        EndingCase{"twoChatteringPortsBesideTheMeter",
                   "",
                   {{1, "mode = silent\n", {"chatter:10"}}, {2, "mode = silent\n", {"chatter:10"}}},
                   true}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// A stop signal in one of the program's long waits: the program ends within
// the bound (the console's status for a signal, 130), restores the line's
// settings and leaves the meter for the next start, which completes the
// update. The waits are real (no delay divisor) where the signal must land
// inside one.
struct StopCase {
  const char* name;
  std::string extra = {};                          // lines added to the demo meter's profile
  fs::path firmware = "meter/MultiZ47r-1.00.txt";  // what the meter holds
  bool realWaits = true;
  bool askOnATerminal = false;  // standard input a terminal, no --yes: a question waits there
  // The program is in its wait once the meter's log shows `text` after `after`
  // (or once it asks, with `askOnATerminal`).
  std::string after = {}, text = {};
  bool switchedOffAndOn = false;  // the meter waits in its loader: the next start meets it anew
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopSignal : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopSignal, endsTheRunAtOnce_andTheNextStartCompletesTheUpdate) {
  if (!HaveTools()) GTEST_SKIP() << kNoTools;
  const StopCase& c = GetParam();
  TempDir dir;
  const fs::path prog = dir / "prog";
  CopyFolder(kDemo, prog);
  const fs::path flash = dir / "flash.txt";
  auto meter = std::make_unique<Meter>(dir, "com1", DemoMeter(c.firmware) + c.extra,
                                       Strings{"--flash-out", flash.string()});
  const std::optional<termios> before = SettingsOf(meter->Link());
  ASSERT_TRUE(before);

  PtyPair terminal;
  Strings args = {MeterUpdate(), "--cli",
                  "--folder",    prog.string(),
                  "--port",      "1=" + meter->Link(),
                  "--log",       (dir / "run.log").string()};
  if (!c.realWaits) args.insert(args.end(), {"--delay-divisor", "10"});
  if (!c.askOnATerminal) args.push_back("--yes");
  Process p(args, {}, c.askOnATerminal ? terminal.Path() : "/dev/null");
  const std::string meterLog = (dir / "com1.log").string();
  const bool reached = c.askOnATerminal
                           ? p.WaitForOut("(j/n, y/n) >", std::chrono::seconds(30))
                           : WaitForTextAfter(meterLog, c.after, c.text, std::chrono::seconds(60));
  ASSERT_TRUE(reached) << "the program never got to its wait\n" << p.Out() << ReadAll(meterLog);
  ASSERT_TRUE(p.Running()) << p.Out();

  const auto sent = std::chrono::steady_clock::now();
  const int status = p.Stop(SIGTERM, std::chrono::seconds(5));
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_EQ(status, 130) << "ended " << took << " s after the signal (137: killed at 5 s)\n"
                         << p.Out() << p.Err();
  EXPECT_FALSE(Has(p.Out(), kDone)) << p.Out();
  EXPECT_LE(EndLines(dir / "run.log").size(), 1u) << ReadAll(dir / "run.log");
  const std::optional<termios> after = SettingsOf(meter->Link());
  ASSERT_TRUE(after);
  EXPECT_TRUE(SameSettings(*before, *after)) << "the line keeps the program's settings";

  if (c.switchedOffAndOn) {
    meter->StopAndLog();
    fs::copy_file(flash, dir / "kept.txt");
    meter = std::make_unique<Meter>(dir, "com1b", DemoMeter(dir / "kept.txt"),
                                    Strings{"--flash-out", flash.string()});
  }
  // --force: a meter that holds 1.10 (from the start, or written before the
  // signal) is written again; --yes alone would leave it as it is.
  const RunResult next = RunUpdater(prog, {{1, meter->Link()}}, {"--yes", "--force"});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  meter->StopAndLog();
  EXPECT_TRUE(FlashHolds(prog / "MultiZ47r.txt", flash));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, StopSignal,
    ::testing::Values(
        // The meter talks at 9600 baud: the search waits for it at 4800 first.
        StopCase{.name = "inTheSearch", .extra = "baud = 9600\n", .text = "unreadable"},
        // The boot command taken: the driver waits for the meter's restart
        // into its loader.
        StopCase{.name = "whileTheMeterEntersItsBootLoader",
                 .text = "line handed to classic-bsl",
                 .switchedOffAndOn = true},
        // The new firmware announced itself: the pause before the final command.
        StopCase{.name = "inThePauseAfterTheFirmware",
                 .after = "load-pc: firmware started",
                 .text = "> !"},
        // The meter holds 1.10 already: "download anyway?" waits for an answer.
        StopCase{.name = "whileAQuestionWaitsOnTheTerminal",
                 .firmware = "MultiZ47r.txt",
                 .realWaits = false,
                 .askOnATerminal = true}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mu::test
