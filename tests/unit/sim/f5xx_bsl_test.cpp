// The F5xx UART boot loader: packets in, acknowledgements and core
// responses out, its effect on flash.
#include <gtest/gtest.h>

#include <memory>

#include "BslCodec.h"
#include "Bytes.h"
#include "Session.h"
#include "SessionSteps.h"

namespace metersim {
namespace {

// The baud-rate test switches from the first rate to the second after the change.
const LineSettings k9600{9600, 1}, k38400{38400, 1};

// A core command: the given byte values followed by an optional raw tail.
std::string Core(std::initializer_list<int> bytes, std::string_view tail = {}) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out + std::string(tail);
}

// The acknowledgement and, for commands with a response, the core response.
std::string Ok() { return std::string(1, '\0') + f5xx::Packet(std::string{'\x3B', '\0'}); }
// The acknowledgement byte followed by a 3B response that carries message m.
std::string Message(int m) {
  return std::string(1, '\0') + f5xx::Packet(std::string{'\x3B', static_cast<char>(m)});
}
// The acknowledgement byte followed by a 3A data response.
std::string Data(std::string_view data) {
  return std::string(1, '\0') + f5xx::Packet("\x3A" + std::string(data));
}

// Command 10 with a 24-bit address, low byte first, then the data. For example, 10000 becomes the
// bytes 00 00 01.
std::string RxData(std::uint32_t a, std::string_view data) {
  return Core({0x10, int(a & 0xFF), int(a >> 8 & 0xFF), int(a >> 16)}, data);
}
// Command 18 with a 24-bit address and a 16-bit length, both low byte first.
std::string TxData(std::uint32_t a, int n) {
  return Core({0x18, int(a & 0xFF), int(a >> 8 & 0xFF), int(a >> 16), n & 0xFF, n >> 8});
}

// The loader profile puts the reset vector at 5C00, and Unlock passes that same value to Password.
struct F5xxBslTest : ::testing::Test {
  Profile profile = [] {
    Profile p;
    p.Mode = MeterMode::Bsl;
    p.Bsl = DefaultChip(BslFamily::F5xx);
    p.Bsl.ResetVector = 0x5C00;
    return p;
  }();
  std::unique_ptr<Session> meter;
  LineSettings line = k9600;

