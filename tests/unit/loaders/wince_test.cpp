// The file-system transfer: the check character and the frame (pure), and
// whole Program calls against a scripted file system behind a scripted port.
// The meter checks every frame with its own CRC, reads only what was sent at
// its own rate and answers once a command has arrived (its wire time); the
// fake host's clock runs the 8 s time-out only when the meter stays silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fakes/DriverWindow.h"
#include "fakes/ProgramFolder.h"
#include "loaders/WinCEProg.h"

namespace mu {
namespace {

using namespace std::chrono_literals;

// ---- check character, frame, file time ----------------------------------------------------

TEST(WinCEFrameTest, checkCharacter_isCrc8Hitag_withZeroAndDelimitersReplaced) {
  struct Row {
    std::string block;
    std::uint8_t check;
  };
  // The single bytes are those whose CRC-8/HITAG is 0x00, '#', ',', 'D' and 'E'.
  const Row rows[] = {
      {"123456789", 0xB4},  // the parameter set's check value
      {"", 0xFF},           // the initial value
      {"\xFF", 0x01},       // 0x00 -> 0x01
      {"\xCA", 0x24},       // '#' -> '$'
      {"\x08", 0x2D},       // ',' -> '-'
      {"\x8E", 0x45},       // 'D' -> 'E'
      {"\x0D", 0x45},       // 'E' itself stays
  };
  for (const Row& row : rows) EXPECT_EQ(WinCECheckCharacter(row.block), row.check) << row.block;
  for (int b = 0; b < 256; ++b) {
    const std::uint8_t c = WinCECheckCharacter(std::string(1, static_cast<char>(b)));
    EXPECT_TRUE(c != 0x00 && c != '#' && c != ',' && c != 'D') << b;
  }
}

TEST(WinCEFrameTest, dataFrame_isHeaderThenTheRawBytes) {
  EXPECT_EQ(WinCEDataFrame(""), "D.0,\xFF#");
  EXPECT_EQ(WinCEDataFrame("123456789"), "D.9,\xB4#123456789");
  const std::string raw("a\0#\r\nD,", 7);
  EXPECT_EQ(WinCEDataFrame(raw),
            std::string("D.7,") + static_cast<char>(WinCECheckCharacter(raw)) + "#" + raw);
  EXPECT_EQ(WinCEDataFrame(std::string(2000, 'x')).substr(0, 7), "D.2000,");
}

TEST(WinCEFrameTest, dosDateTime_packsDateAboveTime_andClampsTheRange) {
  const auto tm = [](int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi,
    t.tm_sec = s;
    return t;
  };
  EXPECT_EQ(DosDateTime(tm(2024, 3, 5, 13, 45, 58)), 0x58656DBDu);
  EXPECT_EQ(DosDateTime(tm(1980, 1, 1, 0, 0, 1)), 0x00210000u) << "seconds in steps of two";
  EXPECT_EQ(DosDateTime(tm(1979, 12, 31, 23, 59, 59)), 0x00210000u);
  EXPECT_EQ(DosDateTime(tm(2200, 1, 1, 0, 0, 0)), 0xFF9FBF7Du);
}

// ---- the scripted file system ----------------------------------------------------------------

std::uint8_t ReferenceCrc(const std::string& bytes) {
  std::uint8_t c = 0xFF;
  for (unsigned char b : bytes)
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((c >> 7) ^ (b >> bit)) & 1;
      c = static_cast<std::uint8_t>(c << 1);
      if (top) c ^= 0x1D;
    }
  return c;
}

struct MeterScript {
  bool silentAfterRaise = false;  // the line goes dead once the speed was raised
  std::string resendFirstFrame;   // the parameter of a 261 answer to the first frame
  std::string skipFile;           // answered with 260 when announced
  // The user presses Escape (a marker line for the reader) as this frame
  // (counted from 1) is answered; its prompt follows the marker.
  std::size_t escapeAtFrame = 0;
  std::size_t skipAtFrame = 0;        // this frame is answered with 260, out of place
  std::uint32_t speedPromptMs = 300;  // the answer to a speed change, after its arrival
  std::string chatter;                // a line of noise before every answer
  std::size_t hangUpAtFrame = 0;      // the cable goes as this frame arrives
};

// The meter's file system at its own rate: it reads a command only when the
// port sent it at that rate, switches as soon as it has read a speed change,
// and answers each command once it has arrived (after its wire time).
class FileSystemMeter {
 public:
  FileSystemMeter(test::ScriptedPort& port, MeterScript script)
      : port_(port), script_(std::move(script)), rate_(port.LoadV24Parameter().Baud) {
    port_.SetResponder([this](std::string_view written) {
      in_.append(written);
      while (Step()) {
      }
    });
  }
  ~FileSystemMeter() { port_.SetResponder(nullptr); }
  FileSystemMeter(const FileSystemMeter&) = delete;
  FileSystemMeter& operator=(const FileSystemMeter&) = delete;

