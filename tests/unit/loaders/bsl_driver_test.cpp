// Both MSP430 drivers against a scripted meter behind a scripted port: the
// meter answers every block the driver writes, the text commands first, then
// as a small boot loader with flash semantics (erase by segment, writes only
// clear bits, the password is the vector table); a named fault shapes its
// answers. Everything runs on the fake host's virtual clock: the protocol's
// fixed waits are free, and an answer time-out fires only when the meter
// stays silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Events.h"
#include "fakes/DriverWindow.h"
#include "fakes/ProgramFolder.h"
#include "fakes/ScriptedBslMeter.h"
#include "loaders/Bsl430.h"
#include "loaders/Bsl54xx.h"

namespace mu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- the meter's faults ----------------------------------------------------------------

using test::BslAnswer;
using test::BslDelivery;
using test::BslFamily;
using test::BslOp;
using test::ScriptedBslMeter;

enum class Fault {
  None,
  RejectBoot,
  NakWrites,
  WrongReadBack,
  LoseFirstWriteAck,
  CorruptFirstWriteAnswer,
  HangUpAtFirstWrite,  // the line is lost instead of the first write's answer
  AckForReadBack,      // a loader out of step: every read-back answered with an ACK
};

// Each fault as the meter's answers carry it.
test::BslAnswerShaper Shaped(Fault fault) {
  return [fault](const BslAnswer& a) {
    const bool firstWrite = a.op == BslOp::Write && a.nth == 1;
    switch (fault) {
      case Fault::None:
        break;
      case Fault::RejectBoot:
        if (a.op == BslOp::BootCommand) return BslDelivery::Refused(a);
        break;
      case Fault::NakWrites:
        if (a.op == BslOp::Write) return BslDelivery::Refused(a);
        break;
      case Fault::WrongReadBack:
        // A bit that did not program: the frame itself is sound.
        if (a.op == BslOp::Read && a.address == 0x1100) {
          Bytes d = a.data;
          d[3] ^= 0x10;
          return BslDelivery::Given(ScriptedBslMeter::ClassicDataFrame(d));
        }
        break;
      case Fault::LoseFirstWriteAck:
        if (firstWrite) return BslDelivery::Lost();
        break;
      case Fault::CorruptFirstWriteAnswer:
        if (firstWrite) {
          Bytes b = a.bytes;
          b[5] ^= 0x01;  // the message byte of the response packet: its CRC fails
          return BslDelivery::Given(b);
        }
        break;
      case Fault::HangUpAtFirstWrite:
        if (firstWrite) return BslDelivery::HangUp();
        break;
      case Fault::AckForReadBack:
        if (a.op == BslOp::Read) return BslDelivery::Given({0x90});
        break;
    }
    return BslDelivery::Given(a.bytes);
  };
}

// ---- the window around the driver ----------------------------------------------------

// Turns the meter's text lines into the events the window's reply reader
// would post ("!" prompt, "I.80#" / "I.81#" vector, "A." acknowledgement,
// "?" rejection).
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
      if (line == "?") events.PostEvent(MSG_METER_REJECT);
      if (line.rfind("A.", 0) == 0) events.PostEvent(MSG_METER_ECHO);
      if (line.rfind("I.8", 0) == 0 && line.size() > 4 && line[4] == '#') {
        std::string& kept = texts[next++ % texts.size()];
        kept = line.substr(5);
        events.PostEvent(line[3] == '0' ? 80 : 81, reinterpret_cast<std::intptr_t>(kept.c_str()));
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

  void ExpectFlashHoldsImage(const ScriptedBslMeter& meter) {
    for (const auto& [address, data] : image)
      for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(meter.flash.Read(address + static_cast<std::uint32_t>(i)), data[i])
            << std::hex << address + i;
  }
};

// Flash of the meter before the run: the old firmware's vectors (reset 0x4400).
void OldVectors(ScriptedBslMeter& meter, const Bytes& table) { meter.flash.Set(0xFFE0, table); }

