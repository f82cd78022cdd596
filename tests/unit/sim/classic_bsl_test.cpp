// The classic ROM boot loader: frames in, answers out, its effect on flash.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "BslCodec.h"
#include "Bytes.h"
#include "ChipMemory.h"
#include "Session.h"
#include "SessionSteps.h"

namespace metersim {
namespace {

const LineSettings k9600{9600, 1}, k9600x2{9600, 2}, k38400{38400, 1};
// The loader's one-byte answers; the tests call kAck its DATA_ACK.
constexpr char kAck = '\x90', kNak = '\xA0';

// Matches only entries with Direction '-' and exactly this text, the notes the session logs beside
// the traffic.
bool LogHas(const SessionStep& step, const std::string& note) {
  for (const auto& e : step.Log)
    if (e.Direction == '-' && e.Text == note) return true;
  return false;
}

// Address and length go low byte first into the header. Only the low byte of the size is sent, so
// blocks built here must stay under 256 bytes.
std::string RxData(std::uint16_t address, const std::string& data) {
  return classic::Frame(0x12, address & 0xFF, address >> 8, data.size() & 0xFF, 0, data);
}
std::string TxData(std::uint16_t address, std::uint8_t n) {
  return classic::Frame(0x14, address & 0xFF, address >> 8, n, 0);
}
// Mode 02 with A5 erases the segment holding `address`. Without the A5 the loader refuses (see the
// end of eraseModes).
std::string Erase(std::uint16_t address) {
  return classic::Frame(0x16, address & 0xFF, address >> 8, 0x02, 0xA5);
}
std::string LoadPc(std::uint16_t address) {
  return classic::Frame(0x1A, address & 0xFF, address >> 8, 0x58, 0x58);
}

struct ClassicBslTest : ::testing::Test {
  // Every test starts from this profile and may change it before `Start`. A change after `Start`
  // does not reach the running session.
  Profile profile = [] {
    Profile p;
    p.Mode = MeterMode::Bsl;
    p.Bsl.ResetVector = 0xC000;
    return p;
  }();
  std::unique_ptr<Session> meter;
  // `Command` sends at this rate; a test that switches the loader to 38400 must switch this too.
  LineSettings line = k9600;

