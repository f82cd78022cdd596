// Both MSP430 drivers against a scripted meter behind a scripted port: the
// meter answers every block the driver writes, the text commands first, then
// as a small boot loader with flash semantics (erase by segment, writes only
// clear bits, the password is the vector table). Everything runs on the fake
// host's virtual clock: the protocol's fixed waits are free, and an answer
// time-out fires only when the meter stays silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/Events.h"
#include "fakes/DriverWindow.h"
#include "fakes/ProgramFolder.h"
#include "loaders/Bsl430.h"
#include "loaders/Bsl54xx.h"

namespace mu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- the meter --------------------------------------------------------------------------

// Flash as the loaders see it: what is not written reads as old firmware (0x00).
struct Flash {
  std::map<std::uint32_t, std::uint8_t> bytes;
  std::uint8_t Read(std::uint32_t a) const {
    auto it = bytes.find(a);
    return it == bytes.end() ? 0x00 : it->second;
  }
  void EraseSegment(std::uint32_t a) {
    // 128-byte information segments below 0x1100, 512-byte main segments above.
    const std::uint32_t size = a >= 0x1000 && a < 0x1100 ? 0x80 : 0x200;
    std::uint32_t from = a & ~(size - 1);
    if (a >= 0x1100 && from < 0x1100) from = 0x1100;
    for (std::uint32_t i = from; i < (a & ~(size - 1)) + size; ++i) bytes[i] = 0xFF;
  }
  void Write(std::uint32_t a, const Bytes& data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      const auto at = a + static_cast<std::uint32_t>(i);
      bytes[at] = at < 0x1000 ? data[i] : Read(at) & data[i];  // RAM below 0x1000
    }
  }
  Bytes Vectors() const {
    Bytes v;
    for (std::uint32_t a = 0xFFE0; a <= 0xFFFF; ++a) v.push_back(Read(a));
    return v;
  }
};

enum class Fault {
  None,
  RejectBoot,
  NakWrites,
  WrongReadBack,
  LoseFirstWriteAck,
  CorruptFirstWriteAnswer,
  HangUpAtFirstWrite,  // the line is lost instead of the first write's answer
};

// Independent of the code under test: XOR words and a bit-wise CRC.
std::uint16_t XorChecksum(const Bytes& b) {
  std::uint16_t x = 0;
  for (std::size_t i = 0; i < b.size(); i += 2)
    x ^= static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8));
  return static_cast<std::uint16_t>(~x);
}
std::uint16_t BitwiseCrc(const Bytes& b) {
  std::uint16_t c = 0xFFFF;
  for (std::uint8_t byte : b)
    for (int i = 7; i >= 0; --i) {
      const bool bit = ((byte >> i) & 1) ^ (c >> 15);
      c = static_cast<std::uint16_t>(c << 1);
      if (bit) c ^= 0x1021;
    }
  return c;
}

class ScriptedMeter {
 public:
  ScriptedMeter(test::ScriptedPort& port, bool f5xx, Fault fault, std::string vectorText)
      : port_(port), f5xx_(f5xx), fault_(fault), vectorText_(std::move(vectorText)) {
    port_.SetResponder([this](std::string_view written) {
      in_.insert(in_.end(), written.begin(), written.end());
      while (Step()) {
      }
    });
  }
  ~ScriptedMeter() { port_.SetResponder(nullptr); }
  ScriptedMeter(const ScriptedMeter&) = delete;
  ScriptedMeter& operator=(const ScriptedMeter&) = delete;

  std::uint8_t loaderVersion = 0x60;  // 1.60; 0x10 makes it 1.10
  bool knowsVersionCommand = true;    // old loaders NAK TX BSL version
  std::uint32_t loaderAnswerMs = 0;   // how long the loader takes for each answer
  std::size_t loaderAnswers = 0;

  // What happened, in order.
  Flash flash;
  // "cmd A.1000", "K ok" (password), "E 1100", "W 10000", "O 1", "R FFE0", "PC 1234", ...
  std::vector<std::string> log;
  Bytes lastPassword;

