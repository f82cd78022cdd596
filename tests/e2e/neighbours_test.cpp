// Devices beside the meter during the search, end to end: noise holding the
// answer bytes of a boot loader, a plug that echoes every byte, a modem, a
// device that prompts to every line. None of them ends, decides or
// redirects a run: the meter on COM 3 gets its firmware (status 0), and
// without a meter the program ends with "no meter" (status 3), never with
// the lab loader's file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "e2e/BslImages.h"
#include "e2e/Meter.h"
#include "e2e/Process.h"
#include "fakes/PtyPair.h"

namespace mu::test {
namespace {

namespace fs = std::filesystem;

const fs::path kDemo = fs::path(MU_FIXTURES) / ".." / ".." / "demo";
const std::string kDone = "Download erfolgreich ausgef\xC3\xBChrt !";
const std::string kNoMeter = "Kein Ger\xC3\xA4t gefunden";

// The demo meter holding its old firmware wherever the profile is written.
std::string DemoMeter() {
  std::string profile = ReadAll(kDemo / "meter.profile");
  const std::string key = "flash-image = meter/MultiZ47r-1.00.txt";
  profile.replace(profile.find(key), key.size(),
                  "flash-image = " + (kDemo / "meter/MultiZ47r-1.00.txt").string());
  return profile + "\n";
}

// A port that answers every command the program sends with a prompt alone
// (metersim).
std::string PromptsToEverything() {
  std::string profile = "echo = none\n";
  for (const char* command : {"A.1111", "A.1000", "A.2003", "A.2000", "A.2001", "A.4001",
                              "A.1200", "A.1220", "A.1230", "A.1231", "A.1500", "A.1121",
                              "A.5577", "A.5555", "A.5588", "A.5566", "A.5567", "A.1600"})
    profile += "reply." + std::string(command) + " =\nprompt." + command + " = yes\n";
  return profile;
}

// What a device played by the test does with what the program wrote; it may
// also speak unasked every 10 ms (`Idle`).
struct Device {
  virtual ~Device() = default;
  virtual std::string Answer(const std::string& received) = 0;
  virtual std::string Idle() { return {}; }
};

// Noise: random bytes with the answers of a loader, prompts and frames in them.
struct Junk final : Device {
  std::mt19937 random{4711};
  std::string Answer(const std::string&) override { return {}; }
  std::string Idle() override {
    static const std::string kPieces[] = {"\x90", "Q", "!", "h00h", "\r\n", "\x16", "\x1D", "I.2"};
    std::string bytes;
    for (int i = 0; i < 24; ++i) {
      if (random() % 4 == 0)
        bytes += kPieces[random() % std::size(kPieces)];
      else
        bytes += static_cast<char>(random() & 0xFF);
    }
    return bytes;
  }
};

// A loopback plug: every byte comes back.
struct Loopback final : Device {
  std::string Answer(const std::string& received) override { return received; }
};

// A modem with its echo on: each line is echoed and answered with a result.
struct Modem final : Device {
  std::string line;
  int next = 0;
  std::string Answer(const std::string& received) override {
    static const char* const kResults[] = {"OK", "ERROR", "RING", "NO CARRIER"};
    std::string out = received;
    for (char c : received) {
      if (c != '\r') {
        line += c;
        continue;
      }
      line.clear();
      out += std::string("\r\n") + kResults[next++ % 4] + "\r\n";
    }
    return out;
  }
};

// A prompt to every line.
struct PromptsToEveryLine final : Device {
  std::string Answer(const std::string& received) override {
    std::string out;
    for (char c : received)
      if (c == '\n') out += "!\r\n";
    return out;
  }
};

// Plays a device on a pseudo-terminal's master until destroyed.
class PlayedPort {
 public:
  explicit PlayedPort(std::unique_ptr<Device> device)
      : device_(std::move(device)), stop_(eventfd(0, 0)) {
    fcntl(pty_.Master(), F_SETFL, fcntl(pty_.Master(), F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }
  ~PlayedPort() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
    thread_.join();
    close(stop_);
  }
  const std::string& Path() const { return pty_.Path(); }

 private:
  void Run() {
    for (;;) {
      pollfd fds[2] = {{pty_.Master(), POLLIN, 0}, {stop_, POLLIN, 0}};
      // The 10 ms are the pace of a device that speaks unasked.
      if (poll(fds, 2, 10) < 0 || fds[1].revents) return;
      std::string out;
      if (fds[0].revents & POLLIN) {
        char buffer[512];
        const ssize_t n = ::read(pty_.Master(), buffer, sizeof buffer);
        if (n > 0) out = device_->Answer(std::string(buffer, static_cast<std::size_t>(n)));
      }
      out += device_->Idle();
      // A full line (nobody reads the port any more) drops the bytes.
      if (!out.empty()) [[maybe_unused]] auto n = ::write(pty_.Master(), out.data(), out.size());
    }
  }

  PtyPair pty_;
  std::unique_ptr<Device> device_;
  int stop_;
  std::thread thread_;
};

enum class Played { Junk, Loopback, Modem, Prompts, PromptsSim };

std::unique_ptr<Device> Make(Played kind) {
  switch (kind) {
    case Played::Junk:
      return std::make_unique<Junk>();
    case Played::Loopback:
      return std::make_unique<Loopback>();
    case Played::Modem:
      return std::make_unique<Modem>();
    default:
      return std::make_unique<PromptsToEveryLine>();
  }
}

struct NeighbourCase {
  const char* name;
  std::vector<Played> beside;  // on COM 1, COM 2, ...
  bool meter;                  // the demo meter on COM 3
};

void PrintTo(const NeighbourCase& c, std::ostream* os) { *os << c.name; }

class Neighbours : public ::testing::TestWithParam<NeighbourCase> {};

TEST_P(Neighbours, neverDecideTheRun_theMeterOnCom3IsUpdated_withoutItNoMeterIsFound) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  const NeighbourCase& c = GetParam();
  TempDir dir;
  const fs::path prog = dir / "prog";
  CopyFolder(kDemo, prog);
  std::vector<std::pair<int, std::string>> ports;
  std::vector<std::unique_ptr<PlayedPort>> played;
  std::vector<std::unique_ptr<Meter>> sims;
  int com = 1;
  for (Played kind : c.beside) {
    if (kind == Played::PromptsSim) {
      sims.push_back(std::make_unique<Meter>(dir, "com" + std::to_string(com), PromptsToEverything()));
      ports.emplace_back(com++, sims.back()->Link());
    } else {
      played.push_back(std::make_unique<PlayedPort>(Make(kind)));
      ports.emplace_back(com++, played.back()->Path());
    }
  }
  std::unique_ptr<Meter> meter;
  if (c.meter) {
    meter = std::make_unique<Meter>(dir, "com3", DemoMeter(),
                                    Strings{"--flash-out", (dir / "flash.txt").string()});
    ports.emplace_back(3, meter->Link());
  }
  const RunResult r = RunUpdater(prog, ports, {"--yes", "--debug"}, std::chrono::seconds(90));
  const std::string meterLog = meter ? meter->StopAndLog() : "";
  ASSERT_NE(r.status, -1) << "no end within 90 s\n" << Tail(r.out, 4000);
  EXPECT_EQ(r.out.find("LabXXX.txt"), std::string::npos) << Tail(r.out, 4000);
  if (c.meter) {
    EXPECT_EQ(r.status, 0) << Tail(r.out, 4000) << "\nthe meter's log ends:\n" << Tail(meterLog);
    EXPECT_EQ(Count(r.out, kDone), 1);
    EXPECT_TRUE(FlashHolds(prog / "MultiZ47r.txt", dir / "flash.txt"));
  } else {
    EXPECT_EQ(r.status, 3) << Tail(r.out, 4000);
    EXPECT_EQ(Count(r.out, kNoMeter), 2) << "the first report searches again";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Search, Neighbours,
    ::testing::Values(
        NeighbourCase{"junkOnCom1", {Played::Junk}, true},
        NeighbourCase{"loopbackOnCom1", {Played::Loopback}, true},
        NeighbourCase{"modemOnCom1", {Played::Modem}, true},
        NeighbourCase{"promptToEveryLineOnCom1", {Played::Prompts}, true},
        NeighbourCase{"promptingMeterOnCom1_junkOnCom2", {Played::PromptsSim, Played::Junk}, true},
        NeighbourCase{"noMeter_junkAndLoopback", {Played::Junk, Played::Loopback}, false},
        NeighbourCase{"noMeter_modemAndPrompts", {Played::Modem, Played::Prompts}, false}),
    [](const ::testing::TestParamInfo<NeighbourCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mu::test