TEST_F(DriverTest, classic_programsHighMemoryImage_throughOffsetAndTopSegmentLast) {
  image = {{0x1080, Pattern(16, 1)},
           {0x1100, Pattern(300, 2)},
           {0xFFE0, VectorTable({{0xFFFC, 0x1104}, {0xFFFE, 0x1100}})},
           {0x10000, Pattern(20, 3)}};
  Put("main.txt");
  ScriptedBslMeter meter(port, BslFamily::Classic, "0x4400");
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
      {"read-backs answered by an ACK, never by data", Fault::AckForReadBack, 9,
       "Error in bootloader !!  Programming abort.", 4},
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
    ScriptedBslMeter meter(port, BslFamily::Classic, "4400");
    meter.shape = Shaped(row.fault);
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
    record.LoaderPasswordValid = false;  // each row a meter of its own
    ScriptedBslMeter meter(port, BslFamily::Classic, "4400");
    std::size_t loaderAnswers = 0;
    meter.shape = [&](const BslAnswer& a) {
      if (!a.FromLoader()) return BslDelivery::Given(a.bytes);
      ++loaderAnswers;
      return BslDelivery::Given(a.bytes, answerMs);
    };
    OldVectors(meter, VectorTable({{0xFFFE, 0x4400}}));
    const std::uint64_t start = window.host.Elapsed();
    T_BSL430 driver(services, 1, delay, record, port, events, timers);
    EXPECT_TRUE(driver.Program(0, "main.txt", true, 1));
    EXPECT_EQ(meter.Logged('W'), (std::vector<std::string>{"W 1100", "W FFE0"}))
        << "no block written twice";
    EXPECT_EQ(meter.Logged('K'), std::vector<std::string>{"K ok"});
    EXPECT_GE(window.host.Elapsed() - start, std::uint64_t{answerMs} * loaderAnswers)
        << "every answer waited for";
  }
}