  std::vector<std::string> Logged(char kind) const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l[0] == kind) out.push_back(l);
    return out;
  }

 private:
  void Send(const Bytes& b) {
    if (inLoader_) ++loaderAnswers;
    port_.Arrive({reinterpret_cast<const char*>(b.data()), b.size()},
                 inLoader_ ? loaderAnswerMs : 0);
  }
  void Send(const std::string& s) { Send(Bytes(s.begin(), s.end())); }
  void Note(const char* format, unsigned value) {
    char t[32];
    std::snprintf(t, sizeof t, format, value);
    log.push_back(t);
  }

  // One unit of input: a text line, a SYNC, a frame or a packet.
  bool Step() {
    if (in_.empty()) return false;
    if (!inLoader_) {
      auto end = std::find(in_.begin(), in_.end(), '\n');
      if (end == in_.end()) return false;
      std::string line(in_.begin(), end + 1);
      in_.erase(in_.begin(), end + 1);
      log.push_back("cmd " + line.substr(0, line.size() - 2));
      if (line == "A.1000\r\n") Send("!\r\n");
      if (line == "A.5577\r\n" || line == "A.5555\r\n") Send("V:" + vectorText_ + "\r\n");
      if (line.rfind("A.55", 0) == 0 && line.find("#QX47") != std::string::npos) {
        if (fault_ == Fault::RejectBoot) return Send("?\r\n"), true;
        inLoader_ = true;
        Send("E\r\n");
      }
      return true;
    }
    return f5xx_ ? Packet() : Frame();
  }

  // ---- classic: every frame follows its own SYNC ----
  bool Frame() {
    if (!syncSeen_) {
      if (in_.front() == 0x80) {
        syncSeen_ = true;
        Send(Bytes{0x90});
      }
      in_.erase(in_.begin());
      return true;
    }
    if (in_.size() < 4 || in_.size() < std::size_t(in_[2]) + 6) return false;
    Bytes f(in_.begin(), in_.begin() + in_[2] + 6);
    in_.erase(in_.begin(), in_.begin() + in_[2] + 6);
    syncSeen_ = false;
    const Bytes body(f.begin(), f.end() - 2);
    const std::uint16_t ck = XorChecksum(body);
    if (f[f.size() - 2] != (ck & 0xFF) || f[f.size() - 1] != (ck >> 8))
      return Send(Bytes{0xA0}), true;
    const std::uint32_t address = f[4] | (f[5] << 8);
    const std::uint32_t phys = address + offset_ * 0x10000u;
    const Bytes data(f.begin() + 8, f.end() - 2);
    switch (f[1]) {
      case 0x1E:  // version: device id F149, loader 1.60 in bytes 10 and 11
        if (!knowsVersionCommand) return Send(Bytes{0xA0}), true;
        return Reply({0xF1, 0x49, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, loaderVersion, 0, 0, 0, 0}), true;
      case 0x10:
        lastPassword = data;
        log.push_back(data == flash.Vectors() ? "K ok" : "K wrong");
        return Send(Bytes{static_cast<std::uint8_t>(data == flash.Vectors() ? 0x90 : 0xA0)}), true;
      case 0x20:
        log.push_back("B");
        return Send(Bytes{0x90}), true;
      case 0x21:
        offset_ = f[6];
        Note("O %u", offset_);
        return Send(Bytes{0x90}), true;
      case 0x16:
        flash.EraseSegment(phys);
        Note("E %X", phys);
        return Send(Bytes{0x90}), true;
      case 0x12:
        Note("W %X", phys);
        if (fault_ == Fault::NakWrites) return Send(Bytes{0xA0}), true;
        if (fault_ == Fault::HangUpAtFirstWrite) return port_.HangUp(), true;
        flash.Write(phys, data);
        if (fault_ == Fault::LoseFirstWriteAck && Logged('W').size() == 1) return true;
        return Send(Bytes{0x90}), true;
      case 0x14: {
        Note("R %X", phys);
        Bytes d;
        for (std::uint32_t i = 0; i < f[6]; ++i) d.push_back(flash.Read(phys + i));
        if (fault_ == Fault::WrongReadBack && phys == 0x1100) d[3] ^= 0x10;
        return Reply(d), true;
      }
      case 0x1A:
        Note("PC %X", address);
        return Send(Bytes{0x90}), true;
    }
    return true;
  }
  void Reply(const Bytes& data) {
    Bytes f{0x80, 0x00, static_cast<std::uint8_t>(data.size()),
            static_cast<std::uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    const std::uint16_t ck = XorChecksum(f);
    f.push_back(static_cast<std::uint8_t>(ck));
    f.push_back(static_cast<std::uint8_t>(ck >> 8));
    Send(f);
  }

  // ---- F5xx ----
  bool Packet() {
    if (in_.front() != 0x80) return in_.erase(in_.begin()), true;
    if (in_.size() < 3 || in_.size() < std::size_t(in_[1]) + 5) return false;
    const std::size_t n = std::size_t(in_[1]) + 5;
    const Bytes core(in_.begin() + 3, in_.begin() + static_cast<long>(n) - 2);
    const std::uint16_t crc = BitwiseCrc(core);
    const bool crcOk = in_[n - 2] == (crc & 0xFF) && in_[n - 1] == (crc >> 8);
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(n));
    if (!crcOk) return Send(Bytes{0x52}), true;
    const std::uint32_t address = core.size() >= 4 ? core[1] | (core[2] << 8) | (core[3] << 16) : 0;
    switch (core[0]) {
      case 0x11:
        lastPassword = Bytes(core.begin() + 1, core.end());
        log.push_back(lastPassword == flash.Vectors() ? "K ok" : "K wrong");
        return Respond({0x3B, static_cast<std::uint8_t>(lastPassword == flash.Vectors() ? 0 : 5)}),
               true;
      case 0x19:
        return Respond({0x3A, 0x00, 0x01, 0x06, 0x00}), true;
      case 0x18: {
        Note("R %X", address);
        Bytes d{0x3A};
        if (address == 0x1A04)
          d.insert(d.end(), {0x38, 0x54, 0x00, 0x00});
        else
          for (std::uint32_t i = 0; i < core[4]; ++i) d.push_back(flash.Read(address + i));
        return Respond(d), true;
      }
      case 0x52:
        log.push_back("B");
        return Send(Bytes{0x00}), true;
      case 0x12:
        flash.EraseSegment(address);
        Note("E %X", address);
        return Respond({0x3B, 0x00}), true;
      case 0x10: {
        Note("W %X", address);
        flash.Write(address, Bytes(core.begin() + 4, core.end()));
        Bytes answer = Packet54({0x3B, 0x00});
        if (fault_ == Fault::CorruptFirstWriteAnswer && Logged('W').size() == 1) answer[4] ^= 0x01;
        return Send(Bytes{0x00}), Send(answer), true;
      }
      case 0x17:
        Note("PC %X", address);
        return Send(Bytes{0x00}), true;
    }
    return true;
  }
  static Bytes Packet54(const Bytes& core) {
    Bytes p{0x80, static_cast<std::uint8_t>(core.size()), 0};
    p.insert(p.end(), core.begin(), core.end());
    const std::uint16_t crc = BitwiseCrc(core);
    p.push_back(static_cast<std::uint8_t>(crc));
    p.push_back(static_cast<std::uint8_t>(crc >> 8));
    return p;
  }
  void Respond(const Bytes& core) {
    Bytes b{0x00};
    const Bytes p = Packet54(core);
    b.insert(b.end(), p.begin(), p.end());
    Send(b);
  }

  test::ScriptedPort& port_;
  bool f5xx_;
  Fault fault_;
  std::string vectorText_;
  Bytes in_;
  bool inLoader_ = false;
  bool syncSeen_ = false;
  unsigned offset_ = 0;
};