  // Commands as received ("D <len>" for frames; "garbled" for one sent at
  // another rate), the line speed each arrived at, the raw frames, and the
  // files as they were written.
  std::vector<std::string> log;
  std::vector<int> speeds;
  std::vector<std::string> frames;
  std::map<std::string, std::string> files;
  std::vector<std::string> announcedOrder;
  int Rate() const { return rate_; }

 private:
  void Send(const std::string& s, std::uint32_t afterArrivalMs = 0) {
    if (silent_) return;
    const auto arrival = static_cast<std::uint32_t>(port_.LineFreeAt() - port_.Now());
    if (!script_.chatter.empty()) port_.Arrive(script_.chatter + "\r\n", arrival, rate_);
    port_.Arrive(s, arrival + afterArrivalMs, rate_);
  }
  int Speed() const { return port_.LoadV24Parameter().Baud; }
  bool Readable() {
    speeds.push_back(Speed());
    if (Speed() == rate_) return true;
    log.back() = "garbled";
    return false;
  }

  bool Step() {
    if (in_.rfind("D.", 0) == 0) return Frame();
    const auto end = in_.find("\r\n");
    if (end == std::string::npos) return false;
    const std::string line = in_.substr(0, end);
    in_.erase(0, end + 2);
    log.push_back(line);
    if (!Readable()) return true;
    if (line.rfind("A.1300#", 0) == 0) {
      rate_ = std::stoi(line.substr(7));
      if (script_.silentAfterRaise && rate_ != 4800) silent_ = true;
      return Send("!\r\n", script_.speedPromptMs), true;
    }
    if (line.rfind("A.1201#", 0) == 0 || line.rfind("A.1205#", 0) == 0) {
      current_ = line.substr(7, line.find(',') - 7);
      announcedOrder.push_back(current_);
      if (current_ == script_.skipFile) return Send("I.260\r\n"), true;
      files[current_];
    }
    Send("!\r\n");
    return true;
  }

  bool Frame() {
    const auto hash = in_.find('#', 2);
    if (hash == std::string::npos) return false;
    const std::size_t length = std::stoul(in_.substr(2, in_.find(',') - 2));
    if (in_.size() < hash + 1 + length) return false;
    const std::string frame = in_.substr(0, hash + 1 + length);
    const std::string data = frame.substr(hash + 1);
    const auto check = static_cast<std::uint8_t>(frame[hash - 1]);
    in_.erase(0, frame.size());
    log.push_back("D " + std::to_string(length));
    if (!Readable()) return true;
    frames.push_back(frame);
    if (frames.size() == script_.hangUpAtFrame)
      return port_.HangUp(static_cast<std::uint32_t>(port_.LineFreeAt() - port_.Now())), true;
    std::uint8_t expected = ReferenceCrc(data);
    if (expected == 0) expected = 1;
    if (expected == 'D' || expected == ',' || expected == '#') ++expected;
    if (check != expected) return Send("I.261#2\r\n"), true;
    if (frames.size() == 1 && !script_.resendFirstFrame.empty())
      return Send("I.261#" + script_.resendFirstFrame + "\r\n"), true;
    if (frames.size() == script_.skipAtFrame) return Send("I.260\r\n"), true;
    files[current_] += data;
    if (frames.size() == script_.escapeAtFrame) Send("ESC\r\n");
    Send("!\r\n");
    return true;
  }