TEST_F(DriverTest, classic_lostAck_isTakenAsGiven_withoutASecondSync_andTheRunCompletes) {
  image = {{0x1080, Pattern(16, 1)},
           {0x1100, Pattern(300, 2)},
           {0xFFE0, VectorTable({{0xFFFE, 0x1100}})}};
  Put("main.txt");
  record.EraseTop = {0x1400, 0x1400};
  ScriptedBslMeter meter(port, BslFamily::Classic, "4400");
  meter.shape = Shaped(Fault::LoseFirstWriteAck);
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
  ScriptedBslMeter meter(port, BslFamily::Classic, "4400");
  meter.loaderMinor = 0x10;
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
  ScriptedBslMeter meter(port, BslFamily::Classic, "4400");
  meter.knowsVersionCommand = false;
  meter.chipId = 0xF449;  // its chip information at 0x0FF0: F449, loader 1.30
  meter.loaderMinor = 0x30;
  OldVectors(meter, VectorTable({{0xFFFE, 0x4400}}));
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
  for (const Row& row :
       {Row{0, "missing.txt", "Cannot read the firmware file missing.txt: it does not exist!"},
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
  ScriptedBslMeter meter(port, BslFamily::F5xx, "0x44000x4410");
  meter.shape = Shaped(Fault::CorruptFirstWriteAnswer);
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

// An answer that arrives twice (a line or adapter repeating what it carried)
// is one answer: the copy answers no command, so it neither moves the run on
// nor lets the driver send before the meter has answered. Each row repeats
// one answer, whole or only its first byte (the F5xx ACK), at once, after
// the next command went out, or (F5xx) the ACK twice in front of the
// response. Every loader answer comes 2 ms after its command, as on a line.
struct Duplicate {
  const char* what;
  BslFamily family;
  BslOp op;
  std::size_t nth;
  std::size_t head = SIZE_MAX;  // bytes of the answer that come again
  std::uint32_t gapMs = 0;
  bool ackInFront = false;
};

test::BslAnswerShaper Duplicating(const Duplicate& d) {
  return [d](const BslAnswer& a) {
    BslDelivery delivery = BslDelivery::Given(a.bytes);
    if (a.op == d.op && a.nth == d.nth) {
      if (d.ackInFront) {
        Bytes b = a.bytes;
        b.insert(b.begin(), b.front());
        delivery = BslDelivery::Given(b);
      } else {
        delivery = BslDelivery::Duplicated(a, d.head, d.gapMs);
      }
    }
    if (a.FromLoader()) delivery.pieces.front().afterMs = 2;
    return delivery;
  };
}

TEST_F(DriverTest, duplicatedAnswers_answerOneCommand_andTheRunEndsWithTheConfirmedStart) {
  const Duplicate rows[] = {
      {"f5xx: the password's answer", BslFamily::F5xx, BslOp::Password, 1},
      {"f5xx: the password's ACK in front", BslFamily::F5xx, BslOp::Password, 1, 0, 0, true},
      {"f5xx: the version", BslFamily::F5xx, BslOp::Version, 1},
      {"f5xx: the device id", BslFamily::F5xx, BslOp::Read, 1},
      {"f5xx: the baud change's ACK", BslFamily::F5xx, BslOp::ChangeBaud, 1},
      {"f5xx: the first erase", BslFamily::F5xx, BslOp::Erase, 1},
      {"f5xx: the first erase's ACK behind its response", BslFamily::F5xx, BslOp::Erase, 1, 1},
      {"f5xx: an erase in the middle of the loop", BslFamily::F5xx, BslOp::Erase, 20},
      {"f5xx: a write", BslFamily::F5xx, BslOp::Write, 2},
      {"f5xx: a write's ACK in front", BslFamily::F5xx, BslOp::Write, 2, 0, 0, true},
      {"f5xx: a read-back", BslFamily::F5xx, BslOp::Read, 3},
      {"f5xx: a read-back, 1 ms late", BslFamily::F5xx, BslOp::Read, 3, SIZE_MAX, 1},
      {"classic: the first SYNC's ACK", BslFamily::Classic, BslOp::Sync, 1},
      {"classic: the password's ACK", BslFamily::Classic, BslOp::Password, 1},
      {"classic: the version", BslFamily::Classic, BslOp::Version, 1},
      {"classic: the first erase", BslFamily::Classic, BslOp::Erase, 1},
      {"classic: an erase in the middle of the loop", BslFamily::Classic, BslOp::Erase, 20},
      {"classic: a write", BslFamily::Classic, BslOp::Write, 1},
      {"classic: a read-back", BslFamily::Classic, BslOp::Read, 1},
  };
  for (const Duplicate& row : rows) {
    SCOPED_TRACE(row.what);
    const bool f5xx = row.family == BslFamily::F5xx;
    const std::uint32_t low = f5xx ? 0x5C00 : 0x1100;
    image = {{low, Pattern(600, 1)}, {0xFFE0, VectorTable({{0xFFFE, low}})}};
    Put("main.txt");
    port.Reset();
    record = DeviceRecord{};
    ScriptedBslMeter meter(port, row.family, "0x4400");
    meter.shape = Duplicating(row);
    OldVectors(meter, VectorTable({{0xFFFE, 0x4400}}));
    std::unique_ptr<TBslDriver> driver;
    if (f5xx)
      driver = std::make_unique<T_BSL_54XX_430>(services, 1, delay, record, port, events, timers);
    else
      driver = std::make_unique<T_BSL430>(services, 1, delay, record, port, events, timers);
    const bool ok = driver->Program(f5xx ? 1 : 0, "main.txt", true, 1);

    ASSERT_FALSE(meter.log.empty());
    EXPECT_TRUE(ok) << "error " << driver->GetLastError() << ", last command " << meter.log.back();
    EXPECT_EQ(meter.commandsBeforeAnswer, 0)
        << "a command went out before its predecessor's answer";
    char start[16];
    std::snprintf(start, sizeof start, "PC %X", low);
    EXPECT_EQ(meter.log.back(), start) << "Load PC is the last command";
    ExpectFlashHoldsImage(meter);
    // Every segment from 0xFC00 down to the image's, once each, the top one last.
    std::vector<std::string> erases;
    for (std::uint32_t a = 0xFC00; a + 0x200 > low; a -= 0x200) {
      char t[16];
      std::snprintf(t, sizeof t, "E %X", std::max(a, low));
      erases.emplace_back(t);
    }
    erases.emplace_back("E FFFF");
    EXPECT_EQ(meter.Logged('E'), erases);
  }
}

}  // namespace
}  // namespace mu

namespace mu {
namespace {

// The password offered, by what the meter holds (an old firmware that sets
// two vectors), what its firmware names of it, what else is known, and what
// the loader does with a wrong password: loaders that may erase get one
// guess, then the erased table, and the update goes on over the erased chip
// with a plain word about it; older loaders get every guess.
TEST_F(DriverTest, passwordGuesses_byWhatIsKnown_andWhatARefusalCosts) {
  struct Row {
    const char* what;
    BslFamily family;
    std::uint8_t major, minor;
    const char* named;   // the firmware's answer to the vector query
    bool versionImage;   // the folder holds the image of the meter's version
    bool written;        // this program wrote the table in an earlier run
    bool ok;
    std::vector<std::string> passwords;
    bool erased;         // the run says the refusal erased the flash
  };
  const Row rows[] = {
      {"classic 1.60, only the reset vector named: every guess refused", BslFamily::Classic, 1,
       0x60, "0x4400", false, false, false, {"K wrong", "K wrong"}, false},
      {"classic 1.60, the version's image in the folder", BslFamily::Classic, 1, 0x60, "0x4400",
       true, false, true, {"K ok"}, false},
      {"classic 2.02, only the reset vector named: erased, then written", BslFamily::Classic, 2,
       0x02, "0x4400", false, false, true, {"K wrong", "K ok"}, true},
      {"classic 2.02, the whole table named", BslFamily::Classic, 2, 0x02, "0x44000x4410", false,
       false, true, {"K ok"}, false},
      {"f5xx, only the reset vector named: erased, then written", BslFamily::F5xx, 1, 0x60,
       "0x4400", false, false, true, {"K wrong", "K ok"}, true},
      {"f5xx, the table this program wrote", BslFamily::F5xx, 1, 0x60, "0x4400", false, true,
       true, {"K ok"}, false},
  };
  const Bytes old = VectorTable({{0xFFFE, 0x4400}, {0xFFFC, 0x4410}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const bool f5xx = row.family == BslFamily::F5xx;
    const std::uint32_t start = f5xx ? 0x5C00 : 0x1100;
    image = {{start, Pattern(64, 7)},
             {0xFFE0, VectorTable({{0xFFFE, static_cast<std::uint16_t>(start)},
                                   {0xFFF0, static_cast<std::uint16_t>(start + 2)}})}};
    Put("main.txt");
    services.boxes.clear();
    services.texts.clear();
    port.Reset();
    record = DeviceRecord{};
    record.EraseTop = {0x1400, 0x1400};
    if (f5xx) record.EraseTop = {0x5E00, 0x5E00};
    if (row.versionImage) record.VersionImageTable = [&] {
      std::array<std::uint8_t, 32> t{};
      std::copy(old.begin(), old.end(), t.begin());
      return t;
    }();
    if (row.written) {
      std::copy(old.begin(), old.end(), record.LoaderPassword.begin());
      record.LoaderPasswordValid = true;
    }
    ScriptedBslMeter meter(port, row.family, row.named);
    meter.loaderMajor = row.major;
    meter.loaderMinor = row.minor;
    OldVectors(meter, old);
    meter.flash.Set(0x1000, Bytes(64, 0x5A));  // information memory: calibration data

    std::unique_ptr<TBslDriver> driver;
    if (f5xx)
      driver = std::make_unique<T_BSL_54XX_430>(services, 1, delay, record, port, events, timers);
    else
      driver = std::make_unique<T_BSL430>(services, 1, delay, record, port, events, timers);
    const bool ok = driver->Program(0, "main.txt", true, 1);

    EXPECT_EQ(ok, row.ok);
    EXPECT_EQ(meter.Logged('K'), row.passwords);

    const auto saysErased = [](const std::vector<std::string>& lines) {
      return std::any_of(lines.begin(), lines.end(), [](const std::string& t) {
        return t.find("calibration") != std::string::npos;
      });
    };
    EXPECT_EQ(saysErased(services.texts), row.erased);
    EXPECT_EQ(saysErased(services.boxes), row.erased) << "and once more when the update is done";
    if (row.ok) {
      ExpectFlashHoldsImage(meter);
      EXPECT_TRUE(record.LoaderPasswordValid) << "the table written stays known";
      EXPECT_EQ(Bytes(record.LoaderPassword.begin(), record.LoaderPassword.end()),
                meter.flash.Vectors());
    } else {
      EXPECT_EQ(meter.flash.Vectors(), old) << "nothing erased";
      EXPECT_TRUE(meter.Logged('E').empty());
    }
  }
}

}  // namespace
}  // namespace mu