  // Each call builds a fresh session, so a test changes the profile before it calls Start.
  void Start(std::vector<FaultSpec> faults = {}) {
    meter = std::make_unique<Session>(profile, std::move(faults));
  }
  // Wraps the core in a packet, sends it at the current line rate and returns only the bytes that
  // were sent back.
  std::string Send(const std::string& core) {
    return Sent(meter->Receive(f5xx::Packet(core), line));
  }
  void Unlock() { ASSERT_EQ(Send(Core({0x11}, Password(0x5C00))), Ok()); }
};

// A wrong password mass-erases the code flash only: the information memory
// (segment A included) and the loader's own memory stay.
TEST_F(F5xxBslTest, password_unlocks_aWrongOneMassErasesMainFlashButNotInfo) {
  // The image has words in code flash (5C00 and 10000) and in information memory (1800 and 1980).
  profile.Bsl.FlashImage = {
      {0x5C00, "\x31\x40"}, {0x10000, "\x12\x34"}, {0x1800, "\xCA\xFE"}, {0x1980, "\xBE\xEF"}};
  Start();
  // The loader's memory is read before the wrong password and compared afterwards.
  const std::string loader = meter->Flash().Read(0x1000, 0x800) +
                             meter->Flash().Read(0x1A00, 0x100);
  // Before unlocking, a read is answered with message 04.
  EXPECT_EQ(Send(TxData(0x5C00, 2)), Message(0x04));  // locked
  EXPECT_EQ(Send(Core({0x11}, Password(0x1234))), Message(0x05));
  EXPECT_TRUE(meter->Flash().IsErased(0x5C00, 2));
  EXPECT_TRUE(meter->Flash().IsErased(0x10000, 2));
  EXPECT_TRUE(meter->Flash().IsErased(0xFFE0, 32));
  EXPECT_EQ(meter->Flash().Word(0x1800), 0xFECA);
  EXPECT_EQ(meter->Flash().Word(0x1980), 0xEFBE);
  EXPECT_EQ(meter->Flash().Read(0x1000, 0x800) + meter->Flash().Read(0x1A00, 0x100), loader);
  // After the erase the vectors are all FF: so is the password.
  EXPECT_EQ(Send(Core({0x11}, std::string(32, '\xFF'))), Ok());
  EXPECT_EQ(Send(TxData(0x1800, 2)), Data("\xCA\xFE"));
}

TEST_F(F5xxBslTest, writeVerifyEraseAndCrc_followFlashSemantics) {
  Start();
  Unlock();
  const std::string block("\x31\x40\x00\x5C\xB0\x13", 6);
  // The block is written and read back unchanged.
  EXPECT_EQ(Send(RxData(0x10000, block)), Ok());
  EXPECT_EQ(Send(TxData(0x10000, 6)), Data(block));
  // Command 16 computes a CRC over six bytes at 10000 and answers with it low byte first.
  EXPECT_EQ(Send(Core({0x16, 0x00, 0x00, 0x01, 6, 0})),
            Data(std::string{static_cast<char>(f5xx::Crc(block) & 0xFF),
                             static_cast<char>(f5xx::Crc(block) >> 8)}));
  // A write, even of FF bytes, fails with message 01 while the cells are not erased.
  EXPECT_EQ(Send(RxData(0x10000, "\xFF\xFF")), Message(0x01));  // over unerased flash
  // The erase takes the address bytes FF 01 01 (0x0101FF). Afterwards the same write succeeds.
  EXPECT_EQ(Send(Core({0x12, 0xFF, 0x01, 0x01})), Ok());        // the segment 10000..101FF
  EXPECT_TRUE(meter->Flash().IsErased(0x10000, 512));
  EXPECT_EQ(Send(RxData(0x10000, "\xFF\xFF")), Ok());
  // Command 1B writes without a core response, so the NUL acknowledgement is all that is sent. The
  // word 3412 shows the bytes 12 34 stored little-endian.
  EXPECT_EQ(Send(Core({0x1B, 0x00, 0x1C, 0x00}, "\x12\x34")),
            std::string(1, '\0'));  // fast: ACK only
  EXPECT_EQ(meter->Flash().Word(0x1C00), 0x3412);
}

// An erase of the segment at 1980 is acknowledged but leaves the byte, while 1800 is erased at
// once. After command 13 the same erase at 1980 takes effect.
TEST_F(F5xxBslTest, informationSegmentA_isErasedOnlyAfterItsUnlock) {
  profile.Bsl.FlashImage = {{0x1980, "\x01"}, {0x1800, "\x02"}};
  Start();
  Unlock();
  EXPECT_EQ(Send(Core({0x12, 0x80, 0x19, 0x00})), Ok());
  EXPECT_FALSE(meter->Flash().IsErased(0x1980, 1));
  EXPECT_EQ(Send(Core({0x12, 0x00, 0x18, 0x00})), Ok());
  EXPECT_TRUE(meter->Flash().IsErased(0x1800, 1));
  EXPECT_EQ(Send(Core({0x13})), Ok());
  EXPECT_EQ(Send(Core({0x12, 0x80, 0x19, 0x00})), Ok());
  EXPECT_TRUE(meter->Flash().IsErased(0x1980, 1));
}

// Command 19 and command 1A are answered while the loader is locked; reading memory at 1A04 needs
// the unlock first.
TEST_F(F5xxBslTest, identityVersionAndBufferSize) {
  Start();
  EXPECT_EQ(Sent(meter->Receive(f5xx::Packet(Core({0x19})), line)),
            std::string("\x00\x80\x05\x00\x3A\x00\x01\x01\x01\x6C\x4F", 11));  // TI's example
  EXPECT_EQ(Send(Core({0x1A})), Data("\x04\x01"));
  Unlock();
  EXPECT_EQ(Send(TxData(0x1A04, 2)), Data("\x38\x54"));  // device identity, little-endian
}

// 52 with 07 gets a single 56 byte. 52 with 04 is acknowledged with a NUL at the old rate, after
// which packets at 9600 go unanswered and the unlock works at 38400.
TEST_F(F5xxBslTest, baudRateChange_isAcknowledgedAtTheOldRate) {
  Start();
  EXPECT_EQ(Send(Core({0x52, 0x07})), std::string(1, '\x56'));
  EXPECT_EQ(Send(Core({0x52, 0x04})), std::string(1, '\0'));
  EXPECT_EQ(Send(Core({0x19})), "");  // 9600 no longer reads
  line = k38400;
  Unlock();
}

// A malformed packet start gets a single error byte right away, and each malformed form has its
// own byte.
TEST_F(F5xxBslTest, peripheralInterfaceErrors_areAnsweredAtOnce) {
  Start();
  EXPECT_EQ(Sent(meter->Receive("\x55", line)), "\x51");
  EXPECT_EQ(Sent(meter->Receive(std::string("\x80\x00\x00", 3), line)), "\x53");
  EXPECT_EQ(Sent(meter->Receive(std::string("\x80\x05\x01", 3), line)), "\x54");
  std::string bad = f5xx::Packet(Core({0x19}));
  // Flipping the low bit of the last byte breaks the packet's check, which is answered with 52.
  bad.back() ^= 1;
  EXPECT_EQ(Sent(meter->Receive(bad, line)), "\x52");
  // The next packet is read normally, also in pieces.
  const std::string packet = f5xx::Packet(Core({0x1A}));
  // Two bytes alone answer nothing; the rest completes the packet.
  EXPECT_EQ(Sent(meter->Receive(packet.substr(0, 2), line)), "");
  EXPECT_EQ(Sent(meter->Receive(packet.substr(2), line)), Data("\x04\x01"));
  // Command 14 gets message 07.
  EXPECT_EQ(Send(Core({0x14})), Message(0x07));
}

TEST_F(F5xxBslTest, loadPc_startsTheFirmware_orRestartsTheLoader) {
  profile.Bsl.FlashImage = {{0x5C00, "\x31\x40"}};
  Start();
  Unlock();
  // Loading the PC into the loader's memory restarts the loader and locks it again, so the read
  // after it is refused.
  EXPECT_EQ(Send(Core({0x17, 0x00, 0x10, 0x00})),
            std::string(1, '\0'));  // into the loader's memory
  EXPECT_EQ(Send(TxData(0x5C00, 2)), Message(0x04));
  Unlock();
  // Loading the PC at the programmed reset address sends the acknowledgement, then the firmware's
  // prompt, and the session switches to the command protocol.
  SessionStep step = meter->Receive(f5xx::Packet(Core({0x17, 0x00, 0x5C, 0x00})), line);
  EXPECT_EQ(Sent(step), std::string(1, '\0') + "!\r\n");  // then the firmware's prompt
  EXPECT_TRUE(step.FirmwareStarted);
  EXPECT_EQ(meter->Active(), "command");
}

// As on the classic chips: only programmed flash starts the firmware, and
// the watchdog (WDTCTL at 015C on these chips) resets into the reset vector.
TEST_F(F5xxBslTest, loadPcIntoNoCode_silencesTheMeter_theWatchdogResetsIntoTheFirmware) {
  profile.Bsl.FlashImage = {{0x5C00, "\x31\x40"}};
  struct Case {
    const char* Name;
    std::string Core;
    std::string Answer;
    const char* After;  // "" silent
  } cases[] = {
      {"loadPcOdd", Core({0x17, 0x01, 0x5C, 0x00}), std::string(1, '\0'), ""},
      {"loadPcErased", Core({0x17, 0x00, 0x80, 0x00}), std::string(1, '\0'), ""},
      {"watchdogStarted", RxData(0x015C, std::string("\x00\x5A", 2)), Ok() + "!\r\n", "command"},
      {"watchdogStartedFast", Core({0x1B, 0x5C, 0x01, 0x00}, std::string("\x00\x5A", 2)),
       std::string(1, '\0') + "!\r\n", "command"},
      {"watchdogWrongPassword", RxData(0x015C, std::string("\x80\x00", 2)),
       std::string(1, '\0') + "!\r\n", "command"},
      {"watchdogAtTheClassicAddress", RxData(0x0120, std::string("\x00\x5A", 2)), Message(0x01),
       "f5xx-bsl"},
  };
  // Each case starts a new session. An odd address or an erased one gives the acknowledgement and
  // then silence. A write to 015C starts the firmware whatever word is written, both through 10
  // and through 1B. At 0120 the write fails with message 01 and the loader stays active.
  for (const auto& c : cases) {
    Start();
    Unlock();
    EXPECT_EQ(Send(c.Core), c.Answer) << c.Name;
    EXPECT_EQ(meter->Active(), c.After) << c.Name;
    // A silent meter ignores even a version query.
    if (std::string_view(c.After).empty()) {
      EXPECT_EQ(Send(Core({0x19})), "") << c.Name;
    }
  }
}

// Each fault hits only its first occurrence. The first write gets 52 and leaves the flash erased,
// and the second succeeds. The first read returns a valid packet with one wrong byte, and the
// second returns the true data.
TEST_F(F5xxBslTest, faults_errorByteAndMisread) {
  Start(Faults({"nak:rx-data", "misread:tx-data"}));
  Unlock();
  EXPECT_EQ(Send(RxData(0x5C02, "\x11\x22")), "\x52");
  EXPECT_TRUE(meter->Flash().IsErased(0x5C02, 2));
  EXPECT_EQ(Send(RxData(0x5C02, "\x11\x22")), Ok());
  EXPECT_EQ(Send(TxData(0x5C02, 2)), Data("\x11\xDD"));  // a valid packet with a wrong byte
  EXPECT_EQ(Send(TxData(0x5C02, 2)), Data("\x11\x22"));
}

}  // namespace
}  // namespace metersim