  test::ScriptedPort& port_;
  MeterScript script_;
  int rate_;
  std::string in_;
  std::string current_;
  bool silent_ = false;
};

// ---- the window around the driver ----------------------------------------------------------

// The window's reply reader as far as the transfer needs it: "!" prompts,
// information replies 260/261 with their parameter, "?" rejections; "ESC"
// stands for the user's Escape key.
struct ReplyReader {
  ReplyReader(ILinePort& p, TEvents& e) : port(p), events(e) {}
  ILinePort& port;
  TEvents& events;
  std::vector<std::string> texts = std::vector<std::string>(8);
  std::size_t next = 0;
  std::string pending;

  TEvent Process(TEvents&, TEvent e) {
    if (e.Class != EV_MESSAGE || e.Code != MSG_COM_RECEIVED) return e;
    char buf[256];
    const int n = port.Read(buf, sizeof buf, 255);
    if (n > 0) pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 2);
      // Bytes read at a wrong rate in front of a line are no text.
      while (!line.empty() && static_cast<unsigned char>(line[0]) >= 0x80) line.erase(0, 1);
      if (line == "!") events.PostEvent(MSG_METER_ACK);
      if (line == "?") events.PostEvent(MSG_METER_REJECT);
      if (line == "ESC") events.PostKey(27);
      if (line.rfind("I.", 0) == 0) {
        const auto hash = line.find('#');
        std::string& kept = texts[next++ % texts.size()];
        kept = hash == std::string::npos ? "" : line.substr(hash + 1);
        events.PostEvent(std::stoi(line.substr(2, hash - 2)),
                         reinterpret_cast<std::intptr_t>(kept.c_str()));
      }
    }
    return TEvent{};
  }
};

std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 11 + seed + i / 253);
  return s;
}