// ---- the window around the driver ----------------------------------------------------

// Turns the scripted meter's text lines into the events the window's reply
// reader would post ("!" prompt, "V:" vector, "E" echo, "?" rejection).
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
      // Loader bytes left over from an earlier run are no text.
      while (!line.empty() && static_cast<unsigned char>(line[0]) >= 0x80) line.erase(0, 1);
      if (line == "!") events.PostEvent(MSG_METER_ACK);
      if (line == "E") events.PostEvent(MSG_METER_ECHO);
      if (line == "?") events.PostEvent(MSG_METER_REJECT);
      if (line.rfind("V:", 0) == 0) {
        std::string& kept = texts[next++ % texts.size()];
        kept = line.substr(2);
        events.PostEvent(80, reinterpret_cast<std::intptr_t>(kept.c_str()));
      }
    }
    return TEvent{};
  }
};

std::string TiText(const std::map<std::uint32_t, Bytes>& sections) {
  std::string t;
  char b[16];
  for (const auto& [address, data] : sections) {
    std::snprintf(b, sizeof b, "@%04X\n", address);
    t += b;
    for (std::size_t i = 0; i < data.size(); ++i) {
      std::snprintf(b, sizeof b, "%02X%c", data[i],
                    (i + 1) % 16 == 0 || i + 1 == data.size() ? '\n' : ' ');
      t += b;
    }
  }
  return t + "q\n";
}

Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return b;
}