  // Builds a fresh session from the current profile, dropping all earlier flash and lock state.
  void Start(std::initializer_list<const char*> faults = {}) {
    meter = std::make_unique<Session>(profile, Faults(faults));
  }
  void SetVersion(char major, char minor) { profile.Bsl.Version = std::string{major, minor}; }
  // SYNC and its answer, then the frame and its answer.
  std::string Command(const std::string& frame) {
    // A wrong SYNC answer fails the test, but the frame is still sent so later checks still run.
    std::string sync = Sent(meter->Receive("\x80", line));
    EXPECT_EQ(sync, std::string(1, kAck)) << "SYNC before " << HexList(frame);
    return Sent(meter->Receive(frame, line));
  }
  void Unlock() {
    // The password matches a chip with reset vector C000 and every other vector erased, the
    // fixture profile's state. An ASSERT here returns only from `Unlock`, not from the test.
    ASSERT_EQ(Command(classic::Frame(0x10, 0, 0, 0, 0, Password(0xC000))), std::string(1, kAck));
  }
};

TEST_F(ClassicBslTest, answersSyncAtItsRate_withEitherStopBits_andIgnoresOtherBytes) {
  Start();
  EXPECT_EQ(Sent(meter->Receive("\x80", LineSettings{4800, 1})), "");
  EXPECT_EQ(Sent(meter->Receive("\r\nA.1111\r\n", k9600)), "");
  EXPECT_EQ(Sent(meter->Receive("\x80", k9600x2)), std::string(1, kAck));
}

TEST_F(ClassicBslTest, password_unlocksTheProtectedCommands) {
  Start();
  const std::string read = TxData(0xC000, 2);
  EXPECT_EQ(Command(read), std::string(1, kNak));  // locked
  EXPECT_EQ(Command(classic::Frame(0x10, 0, 0, 0, 0, Password(0xC002))), std::string(1, kNak));
  EXPECT_EQ(Command(read), std::string(1, kNak));
  Unlock();
  EXPECT_EQ(Command(read), classic::DataFrame("\xFF\xFF"));
}

// From 2.00 on a wrong password mass-erases main and information memory
// (calibration data included) unless the key word is 0000; the loader's ROM
// stays. Before 2.00 a refusal costs nothing.
TEST_F(ClassicBslTest, wrongPassword_erasesAllFlashFromLoader200_unlessTheKeyWordIsZero) {
  struct Case {
    const char* Name;
    char Major, Minor;
    std::uint32_t KeyAt;
    std::optional<std::uint32_t> ZeroAt;  // where the image writes 0000
    bool Erased;
  } cases[] = {
      {"1.61", 0x01, 0x61, 0xFFDE, std::nullopt, false},
      {"2.00", 0x02, 0x00, 0xFFDE, std::nullopt, true},
      {"2.13", 0x02, 0x13, 0xFFDE, std::nullopt, true},
      {"2.13 key 0000", 0x02, 0x13, 0xFFDE, 0xFFDE, false},
      {"key moved to FFBE, 0000 there", 0x02, 0x13, 0xFFBE, 0xFFBE, false},
      {"key moved to FFBE, 0000 only at FFDE", 0x02, 0x13, 0xFFBE, 0xFFDE, true},
  };
  // `profile` carries over between cases. FlashImage is reassigned each time, so one case's 0000
  // word does not linger into the next.
  for (const auto& c : cases) {
    SetVersion(c.Major, c.Minor);
    profile.Bsl.KeyAt = c.KeyAt;
    profile.Bsl.FlashImage = {{0xC000, "\x31\x40"}, {0x1000, "\xCA\xFE"}, {0x1080, "\xBE\xEF"}};
    if (c.ZeroAt) profile.Bsl.FlashImage.push_back({*c.ZeroAt, std::string(2, '\0')});
    Start();
    // Read before the refusal, to show the loader's identity bytes survive the mass erase.
    const std::string identity = meter->Flash().Read(kClassicIdentityAt, 16);
    EXPECT_EQ(Command(classic::Frame(0x10, 0, 0, 0, 0, Password(0x1234))), std::string(1, kNak));
    EXPECT_EQ(meter->Flash().IsErased(0xC000, 2), c.Erased) << c.Name;
    EXPECT_EQ(meter->Flash().IsErased(0x1000, 2), c.Erased) << c.Name;
    EXPECT_EQ(meter->Flash().IsErased(0x1080, 2), c.Erased) << c.Name;  // segment A too
    // Unerased, FFFE still holds the profile's reset vector C000.
    EXPECT_EQ(meter->Flash().Word(0xFFFE), c.Erased ? 0xFFFF : 0xC000) << c.Name;
    EXPECT_EQ(meter->Flash().Read(kClassicIdentityAt, 16), identity) << c.Name;
    EXPECT_EQ(Command(TxData(0xC000, 2)), std::string(1, kNak)) << c.Name;  // still locked
  }
}

// The vector answer is the password: the host that reads it whole unlocks
// the loader; one that got only the reset vector from an older firmware
// sends a wrong password, and a 2.xx loader erases the meter.
TEST_F(ClassicBslTest, vectorAnswer_isThePasswordTheLoaderTakes_aResetVectorAloneIsNot) {
  const LineSettings k4800{4800, 1};
  // The password as the host builds it: tokens from FFFE down, FF where they stop.
  const auto passwordOf = [](const std::string& answer) {
    std::string password(32, '\xFF');
    const std::string text = answer.substr(answer.find('#') + 1);
    // Each token is "0x" plus 4 hex digits, 6 characters. Token k goes low byte first into bytes
    // 30−2k and 31−2k, so the first token is the FFFE word. For "I.80#0xC000\r\n", one token gives
    // bytes 30,31 = 00,C0 and the rest FF. The 8-token table answer fills bytes 16..31.
    for (std::size_t i = 0; i + 6 <= text.size() && text[i] != '\r'; i += 6) {
      const auto word = static_cast<std::uint16_t>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
      password[30 - i / 3] = static_cast<char>(word & 0xFF);
      password[31 - i / 3] = static_cast<char>(word >> 8);
    }
    return password;
  };
  for (VectorReply reply : {VectorReply::Table, VectorReply::Reset}) {
    // Command mode first, so the meter answers A.5577 before the switch to its loader.
    profile.Mode = MeterMode::Command;
    profile.VectorReplyKind = reply;
    SetVersion(0x02, 0x13);
    profile.Bsl.FlashImage = {{0xC000, "\x31\x40"},
                              {0x1000, "\xCA\xFE"},
                              {0xFFF0, std::string("\x20\xC0\xFF\xFF\xFF\xFF\x10\xC0", 8)}};
    Start();
    const std::string answer = Sent(meter->Receive("A.5577\r\n", k4800));
    // The words run from FFFE down to FFF0, matching the image: C000 at FFFE, C010 at FFF6, C020
    // at FFF0.
    EXPECT_EQ(answer, reply == VectorReply::Table
                          ? "A.5577\r\nI.80#0xC0000xFFFF0xFFFF0xFFFF0xC0100xFFFF0xFFFF0xC020\r\n"
                          : "A.5577\r\nI.80#0xC000\r\n");
    EXPECT_EQ(Sent(meter->Receive("A.5588#QX47\r\n", k4800)), "A.5588\r\n");
    // The reset-only password leaves FF at FFF0 and FFF6, where the image holds C020 and C010. The
    // 2.13 loader then refuses and erases everything.
    const bool whole = reply == VectorReply::Table;
    EXPECT_EQ(Command(classic::Frame(0x10, 0, 0, 0, 0, passwordOf(answer))),
              std::string(1, whole ? kAck : kNak));
    EXPECT_EQ(meter->Flash().IsErased(0xC000, 2), !whole);
    EXPECT_EQ(meter->Flash().IsErased(0x1000, 2), !whole);
    EXPECT_EQ(meter->Flash().IsErased(0xFFE0, 32), !whole);
  }
}

TEST_F(ClassicBslTest, wrongPassword_isAcknowledged_whenTheProfileSaysSo_butStaysLocked) {
  profile.Bsl.BadPasswordAck = true;
  Start();
  // The answer is kAck, yet the read that follows is still refused.
  EXPECT_EQ(Command(classic::Frame(0x10, 0, 0, 0, 0, Password(0x1234))), std::string(1, kAck));
  EXPECT_EQ(Command(TxData(0xC000, 2)), std::string(1, kNak));
}

TEST_F(ClassicBslTest, writeEraseAndVerify_followFlashSemantics) {
  Start();
  Unlock();
  const std::string block("\x31\x40\x00\x31\xB0\x12\x08\xC0", 8);
  EXPECT_EQ(Command(RxData(0xC000, block)), std::string(1, kAck));
  EXPECT_EQ(Command(TxData(0xC000, 8)), classic::DataFrame(block));
  // Over unerased flash the online verification of the loader refuses.
  EXPECT_EQ(Command(RxData(0xC000, "\xFF\xFF")), std::string(1, kNak));
  EXPECT_EQ(Command(classic::Frame(0x1C, 0x00, 0xC0, 0x08, 0x00)),
            std::string(1, kNak));  // erase check
  EXPECT_EQ(Command(Erase(0xC1FE)), std::string(1, kAck));
  // The length here is 0200, 512 bytes from C000. Erasing via C1FE therefore cleared the segment
  // starting at C000.
  EXPECT_EQ(Command(classic::Frame(0x1C, 0x00, 0xC0, 0x00, 0x02)), std::string(1, kAck));
  EXPECT_EQ(Command(RxData(0xC000, "\xFF\xFF")), std::string(1, kAck));
  // RAM takes anything.
  EXPECT_EQ(Command(RxData(0x0220, "\x12\x34")), std::string(1, kAck));
  EXPECT_EQ(Command(RxData(0x0220, "\xFF\xFF")), std::string(1, kAck));
}

TEST_F(ClassicBslTest, massErase_needsNoPassword_andLeavesAPasswordOfFF) {
  Start();
  // Sent without unlocking. Afterwards every vector reads FF, so 32 FF bytes are the password.
  EXPECT_EQ(Command(classic::Frame(0x18, 0, 0, 0x06, 0xA5)), std::string(1, kAck));
  EXPECT_TRUE(meter->Flash().IsErased(0xFFE0, 32));
  EXPECT_EQ(Command(classic::Frame(0x10, 0, 0, 0, 0, std::string(32, '\xFF'))),
            std::string(1, kAck));
}

TEST_F(ClassicBslTest, eraseModes_segmentMainAndAll) {
  profile.Bsl.FlashImage = {{0xC000, "\x01"}, {0xE000, "\x02"}, {0x1000, "\x03"}};
  struct Case {
    std::uint16_t At;
    std::uint8_t Mode;
    bool C000, E000, Info;  // erased afterwards
  } cases[] = {{0xC000, 0x02, true, false, false},
               {0xC000, 0x04, true, true, false},
               {0x1000, 0x04, false, false, true},
               {0xC000, 0x06, true, true, true}};
  // Mode 04 erases main memory when aimed there (C000 and E000) but only information memory when
  // aimed at 1000. Mode 06 clears all three.
  for (const auto& c : cases) {
    Start();
    Unlock();
    EXPECT_EQ(Command(classic::Frame(0x16, c.At & 0xFF, c.At >> 8, c.Mode, 0xA5)),
              std::string(1, kAck));
    EXPECT_EQ(meter->Flash().IsErased(0xC000, 1), c.C000) << int(c.Mode);
    EXPECT_EQ(meter->Flash().IsErased(0xE000, 1), c.E000) << int(c.Mode);
    EXPECT_EQ(meter->Flash().IsErased(0x1000, 1), c.Info) << int(c.Mode);
  }
  Start();
  Unlock();
  EXPECT_EQ(Command(classic::Frame(0x16, 0x00, 0xC0, 0x02, 0x00)),
            std::string(1, kNak));  // no flash key
}

TEST_F(ClassicBslTest, badFrames_areRefused) {
  Start();
  std::string wrongSum = classic::Frame(0x18, 0, 0, 0x06, 0xA5);
  // Flipping one checksum bit is enough for a refusal.
  wrongSum.back() ^= 1;
  EXPECT_EQ(Command(wrongSum), std::string(1, kNak));
  // L1 = 4 and L2 = 6 disagree, but the checksum below is computed right: the length mismatch
  // alone makes it refused.
  std::string l1l2 = "\x80\x18\x04\x06";
  l1l2 += std::string("\x00\x00\x06\xA5", 4);
  const std::uint16_t ck = classic::Checksum(l1l2);
  l1l2 += static_cast<char>(ck & 0xFF);
  l1l2 += static_cast<char>(ck >> 8);
  EXPECT_EQ(Command(l1l2), std::string(1, kNak));
  EXPECT_EQ(Command(classic::Frame(0x2F, 0, 0, 0, 0)), std::string(1, kNak));  // no such command
  // None of the refused mass erases took effect; the reset vector is still there.
  EXPECT_FALSE(meter->Flash().IsErased(0xFFFE, 2));
}

TEST_F(ClassicBslTest, versionAndBaudRate_dependOnTheLoaderVersion) {
  SetVersion(0x01, 0x10);
  Start();
  EXPECT_EQ(Command(classic::Frame(0x1E, 0x58, 0x58, 0x58, 0x58)), std::string(1, kNak));
  EXPECT_EQ(Command(classic::Frame(0x20, 0x00, 0xC8, 0x02, 0x58)), std::string(1, kNak));

  SetVersion(0x01, 0x61);
  Start();
  EXPECT_EQ(HexList(Command(classic::Frame(0x1E, 0x58, 0x58, 0x58, 0x58))).substr(0, 60),
            "[80 00 10 10 F1 49 00 00 00 00 00 00 00 00 01 61 00 00 00 00");
  // The answer comes at the old rate; only after it does the loader switch to 38400.
  EXPECT_EQ(Command(classic::Frame(0x20, 0x00, 0xC8, 0x02, 0x58)), std::string(1, kAck));
  // From here on only 38400 baud reads.
  EXPECT_EQ(Sent(meter->Receive("\x80", k9600)), "");
  line = k38400;
  Unlock();
}

TEST_F(ClassicBslTest, loader110_refusesFlashBlocks_unlessThePatchWasCalledRightBefore) {
  SetVersion(0x01, 0x10);
  Start();
  Unlock();
  const std::string block = "\x31\x40";
  // Chip information in ROM and RAM work without the patch.
  EXPECT_EQ(Command(TxData(0x0FF0, 14)).substr(0, 6), std::string("\x80\x00\x0E\x0E\xF1\x49", 6));
  EXPECT_EQ(Command(RxData(0x0220, "\x12\x34")), std::string(1, kAck));
  EXPECT_EQ(Command(RxData(0xC000, block)), std::string(1, kNak));
  // Runs the RAM at 0220, written just above; that permits exactly the next command.
  EXPECT_EQ(Command(LoadPc(0x0220)), std::string(1, kAck));  // calls the patch
  EXPECT_EQ(Command(RxData(0xC000, block)), std::string(1, kAck));
  // The permission was used by the write at 626, so this read is refused until the patch is called
  // again.
  EXPECT_EQ(Command(TxData(0xC000, 2)), std::string(1, kNak));  // the call covers one command
  EXPECT_EQ(Command(LoadPc(0x0220)), std::string(1, kAck));
  EXPECT_EQ(Command(TxData(0xC000, 2)), classic::DataFrame(block));
}

TEST_F(ClassicBslTest, loadPcIntoTheLoader_restartsItLocked) {
  Start();
  Unlock();
  // 0C22 lies in the loader itself. The loader restarts there, so the unlock from before no longer
  // holds.
  EXPECT_EQ(Command(LoadPc(0x0C22)), std::string(1, kAck));
  EXPECT_EQ(meter->Active(), "classic-bsl");
  EXPECT_EQ(Command(TxData(0xC000, 2)), std::string(1, kNak));
}

TEST_F(ClassicBslTest, loadPcIntoFlash_startsTheFirmware_whichReportsItsNewVersion) {
  profile.Bsl.VersionAt = 0xFF00;
  Start();
  Unlock();
  // The firmware later reports the version text it finds at `VersionAt`, written here before it
  // starts.
  EXPECT_EQ(Command(RxData(0xFF00, std::string("2.05\0\0", 6))), std::string(1, kAck));
  EXPECT_EQ(Command(RxData(0xC000, "\x31\x40")), std::string(1, kAck));
  // SYNC is sent by hand so the load-pc step itself can be inspected for `FirmwareStarted`.
  EXPECT_EQ(Sent(meter->Receive("\x80", line)), std::string(1, kAck));
  SessionStep step = meter->Receive(LoadPc(0xC000), line);
  EXPECT_EQ(Sent(step), std::string(1, kAck) + "!\r\n");  // then the firmware's prompt
  EXPECT_TRUE(step.FirmwareStarted);
  EXPECT_EQ(meter->Active(), "command");
  EXPECT_EQ(Sent(meter->Receive("A.2001\r\n", LineSettings{4800, 2})), "A.2001\r\nI.21#2.05\r\n");
}

// The CPU runs whatever the address holds: only programmed flash starts
// the firmware; an odd address, erased cells, unwritten RAM or vacant
// memory crash the chip, after the loader's DATA_ACK.
TEST_F(ClassicBslTest, loadPc_startsOnlyProgrammedFlash_elseTheMeterFallsSilent) {
  struct Case {
    std::uint16_t At;
    const char* Note;  // nullptr: the firmware starts
  } cases[] = {
      {0xC000, nullptr},
      {0xC001, "load-pc 0xC001: odd address"},
      {0xE000, "load-pc 0xE000: erased cells, no firmware starts"},
      {0xD000, "load-pc 0xD000: erased cells, no firmware starts"},  // programmed, but FF FF
      {0x0300, "load-pc 0x0300: RAM with nothing written, no code runs"},
      {0x0100, "load-pc 0x0100: no memory there, nothing runs"},
  };
  profile.Bsl.FlashImage = {{0xC000, "\x31\x40\x00\x31"}, {0xD000, "\xFF\xFF"}};
  // Each case starts a fresh session on the same image. D000 is written with FF FF, which reads as
  // erased cells.
  for (const auto& c : cases) {
    Start();
    Unlock();
    EXPECT_EQ(Sent(meter->Receive("\x80", line)), std::string(1, kAck));
    SessionStep step = meter->Receive(LoadPc(c.At), line);
    EXPECT_EQ(step.FirmwareStarted, c.Note == nullptr) << c.At;
    if (!c.Note) {
      EXPECT_EQ(Sent(step), std::string(1, kAck) + "!\r\n");
      continue;
    }
    EXPECT_EQ(Sent(step), std::string(1, kAck)) << c.Note;
    EXPECT_TRUE(LogHas(step, c.Note)) << c.Note;
    // After the crash no protocol has the line. Neither a SYNC nor a meter command gets an answer.
    EXPECT_EQ(meter->Active(), "") << c.Note;
    EXPECT_EQ(Sent(meter->Receive("\x80", line)), "") << c.Note;
    EXPECT_EQ(Sent(meter->Receive("A.1000\r\n", LineSettings{4800, 2})), "") << c.Note;
  }
}

// Host tools end a session by writing the watchdog's control register
// (WDTCTL, 0120): a mode that starts the watchdog, or a wrong password,
// resets the chip into the firmware at its reset vector, if there is one.
TEST_F(ClassicBslTest, watchdogWrite_resetsTheChip_intoTheFirmwareAtItsResetVector) {
  struct Case {
    const char* Name;
    std::uint16_t At;
    std::string Data;
    bool EraseVectors;
    std::string Answer;  // to the block, and what follows it
    const char* After;   // the protocol that has the line then; "" silent
  } cases[] = {
      {"started", 0x0120, std::string("\x00\x5A", 2), false, "\x90!\r\n", "command"},
      {"wrongPassword", 0x0120, std::string("\x00\x69", 2), false, "!\r\n", "command"},
      // Its high byte left out reads 00: a wrong password too.
      {"lowByteOnly", 0x011F, std::string("\x00\x80", 2), false, "!\r\n", "command"},
      {"held", 0x0120, std::string("\x80\x5A", 2), false, "\x90", "classic-bsl"},
      {"noResetVector", 0x0120, std::string("\x00\x5A", 2), true, "\x90", ""},
  };
  profile.Bsl.FlashImage = {{0xC000, "\x31\x40"}};
  for (const auto& c : cases) {
    Start();
    Unlock();
    // Erasing the segment that holds FFFE removes the reset vector, so a reset leaves nothing
    // running.
    if (c.EraseVectors) {
      ASSERT_EQ(Command(Erase(0xFFFE)), std::string(1, kAck));
    }
    EXPECT_EQ(Command(RxData(c.At, c.Data)), c.Answer) << c.Name;
    EXPECT_EQ(meter->Active(), c.After) << c.Name;
  }
}

TEST_F(ClassicBslTest, memoryOffset_reachesFlashAbove64K_andKeepsTwentyBits) {
  SetVersion(0x02, 0x12);
  profile.Bsl.Map.Main.push_back({0x10000, 0x1FFFF});
  Start();
  Unlock();
  // The high byte of the offset word is not an address bit of the chip.
  EXPECT_EQ(Command(classic::Frame(0x21, 0x00, 0x00, 0x01, 0x58)), std::string(1, kAck));
  EXPECT_EQ(Command(RxData(0x2000, "\x55\xAA")), std::string(1, kAck));
  // The two bytes 55 AA read back as the little-endian word AA55.
  EXPECT_EQ(meter->Flash().Word(0x12000), 0xAA55);
  EXPECT_EQ(Command(Erase(0x2000)), std::string(1, kAck));
  EXPECT_TRUE(meter->Flash().IsErased(0x12000, 2));
  // Offset 0 again: FFFE reads the reset vector C000, not an address above 64K.
  EXPECT_EQ(Command(classic::Frame(0x21, 0x00, 0x00, 0x00, 0x00)), std::string(1, kAck));
  EXPECT_EQ(Command(TxData(0xFFFE, 2)), classic::DataFrame(std::string("\x00\xC0", 2)));
}

TEST_F(ClassicBslTest, repeatedSync_whereACommandIsDue_isAnsweredAgain) {
  Start({"lose-reply:sync"});
  // The first SYNC is handled, but its answer is dropped.
  EXPECT_EQ(Sent(meter->Receive("\x80", line)), "");  // the DATA_ACK is lost
  // The loader now waits for a frame, and this 0x80 begins one.
  EXPECT_EQ(Sent(meter->Receive("\x80", line)), "");  // taken as the frame header
  // A third SYNC where a command is due is answered again, and the following frame is read
  // normally.
  EXPECT_EQ(Sent(meter->Receive("\x80", line)), std::string(1, kAck));
  EXPECT_EQ(Sent(meter->Receive(classic::Frame(0x18, 0, 0, 0x06, 0xA5), line)),
            std::string(1, kAck));
}

TEST_F(ClassicBslTest, faults_nakLostAckCorruptFrameAndMisread) {
  Start({"nak:rx-data", "lose-reply:erase", "corrupt-reply:tx-data", "misread:tx-data:2"});
  Unlock();
  // The first write is refused and leaves the cells erased.
  EXPECT_EQ(Command(RxData(0xC000, "\x31\x40")), std::string(1, kNak));
  EXPECT_TRUE(meter->Flash().IsErased(0xC000, 2));  // a refused command has no effect
  EXPECT_EQ(Command(RxData(0xC000, "\x31\x40")), std::string(1, kAck));
  // The first erase runs, but its answer is lost.
  EXPECT_EQ(Command(Erase(0xC000)), "");  // erased, but the DATA_ACK is lost
  EXPECT_TRUE(meter->Flash().IsErased(0xC000, 2));
  std::string corrupt = Command(TxData(0xC000, 2));
  ASSERT_EQ(corrupt.size(), 8u);
  EXPECT_NE(classic::Checksum(corrupt), 0);
  // The second read returns a valid frame carrying FF 00, though the cells are erased.
  std::string misread = Command(TxData(0xC000, 2));
  EXPECT_EQ(classic::Checksum(misread), 0);  // a valid frame with wrong data
  EXPECT_EQ(HexList(misread.substr(4, 2)), "[FF 00]");
}

TEST_F(ClassicBslTest, silenceFrom_endsAllAnswers_butTheCommandsStillWork) {
  Start({"silence-from:erase"});
  Unlock();
  EXPECT_EQ(Command(RxData(0xC000, "\x31\x40")), std::string(1, kAck));
  EXPECT_EQ(Sent(meter->Receive("\x80", line)), "\x90");
  // From the erase on nothing is answered, yet the erase still runs. The SYNC before it was
  // answered.
  EXPECT_EQ(Sent(meter->Receive(Erase(0xC000), line)), "");
  EXPECT_TRUE(meter->Flash().IsErased(0xC000, 2));
  EXPECT_EQ(Sent(meter->Receive("\x80", line)), "");
}

}  // namespace
}  // namespace metersim