// 2021-07-14 09:30:20 local time, as the file's last write.
constexpr std::uint32_t kFileTime = 0x52EE4BCA;
void SetFileTime(const std::filesystem::path& path) {
  std::tm t{};
  t.tm_year = 121, t.tm_mon = 6, t.tm_mday = 14, t.tm_hour = 9, t.tm_min = 30, t.tm_sec = 20,
  t.tm_isdst = -1;
  const auto sys = std::chrono::system_clock::from_time_t(std::mktime(&t));
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

struct WinCETest : ::testing::Test {
  test::ProgramFolder folder;
  test::DriverWindow window{folder.Path().string()};
  FakeHost& host = window.host;
  test::ScriptedPort& port = window.port;
  TEvents& events = window.events;
  test::RecordingLoaderServices& services = window.services;
  TTimerPool& timers = window.timers;
  TDelay& delay = window.delay;
  ReplyReader reader{port, events};

  void SetUp() override { events.RegisterProcess<&ReplyReader::Process>(&reader); }

  void Put(const std::string& name, const std::string& content) {
    folder.Write(name, content);
    SetFileTime(folder / name);
  }
  bool Program(const MeterScript& script, FileSystemMeter*& meterOut, WinCEDevice device,
               bool forced, std::unique_ptr<FileSystemMeter>& keep) {
    keep = std::make_unique<FileSystemMeter>(port, script);
    meterOut = keep.get();
    TWinCEProg driver(services, 1, delay, std::move(device), port, events, timers);
    return driver.Program(0, "main.bin", forced);
  }
  void ExpectCleanEnd(const LineConfig& before) {
    EXPECT_EQ(port.LoadV24Parameter(), before) << "the line is back at its former speed";
    EXPECT_EQ(events.ProcessCount(), 1) << "the driver's process is gone";
    for (int h = 1; h <= timers.Count(); ++h) EXPECT_FALSE(timers.InUse(h)) << "timer " << h;
  }
};

std::string Announce(const std::string& name, std::size_t size, bool forced = false) {
  return std::string(forced ? "A.1205#" : "A.1201#") + name + "," + std::to_string(kFileTime) +
         "," + std::to_string(size);
}

TEST_F(WinCETest, program_sendsEveryFileInFrames_andReturnsToTheFormerSpeed) {
  const std::map<std::string, std::string> content = {
      {"main.bin", Pattern(4001, 1)}, {"empty.bin", ""},           {"one.bin", Pattern(1, 2)},
      {"a.bin", Pattern(1999, 3)},    {"b.bin", Pattern(2000, 4)}, {"c.bin", Pattern(2001, 5)}};
  for (const auto& [name, data] : content) Put(name, data);
  const LineConfig before = port.LoadV24Parameter();
  ASSERT_EQ(before.Baud, 4800);

  std::unique_ptr<FileSystemMeter> keep;
  FileSystemMeter* meter = nullptr;
  const WinCEDevice device{106, {"empty.bin", "one.bin", "a.bin", "b.bin", "c.bin"}};
  ASSERT_TRUE(Program({}, meter, device, false, keep));

  const std::vector<std::string> expected = {"A.1000",
                                             "A.1300#38400",
                                             Announce("main.bin", 4001),
                                             "D 2000",
                                             "D 2000",
                                             "D 1",
                                             "A.1202",
                                             Announce("empty.bin", 0),
                                             "D 0",
                                             "A.1202",
                                             Announce("one.bin", 1),
                                             "D 1",
                                             "A.1202",
                                             Announce("a.bin", 1999),
                                             "D 1999",
                                             "A.1202",
                                             Announce("b.bin", 2000),
                                             "D 2000",
                                             "A.1202",
                                             Announce("c.bin", 2001),
                                             "D 2000",
                                             "D 1",
                                             "A.1202",
                                             "A.1203",
                                             "A.1300#4800"};
  EXPECT_EQ(meter->log, expected);
  EXPECT_EQ(meter->files, content) << "every file byte for byte";
  // Everything between the two speed commands runs at 38400 baud.
  for (std::size_t i = 2; i + 1 < meter->log.size(); ++i)
    EXPECT_EQ(meter->speeds[i], 38400) << meter->log[i];
  EXPECT_EQ(meter->speeds[0], 4800);
  ExpectCleanEnd(before);
  // Data frames stay out of the log; the commands go in.
  EXPECT_EQ(services.sent.size(), expected.size() - 9);
  EXPECT_EQ(services.sent.front(), "A.1000\r\n");
  // Maxima: 4001 / 2000 for the first file, size / 2000 + 1 for the others.
  EXPECT_EQ(services.maxima, (std::vector<int>{2, 1, 1, 1, 2, 2}));
}

TEST_F(WinCETest, meterFoundAtAnotherRateThanThePortRecord_returnsBothSidesToThatRate) {
  // The search found the meter at 9600 baud; the port's record still says 4800.
  Put("main.bin", Pattern(10, 1));
  port.ChangeBaudrate(B__9600);
  const LineConfig before = port.LoadV24Parameter();
  std::unique_ptr<FileSystemMeter> keep;
  FileSystemMeter* meter = nullptr;
  ASSERT_TRUE(Program({}, meter, {106, {}}, false, keep));
  EXPECT_EQ(meter->speeds.front(), 9600);
  EXPECT_EQ(meter->log.back(), "A.1300#9600");
  ExpectCleanEnd(before);
}

TEST_F(WinCETest, shortFirstFile_keepsTheProgressMaximumAtOne) {
  Put("main.bin", "tiny");
  std::unique_ptr<FileSystemMeter> keep;
  FileSystemMeter* meter = nullptr;
  ASSERT_TRUE(Program({}, meter, {106, {}}, false, keep));
  EXPECT_EQ(services.maxima, std::vector<int>{1});
  EXPECT_EQ(meter->files.at("main.bin"), "tiny");
}

TEST_F(WinCETest, announcement_isForced_byTheDownload_orAnOldFileSystem) {
  Put("main.bin", "x");
  struct Row {
    bool forced;
    std::int32_t sensorVersion;
    const char* command;
  };
  for (const Row& row :
       {Row{false, 106, "A.1201#"}, Row{false, 105, "A.1205#"}, Row{true, 106, "A.1205#"}}) {
    SCOPED_TRACE(row.sensorVersion);
    std::unique_ptr<FileSystemMeter> keep;
    FileSystemMeter* meter = nullptr;
    ASSERT_TRUE(Program({}, meter, {row.sensorVersion, {}}, row.forced, keep));
    ASSERT_GE(meter->log.size(), 3u);
    EXPECT_EQ(meter->log[2],
              std::string(row.command) + "main.bin," + std::to_string(kFileTime) + ",1");
  }
}

TEST_F(WinCETest, reply261With2_resendsTheLastFrameExactly) {
  Put("main.bin", Pattern(4001, 7));
  std::unique_ptr<FileSystemMeter> keep;
  FileSystemMeter* meter = nullptr;
  MeterScript script;
  script.resendFirstFrame = "2";
  ASSERT_TRUE(Program(script, meter, {106, {}}, false, keep));
  ASSERT_EQ(meter->frames.size(), 4u);
  EXPECT_EQ(meter->frames[0], meter->frames[1]) << "header and bytes again";
  EXPECT_EQ(meter->frames[2].substr(0, 7), "D.2000,") << "then the second block, not the third";
  EXPECT_EQ(meter->files.at("main.bin"), Pattern(4001, 7));
}

TEST_F(WinCETest, reply260_goesToTheNextFileAtOnce) {
  Put("main.bin", "m");
  Put("same.bin", Pattern(3000, 1));
  Put("new.bin", "n");
  std::unique_ptr<FileSystemMeter> keep;
  FileSystemMeter* meter = nullptr;
  MeterScript script;
  script.skipFile = "same.bin";
  ASSERT_TRUE(Program(script, meter, {106, {"same.bin", "new.bin"}}, false, keep));
  const std::vector<std::string> tail(meter->log.begin() + 5, meter->log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{Announce("same.bin", 3000), Announce("new.bin", 1),
                                            "D 1", "A.1202", "A.1203", "A.1300#4800"}));
  EXPECT_EQ(meter->files.count("same.bin"), 0u);
}