// 16 vectors, all unused (0xFFFF) but the ones named.
Bytes VectorTable(std::map<std::uint32_t, std::uint16_t> set) {
  Bytes v(32, 0xFF);
  for (const auto& [address, value] : set) {
    v[address - 0xFFE0] = static_cast<std::uint8_t>(value);
    v[address - 0xFFE0 + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return v;
}

struct DriverTest : ::testing::Test {
  test::ProgramFolder folder;
  test::DriverWindow window{folder.Path().string()};
  test::ScriptedPort& port = window.port;
  TEvents& events = window.events;
  test::RecordingLoaderServices& services = window.services;
  TTimerPool& timers = window.timers;
  TDelay& delay = window.delay;
  DeviceRecord record;
  ReplyReader reader{port, events};
  std::map<std::uint32_t, Bytes> image;

  void SetUp() override { events.RegisterProcess<&ReplyReader::Process>(&reader); }

  void Put(const std::string& name) { folder.Write(name, TiText(image)); }

  void ExpectFlashHoldsImage(const ScriptedMeter& meter) {
    for (const auto& [address, data] : image)
      for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(meter.flash.Read(address + static_cast<std::uint32_t>(i)), data[i])
            << std::hex << address + i;
  }
};

// Flash of the meter before the run: the old firmware's vectors (reset 0x4400).
void OldVectors(ScriptedMeter& meter, const Bytes& table) {
  for (std::uint32_t i = 0; i < 32; ++i) meter.flash.bytes[0xFFE0 + i] = table[i];
}

TEST_F(DriverTest, classic_programsHighMemoryImage_throughOffsetAndTopSegmentLast) {
  image = {{0x1080, Pattern(16, 1)},
           {0x1100, Pattern(300, 2)},
           {0xFFE0, VectorTable({{0xFFFC, 0x1104}, {0xFFFE, 0x1100}})},
           {0x10000, Pattern(20, 3)}};
  Put("main.txt");
  ScriptedMeter meter(port, false, Fault::None, "0x4400");
  OldVectors(meter, VectorTable({{0xFFFE, 0x4400}}));

  const LineConfig before = port.LoadV24Parameter();
  T_BSL430 driver(services, 1, delay, record, port, events, timers);
  const bool ok = driver.Program(0, "main.txt", true, 1);

  EXPECT_TRUE(ok);
  EXPECT_EQ(driver.GetLastError(), 0);
  EXPECT_EQ(port.LoadV24Parameter(), before) << "the port is restored after 38400 8E1";
  EXPECT_TRUE(services.boxes.empty());
  EXPECT_EQ(services.sent,
            (std::vector<std::string>{"A.1000\r\n", "A.5577\r\n", "A.5588#QX47\r\n"}));
  EXPECT_TRUE(record.SavedVectorValid);
  EXPECT_EQ(record.SavedVector, 0x4400);
  EXPECT_EQ(meter.Logged('K'), (std::vector<std::string>{"K ok"})) << "the vector the meter named";
  EXPECT_EQ(meter.Logged('B').size(), 1u) << "loader 1.60 goes to 38400";
  ExpectFlashHoldsImage(meter);

  // Erase from the image's highest segment down, over the top segment, to the
  // second block's segment and the information segment; the top segment last.
  std::vector<std::string> erases;
  for (std::uint32_t a = 0xFC00; a >= 0x1200; a -= 0x200)
    erases.push_back([&] {
      char t[16];
      std::snprintf(t, sizeof t, "E %X", a);
      return std::string(t);
    }());
  erases.insert(erases.begin(), "E 10000");
  erases.insert(erases.end(), {"E 1100", "E 1080", "E FFFF"});
  EXPECT_EQ(meter.Logged('E'), erases);

  // Writing and reading: offset 1 only for the high block, the top-segment
  // erase right before the vector block, Load PC to the word at 0xFFFC (an
  // even address the image programs).
  std::vector<std::string> tail;
  for (const auto& l : meter.log)
    if (l[0] == 'W' || l[0] == 'R' || l[0] == 'O' || l == "E FFFF" || l[0] == 'K' || l[0] == 'P')
      tail.push_back(l);
  const std::vector<std::string> expected = {
      "K ok",   "O 1",    "O 0",  // the erase above 64 KB
      "W 1080", "W 1100", "W 11F0", "O 1", "W 10000", "O 0", "E FFFF", "W FFE0",
      "R 1080", "R 1100", "R 11F0", "O 1", "R 10000", "O 0", "R FFE0", "PC 1104"};
  EXPECT_EQ(tail, expected);
}

TEST_F(DriverTest, classic_failedRuns_reportTheirCode) {
  struct Row {
    const char* what;
    Fault fault;
    int code;
    const char* box;
    std::size_t writes;
  };
  const Row rows[] = {
      {"the meter has no loader", Fault::RejectBoot, 17,
       "bootloader in target not available!!  Programming abort.", 0},
      {"a block NAKed four times", Fault::NakWrites, 8,
       "Error in bootloader !!  Programming abort.", 4},
      {"a wrong byte read back", Fault::WrongReadBack, 9,
       "Error in bootloader !!  Programming abort.", 4},
      {"the line is lost at the first write", Fault::HangUpAtFirstWrite, 8,
       "The connection to COM 1 was lost.\r\nError in bootloader !!  Programming abort.", 1},
  };
  image = {{0x1080, Pattern(16, 1)},
           {0x1100, Pattern(300, 2)},
           {0xFFE0, VectorTable({{0xFFFE, 0x1100}})}};
  Put("main.txt");
  record.EraseTop = {0x1400, 0x1400};  // a short erase loop is enough here
  const LineConfig before = port.LoadV24Parameter();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    services.boxes.clear();
    port.Reset();
    ScriptedMeter meter(port, false, row.fault, "4400");
    OldVectors(meter, VectorTable({{0xFFFE, 0x4400}}));
    T_BSL430 driver(services, 1, delay, record, port, events, timers);
    const bool ok = driver.Program(0, "main.txt", true, 1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(driver.GetLastError(), row.code);
    EXPECT_EQ(services.boxes, std::vector<std::string>{row.box});
    EXPECT_EQ(meter.Logged('W').size(), row.writes);
    EXPECT_EQ(events.ProcessCount(), 1) << "the driver's process is gone";
    EXPECT_EQ(port.LoadV24Parameter(), before) << "the port is restored";
  }
}

TEST_F(DriverTest, slowLoader_answersAreWaitedFor_notRepeated) {
  // Every answer of the loader comes late, each within the 5 s answer
  // time-out but the whole dialogue far longer: the time-out counts from the
  // last answer, so each is taken as it comes and nothing is repeated.
  image = {{0x1100, Pattern(20, 2)}, {0xFFE0, VectorTable({{0xFFFE, 0x1100}})}};
  Put("main.txt");
  record.EraseTop = {0x1200, 0x1200};
  for (std::uint32_t answerMs : {0u, 300u, 1000u, 2400u}) {
    SCOPED_TRACE(answerMs);
    port.Reset();
    ScriptedMeter meter(port, false, Fault::None, "4400");
    meter.loaderAnswerMs = answerMs;
    OldVectors(meter, VectorTable({{0xFFFE, 0x4400}}));
    const std::uint64_t start = window.host.Elapsed();
    T_BSL430 driver(services, 1, delay, record, port, events, timers);
    EXPECT_TRUE(driver.Program(0, "main.txt", true, 1));
    EXPECT_EQ(meter.Logged('W'), (std::vector<std::string>{"W 1100", "W FFE0"}))
        << "no block written twice";
    EXPECT_EQ(meter.Logged('K'), std::vector<std::string>{"K ok"});
    EXPECT_GE(window.host.Elapsed() - start, std::uint64_t{answerMs} * meter.loaderAnswers)
        << "every answer waited for";
  }
}

TEST_F(DriverTest, classic_lostAck_isTakenAsGiven_withoutASecondSync_andTheRunCompletes) {
  image = {{0x1080, Pattern(16, 1)},
           {0x1100, Pattern(300, 2)},
           {0xFFE0, VectorTable({{0xFFFE, 0x1100}})}};
  Put("main.txt");
  record.EraseTop = {0x1400, 0x1400};
  ScriptedMeter meter(port, false, Fault::LoseFirstWriteAck, "4400");
  OldVectors(meter, VectorTable({{0xFFFE, 0x4400}}));
  T_BSL430 driver(services, 1, delay, record, port, events, timers);
  const bool ok = driver.Program(0, "main.txt", true, 1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(meter.Logged('W'), (std::vector<std::string>{"W 1080", "W 1100", "W 11F0", "W FFE0"}))
      << "the block whose ACK was lost is not written again";
  ExpectFlashHoldsImage(meter);
}

TEST_F(DriverTest, classic_loader110_loadsThePatch_andCallsItBeforeEveryBlockCommand) {
  image = {{0x1080, Pattern(16, 1)},
           {0x1100, Pattern(20, 2)},
           {0xFFE0, VectorTable({{0xFFFC, 0x1100}, {0xFFFE, 0x1100}})}};
  Put("main.txt");
  folder.Write("Patch.TXT", "@0220\r\n31 40 20 02 30 41\r\nq\r\n");
  record.EraseTop = {0x1200, 0x1200};
  ScriptedMeter meter(port, false, Fault::None, "4400");
  meter.loaderVersion = 0x10;
  OldVectors(meter, VectorTable({{0xFFFE, 0x4400}}));
  T_BSL430 driver(services, 1, delay, record, port, events, timers);
  const bool ok = driver.Program(0, "main.txt", true, 1);

  EXPECT_TRUE(ok);
  EXPECT_EQ(driver.LoaderVersion(), 110);
  ExpectFlashHoldsImage(meter);
  std::vector<std::string> seen;
  for (const auto& l : meter.log)
    if (l.rfind("cmd", 0) != 0) seen.push_back(l);
  const std::vector<std::string> expected = {
      "K ok",   "PC C22", "K ok",   "W 220",  "R 220",  // loader entry, password again, the patch
      "E 1200", "E 1100", "E 1080",                     // at 9600 baud: no baud change
      "PC 220", "W 1080", "PC 220", "W 1100", "PC 220", "E FFFF", "PC 220", "W FFE0",
      "PC 220", "R 1080", "PC 220", "R 1100", "PC 220", "R FFE0", "PC 1100"};
  EXPECT_EQ(seen, expected);
}

TEST_F(DriverTest, classic_loaderWithoutVersionCommand_isAskedForItsChipInfoAfterThePassword) {
  image = {{0x1080, Pattern(16, 1)},
           {0x1100, Pattern(20, 2)},
           {0xFFE0, VectorTable({{0xFFFE, 0x1100}})}};
  Put("main.txt");
  record.EraseTop = {0x1200, 0x1200};
  ScriptedMeter meter(port, false, Fault::None, "4400");
  meter.knowsVersionCommand = false;
  OldVectors(meter, VectorTable({{0xFFFE, 0x4400}}));
  const Bytes chipInfo = {0xF4, 0x49, 0, 0,    0,    0, 0,
                          0,    0,    0, 0x01, 0x30, 0, 0};  // F449, loader 1.30
  for (std::uint32_t i = 0; i < chipInfo.size(); ++i) meter.flash.bytes[0x0FF0 + i] = chipInfo[i];
  T_BSL430 driver(services, 1, delay, record, port, events, timers);
  const bool ok = driver.Program(0, "main.txt", true, 1);

  EXPECT_TRUE(ok);
  EXPECT_EQ(driver.ChipIdentity(), 0xF449);
  EXPECT_EQ(driver.LoaderVersion(), 130);
  std::vector<std::string> start;
  for (const auto& l : meter.log)
    if (l.rfind("cmd", 0) != 0 && start.size() < 4) start.push_back(l);
  EXPECT_EQ(start, (std::vector<std::string>{"K ok", "R FF0", "K ok", "E 1200"}))
      << "password, chip information, password again; no baud change below 1.60";
}

TEST_F(DriverTest, classic_refusesMissingFileAndFileIndex_withoutTouchingTheMeter) {
  image = {{0x1100, Pattern(16, 1)}, {0xFFE0, VectorTable({})}};
  Put("main.txt");
  struct Row {
    int index;
    const char* file;
    const char* reason;
  };
  for (const Row& row : {Row{0, "missing.txt", "Cannot read the firmware file missing.txt!"},
                         Row{3, "main.txt", "Invalid firmware file number 3!"}}) {
    services.boxes.clear();
    T_BSL430 driver(services, 1, delay, record, port, events, timers);
    EXPECT_FALSE(driver.Program(row.index, row.file, true, 1));
    EXPECT_EQ(driver.GetLastError(), kBslOtherError);
    ASSERT_EQ(services.boxes.size(), 1u);
    EXPECT_EQ(services.boxes[0].rfind(row.reason, 0), 0u) << services.boxes[0];
  }
  EXPECT_EQ(port.Written(), "") << "nothing was sent";
}

TEST_F(DriverTest, f5xx_programsImage_withVectorTableFromTheMeter_andRepeatsACorruptAnswer) {
  image = {{0x5C00, Pattern(300, 1)},
           {0xFF80,
            [] {
              Bytes b(96, 0xFF);
              const Bytes v = VectorTable({{0xFFFC, 0x5C40}, {0xFFFE, 0x5C00}});
              b.insert(b.end(), v.begin(), v.end());
              return b;
            }()},
           {0x10000, Pattern(40, 3)}};
  Put("main54.txt");
  // The old firmware's table: reset 0x4400, the vector below it 0x4410.
  ScriptedMeter meter(port, true, Fault::CorruptFirstWriteAnswer, "0x44000x4410");
  OldVectors(meter, VectorTable({{0xFFFE, 0x4400}, {0xFFFC, 0x4410}}));

  T_BSL_54XX_430 driver(services, 1, delay, record, port, events, timers);
  const bool ok = driver.Program(1, "main54.txt", true, 1);

  EXPECT_TRUE(ok);
  EXPECT_TRUE(services.boxes.empty());
  EXPECT_EQ(services.sent,
            (std::vector<std::string>{"A.1000\r\n", "A.5555\r\n", "A.5566#QX47\r\n"}));
  EXPECT_EQ(meter.Logged('K'), (std::vector<std::string>{"K ok"}));
  EXPECT_EQ(driver.ChipIdentity(), 0x5438);
  EXPECT_EQ(driver.LoaderVersion(), 160);
  EXPECT_TRUE(record.SavedVectorsValid);
  EXPECT_EQ(record.SavedVectors[15], 0x4400);
  EXPECT_EQ(record.SavedVectors[14], 0x4410);
  ExpectFlashHoldsImage(meter);

  const auto writes = meter.Logged('W');
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0], "W 5C00");
  EXPECT_EQ(writes[1], "W 5C00") << "the corrupted answer's command is repeated at once";
  EXPECT_EQ(writes.back(), "W FF80") << "the vector block last";
  const auto erases = meter.Logged('E');
  EXPECT_EQ(erases.front(), "E 10000");
  EXPECT_EQ(erases.back(), "E FFFF") << "the top segment right before the vector block";
  EXPECT_EQ(meter.log.back(), "PC 5C40");
}

}  // namespace
}  // namespace mu