TEST_F(WinCETest, failures_endTheTransfer_tellTheMeterToReturn_andRestoreTheLine) {
  // Four frames; a run that ends early after the speed was raised tells the
  // meter, at 38400 baud, to end the transfer and go back to 4800 baud
  // before the port goes back; nothing else goes out after the end.
  Put("main.bin", Pattern(6500, 1));
  Put("big.bin", std::string(TWinCEProg::kFileCapacity + 1, 'b'));
  struct Row {
    const char* what;
    MeterScript script;
    std::vector<std::string> list;
    const char* box;
    std::size_t frames;  // frames the meter received
  };
  MeterScript silent, refuse, escape, skip, hangUp;
  silent.silentAfterRaise = true;
  refuse.resendFirstFrame = "5";
  escape.escapeAtFrame = 2;  // and the frame's prompt right behind the Escape
  skip.skipAtFrame = 2;      // 260 belongs to an announcement only
  hangUp.hangUpAtFrame = 2;
  const Row rows[] = {
      {"the meter is silent after the speed change", silent, {}, nullptr, 0},
      {"reply 261 with another value", refuse, {}, nullptr, 1},
      {"Escape in the middle of the file", escape, {}, nullptr, 2},
      {"a frame answered with 260", skip, {}, nullptr, 2},
      {"a list file that cannot be read", {}, {"gone.bin"}, "Cannot read the file gone.bin!", 4},
      {"a list file too large for the buffer",
       {},
       {"big.bin"},
       "The file big.bin is too large (at most 3000000 bytes)!",
       4},
      {"the line is lost", hangUp, {}, nullptr, 2},
  };
  const LineConfig before = port.LoadV24Parameter();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    port.Reset();
    services.boxes.clear();
    const std::uint64_t start = host.Elapsed();
    std::unique_ptr<FileSystemMeter> keep;
    FileSystemMeter* meter = nullptr;
    EXPECT_FALSE(Program(row.script, meter, {106, row.list}, false, keep));
    ExpectCleanEnd(before);
    EXPECT_EQ(port.CutByRateChange(), 0) << "no command cut by a speed change";
    const std::vector<std::string> boxes = row.box ? std::vector<std::string>{row.box}
                                                   : std::vector<std::string>{};
    EXPECT_EQ(services.boxes, boxes);
    EXPECT_EQ(meter->frames.size(), row.frames);
    if (row.script.hangUpAtFrame > 0) {
      EXPECT_LT(host.Elapsed() - start, 8000u) << "a lost line ends the run at once";
      EXPECT_EQ(meter->log.back(), "D 2000") << "nothing is sent to a lost line";
      continue;
    }
    if (row.script.silentAfterRaise) {
      EXPECT_GE(host.Elapsed() - start, 8000u) << "the 8 s time-out ended it";
    }
    ASSERT_GE(meter->log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(meter->log.end() - 2, meter->log.end()),
              (std::vector<std::string>{"A.1203", "A.1300#4800"}))
        << "read by the meter at its raised rate";
    EXPECT_EQ(meter->Rate(), 4800) << "the next start finds the meter at the command rate";
  }
}

// The speed change: the port switches once the command has left the line
// and takes the meter's prompt at the new rate, however early or late it
// comes. Every wait for an answer covers the wire time of what was sent, so
// a large time divisor changes no step; the meter answers each frame once it
// has arrived (about 0.6 s for 2000 bytes at 38400 baud).
TEST_F(WinCETest, speedChangesAndFrames_workAtRealPace_andWhateverTheDivisor) {
  Put("main.bin", Pattern(5000, 4));
  Put("two.bin", Pattern(2100, 5));
  struct Row {
    long divisor;
    std::uint32_t speedPromptMs;  // after the command has arrived
  };
  const Row rows[] = {{1, 5}, {1, 300}, {1, 2500}, {10, 50}, {100, 5}};
  delay.SetEnable(true);
  const LineConfig before = port.LoadV24Parameter();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.divisor) + " / " + std::to_string(row.speedPromptMs) + " ms");
    port.Reset();
    delay.SetDividend(row.divisor);
    timers.SetDivisor(static_cast<int>(row.divisor));
    MeterScript script;
    script.speedPromptMs = row.speedPromptMs;
    std::unique_ptr<FileSystemMeter> keep;
    FileSystemMeter* meter = nullptr;
    EXPECT_TRUE(Program(script, meter, {106, {"two.bin"}}, false, keep));
    EXPECT_EQ(meter->files, (std::map<std::string, std::string>{{"main.bin", Pattern(5000, 4)},
                                                                {"two.bin", Pattern(2100, 5)}}));
    EXPECT_EQ(std::count(meter->log.begin(), meter->log.end(), "garbled"), 0)
        << "every command read at the meter's rate";
    EXPECT_EQ(port.CutByRateChange(), 0) << "no command cut by a speed change";
    EXPECT_EQ(meter->Rate(), 4800);
    ExpectCleanEnd(before);
  }
}

// The update's watchdog counts from the last confirmation: every answer the
// run waited for (prompts, 260 to an announcement) is progress; a refused
// frame (261) took nothing and is none, nor is the meter's chatter.
TEST_F(WinCETest, progress_isNotedForEveryAwaitedAnswer_andNeverForChatter) {
  Put("main.bin", Pattern(4500, 2));
  Put("same.bin", Pattern(10, 3));
  Put("new.bin", Pattern(10, 4));
  MeterScript script;
  script.chatter = "~^%&*<>-_=+";
  script.resendFirstFrame = "2";
  script.skipFile = "same.bin";
  std::unique_ptr<FileSystemMeter> keep;
  FileSystemMeter* meter = nullptr;
  ASSERT_TRUE(Program(script, meter, {106, {"same.bin", "new.bin"}}, false, keep));
  // One answer for each command and frame the meter took (all but the refused frame).
  EXPECT_EQ(services.progressNotes, static_cast<int>(meter->log.size()) - 1);

  MeterScript silent;
  silent.chatter = "~^%&*<>-_=+";
  silent.silentAfterRaise = true;
  services.progressNotes = 0;
  std::unique_ptr<FileSystemMeter> keepSilent;
  EXPECT_FALSE(Program(silent, meter, {106, {}}, false, keepSilent));
  EXPECT_EQ(services.progressNotes, 1) << "the prompt to A.1000 alone";
}

TEST_F(WinCETest, firstFileThatCannotBeRead_failsWithoutTouchingTheMeter) {
  const LineConfig before = port.LoadV24Parameter();
  std::unique_ptr<FileSystemMeter> keep;
  FileSystemMeter* meter = nullptr;
  EXPECT_FALSE(Program({}, meter, {106, {}}, false, keep));
  EXPECT_TRUE(meter->log.empty());
  EXPECT_EQ(services.boxes, std::vector<std::string>{"Cannot read the file main.bin!"});
  ExpectCleanEnd(before);
}

}  // namespace
}  // namespace mu
