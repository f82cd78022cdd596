// The session: the UART model, the boot loader's wake-up answers, the delay
// and the injected faults.
#include <gtest/gtest.h>

#include "BootLoaderWait.h"
#include "BslCodec.h"
#include "Session.h"
#include "SessionSteps.h"

namespace metersim {
namespace {

using namespace std::chrono_literals;

// Each constant is a baud rate and a stop-bit count, brace-built into LineSettings in that order;
// the name spells both, so k4800x2 is 4800 baud with two stop bits.
const LineSettings k4800x1{4800, 1}, k4800x2{4800, 2}, k9600x1{9600, 1}, k9600x2{9600, 2},
    k38400x1{38400, 1};

// Scans every log entry of one step for one whose direction character matches and whose text holds
// part anywhere. In these tests '<' entries carry received bytes in hex, '-' entries carry notes
// such as "unreadable" or a fault, and '=' entries carry the marked pieces as they go out.
bool LogHas(const SessionStep& step, char direction, const std::string& part) {
  for (const auto& e : step.Log)
    if (e.Direction == direction && e.Text.find(part) != std::string::npos) return true;
  return false;
}

// No byte a reader could take for a line end, a marker, a binary answer
// (the loaders' 90, A0, 00 and error bytes 51..56, a frame start 80) or an S-record.
bool Harmless(const std::string& bytes) {
  // The explicit length keeps the NUL bytes inside the literal, so a zero byte in the tested text
  // also makes it harmful.
  return bytes.find_first_of(std::string("\r\n.!?#$hQRSTUV\x90\xA0\x80\0", 19)) ==
         std::string::npos;
}

// The default profile answers at its rate with one or two stop bits; once StopBits is 2, a
// one-stop-bit line is logged as unreadable and gets no answer.
TEST(Session, answersAtTheProfileRate_withEitherStopBits_unlessRestricted) {
  Profile p;
  Session any(p, {});
  // A command line is answered by its own echo followed by the "!" line.
  EXPECT_EQ(Sent(any.Receive("A.1111\r\n", k4800x1)), "A.1111\r\n!\r\n");
  EXPECT_EQ(Sent(any.Receive("A.1111\r\n", k4800x2)), "A.1111\r\n!\r\n");
  p.StopBits = 2;
  Session two(p, {});
  auto step = two.Receive("A.1111\r\n", k4800x1);
  EXPECT_EQ(Sent(step), "");
  EXPECT_TRUE(LogHas(step, '-', "unreadable"));
  // The "\r\n" prefix clears what the unreadable line left in front of it, as the next test shows.
  EXPECT_EQ(Sent(two.Receive("\r\nA.1111\r\n", k4800x2)), "A.1111\r\n!\r\n");
}

TEST(Session, wrongRate_isSilence_andLosesTheLineItBroke) {
  Session s(Profile{}, {});
  // A slower rate with two stop bits is misread as well, not only the faster ones.
  for (const auto& line : {k9600x1, k9600x2, LineSettings{2400, 2}}) {
    auto step = s.Receive("\r\n\r\nA.1111\r\n", line);
    EXPECT_EQ(Sent(step), "");
    // Even unread bytes are logged in hex on arrival; Describe names the failing setting in the
    // failure message.
    EXPECT_TRUE(LogHas(step, '<', "[0D 0A 0D 0A 41")) << Describe(line);
  }
  // The garbage sits in front of the next line: only the "\r\n\r\n" prefix saves the command.
  EXPECT_EQ(Sent(s.Receive("A.1111\r\n", k4800x2)), "");
  EXPECT_EQ(Sent(s.Receive("\r\n\r\nA.1111\r\n", k4800x2)), "A.1111\r\n!\r\n");
  // Only the one line that was read counts as a command; the three garbled tries add nothing.
  EXPECT_EQ(s.Commands(), std::vector<std::string>{"A.1111"});
}

TEST(Session, wrongRate_answersGarbage_whenTheProfileSaysSo) {
  Profile p;
  p.Mismatch = MismatchAnswer::Garbage;
  Session s(p, {});
  // The profile reads at 4800 baud, so a 9600-baud line is a mismatch and the Garbage answer
  // applies.
  std::string garbage = Sent(s.Receive("\r\n\r\nA.1111\r\n", k9600x2));
  EXPECT_FALSE(garbage.empty());
  EXPECT_TRUE(Harmless(garbage));
}

TEST(Session, silentMeter_logsWhatArrives_andNeverAnswers) {
  Profile p;
  p.Mode = MeterMode::Silent;
  Session s(p, {});
  // A silent meter has no protocol holding the line, so Active() is empty.
  EXPECT_EQ(s.Active(), "");
  auto step = s.Receive("\r\n\r\nA.1111\r\n", k4800x2);
  EXPECT_EQ(Sent(step), "");
  EXPECT_TRUE(LogHas(step, '<', "[0D 0A 0D 0A"));
}

TEST(Session, bootLoader_answersWakeUpAtItsRate_withTheProfilesAnswer) {
  struct Case {
    BootAnswer Kind;
    std::string Bytes;
  } cases[] = {
      {BootAnswer::FrameH00H,
       "h00h\x1D"
       "BSL\x0C\x16"},
      {BootAnswer::FrameH11H,
       "h11h\x1E"
       "BSL\x0A\x16"},
      {BootAnswer::FrameHCommaH,
       "h,,h\x19"
       "BSL\x0C\x16"},
      {BootAnswer::Byte90, "\x90"},
      {BootAnswer::ByteQ, "Q"},
  };
  // The explicit length keeps the zero bytes inside the nine-byte wake-up.
  const std::string wake0("\x68\x00\x00\x68\x00\x00\x00\x00\x16", 9);
  for (const auto& c : cases) {
    Profile p;
    p.Mode = MeterMode::BootLoader;
    p.BootAnswerKind = c.Kind;
    Session s(p, {});
    EXPECT_EQ(s.Active(), "boot-loader");
    // Split across reads, and at the wrong rate or stop bits first.
    EXPECT_EQ(Sent(s.Receive(wake0, k9600x1)), "");
    EXPECT_EQ(Sent(s.Receive(wake0, LineSettings{38400, 2})), "");
    EXPECT_EQ(Sent(s.Receive(wake0.substr(0, 4), k38400x1)), "");
    // The answer comes only once the last byte arrives, so a partial wake-up is held across
    // Receive calls, and the wrong-rate reads before it left nothing in its way.
    EXPECT_EQ(Sent(s.Receive(wake0.substr(4), k38400x1)), c.Bytes);
  }
}

// BootBaudOf(1) puts the loader at 9600 baud; both BootWake sequences are answered with the
// profile's byte, while a command line at that rate gets nothing.
TEST(Session, bootLoader_ofLoaderKind1_answersTheBslSyncAt9600_andNoCommandLines) {
  Profile p;
  p.Mode = MeterMode::BootLoader;
  p.BootBaud = BootBaudOf(1);
  p.BootAnswerKind = BootAnswer::Byte90;
  p.BootWake = {"\x80", std::string("\x85\x01\x00\x1A", 4)};
  Session s(p, {});
  EXPECT_EQ(Sent(s.Receive("\r\n\r\nA.1111\r\n", k9600x1)), "");
  EXPECT_EQ(Sent(s.Receive("\x80", k9600x1)), "\x90");
  EXPECT_EQ(Sent(s.Receive(std::string("\x85\x01\x00\x1A", 4), k9600x1)), "\x90");
  // The two wake-ups count as commands; the text line does not.
  EXPECT_EQ(s.Commands().size(), 2u);
}

TEST(Session, delay_holdsEveryAnswer) {
  Profile p;
  p.DelayMs = 700;
  Session s(p, {});
  // Two commands in one read give two sends, and each carries the full delay of its own rather
  // than one shared pause.
  auto step = s.Receive("A.1111\r\nA.1000\r\n", k4800x2);
  ASSERT_EQ(step.Sends.size(), 2u);
  EXPECT_EQ(step.Sends[0].PauseBefore, 700ms);
  EXPECT_EQ(step.Sends[1].PauseBefore, 700ms);
}

TEST(Session, sends_markEachPieceForTheLog) {
  Session s(Profile{}, {});
  auto step = s.Receive("A.2003\r\n", k4800x2);
  ASSERT_EQ(step.Sends.size(), 1u);
  using Mark = std::pair<std::size_t, std::string>;
  // Each mark is a byte offset into the send plus the text to log; the answer starts at 8 because
  // "A.2003\r\n" is eight bytes long.
  EXPECT_EQ(step.Sends[0].Marks, (std::vector<Mark>{{0, "A.2003"}, {8, "I.23#11010.100"}}));
  EXPECT_TRUE(LogHas(step, '=', "A.2003"));
}

TEST(Session, loseReply_dropsTheChosenAnswerOnly) {
  Session s(Profile{}, Faults({"lose-reply:A.2000"}));
  // The first answer to A.2000 is lost and the repeat is answered, so the fault hits one answer
  // only.
  EXPECT_EQ(Sent(s.Receive("A.2000\r\n", k4800x2)), "");
  EXPECT_EQ(Sent(s.Receive("A.2000\r\n", k4800x2)), "A.2000\r\nI.20#11010.000\r\n");
}

TEST(Session, splitReply_writesTwoHalves50msApart) {
  Session s(Profile{}, Faults({"split-reply:A.2001"}));
  auto step = s.Receive("A.2001\r\n", k4800x2);
  ASSERT_EQ(step.Sends.size(), 2u);
  EXPECT_EQ(step.Sends[0].Bytes + step.Sends[1].Bytes, "A.2001\r\nI.21#1.00\r\n");
  // The cut falls after nine of the nineteen bytes; the second half carries no marks, since both
  // pieces start in the first half.
  EXPECT_EQ(step.Sends[0].Bytes, "A.2001\r\nI");
  EXPECT_EQ(step.Sends[1].PauseBefore, Session::kSplitPause);
  EXPECT_EQ(step.Sends[1].Marks, (std::vector<std::pair<std::size_t, std::string>>{}));
}

TEST(Session, corruptReply_keepsTheLinesButNoMarker) {
  Session s(Profile{}, Faults({"corrupt-reply:A.1000"}));
  // Here the '.' and the '!' come out as '~' while the line ends stay, so a reader still sees two
  // lines but neither marker.
  EXPECT_EQ(Sent(s.Receive("A.1000\r\n", k4800x2)), "A~1000\r\n~\r\n");
}

TEST(Session, noise_goesBetweenLines_andHoldsNoLineEndOrMarker) {
  Session s(Profile{}, Faults({"noise-between-lines:2"}));
  std::string sent = Sent(s.Receive("A.1111\r\nA.2003\r\n", k4800x2));
  const std::string clean = "A.1111\r\n!\r\nA.2003\r\nI.23#11010.100\r\n";
  // Two noise bytes go into each of the three gaps between the four answer lines, so six bytes are
  // added in all.
  ASSERT_EQ(sent.size(), clean.size() + 3 * 2);
  EXPECT_EQ(sent.substr(0, 8), "A.1111\r\n");  // nothing before the very first line
  std::string stripped, noise;
  std::size_t pos = 0;
  // Each clean line is found in order from the end of the previous one; whatever lies between is
  // collected as noise.
  for (const std::string line : {"A.1111\r\n", "!\r\n", "A.2003\r\n", "I.23#11010.100\r\n"}) {
    auto at = sent.find(line, pos);
    ASSERT_NE(at, std::string::npos) << line;
    noise += sent.substr(pos, at - pos);
    stripped += line;
    pos = at + line.size();
  }
  EXPECT_EQ(stripped, clean);
  EXPECT_EQ(noise.size(), 6u);
  EXPECT_TRUE(Harmless(noise));
}

TEST(Session, silenceAfter_endsAllSendingAfterThatManyLines) {
  Session s(Profile{}, Faults({"silence-after:3"}));
  // The echo and the "!" line are the first two of the three allowed lines.
  EXPECT_EQ(Sent(s.Receive("A.1111\r\n", k4800x2)), "A.1111\r\n!\r\n");
  auto step = s.Receive("A.1000\r\n", k4800x2);
  // The third line goes out, then the meter falls silent in the middle of that answer and logs it.
  EXPECT_EQ(Sent(step), "A.1000\r\n");
  EXPECT_TRUE(LogHas(step, '-', "silent"));
  EXPECT_EQ(Sent(s.Receive("A.2003\r\n", k4800x2)), "");
  // Commands are still recorded after the silence.
  EXPECT_EQ(s.Commands().size(), 3u);  // it still listens
}

TEST(Session, faults_hitBootLoaderAnswersAsWake) {
  Profile p;
  p.Mode = MeterMode::BootLoader;
  p.BootAnswerKind = BootAnswer::ByteQ;
  Session s(p, Faults({"lose-reply:wake"}));
  // For this profile a bare line end at 38400 baud, one stop bit, counts as the wake-up; the first
  // answer to it is lost and the second goes out.
  EXPECT_EQ(Sent(s.Receive("\r\n", k38400x1)), "");
  EXPECT_EQ(Sent(s.Receive("\r\n", k38400x1)), "Q");
}

TEST(Session, meterDialogue_leadsIntoTheBootLoader_andLoadPcBackIntoTheNewFirmware) {
  Profile p;
  p.Bsl.ResetVector = 0xC000;
  p.Bsl.VersionAt = 0xFF00;
  // The reset vector points at the code block, and the version text sits at VersionAt.
  p.Bsl.FlashImage = {{0xC000, "\x31\x40"}, {0xFF00, std::string("1.00\0", 5)}};
  Session s(p, {});
  EXPECT_EQ(Sent(s.Receive("A.1000\r\n", k4800x2)), "A.1000\r\n!\r\n");
  // A.5577 reports the reset vector taken from the profile.
  EXPECT_EQ(Sent(s.Receive("A.5577\r\n", k4800x2)), "A.5577\r\nI.80#0xC000\r\n");
  EXPECT_EQ(Sent(s.Receive("A.5588#QX47\r\n", k4800x2)), "A.5588\r\n");
  // A.5588 with its argument hands the line to the classic loader, whose answer is the echo alone.
  EXPECT_EQ(s.Active(), "classic-bsl");
  // The loader reads 9600 baud, 8E1 on a real line; a host with 2 stop bits is read as well.
  EXPECT_EQ(Sent(s.Receive("\x80", k4800x2)), "");
  EXPECT_EQ(Sent(s.Receive("\x80", k9600x2)), "\x90");
  // Thirty-two bytes: the last two are 0xC000 low byte first, matching Bsl.ResetVector, so this
  // password fits the image above.
  const std::string password = std::string(30, '\xFF') + std::string("\x00\xC0", 2);
  // An eight-byte header followed by the 32-byte password, forty bytes in all.
  const std::string unlock = std::string("\x80\x10\x24\x24", 4) + std::string(4, '\0') + password;
  // XORs the frame as little-endian 16-bit words, inverts the result and appends it low byte
  // first; f must have even length, since f[i + 1] is read. Example: "\x01\x02\x03\x04" gives
  // 0x0201 ^ 0x0403 = 0x0602, inverted 0xF9FD, so the bytes FD F9 are appended.
  auto withChecksum = [](std::string f) {
    std::uint16_t x = 0;
    for (std::size_t i = 0; i < f.size(); i += 2)
      x ^= static_cast<std::uint16_t>(static_cast<unsigned char>(f[i]) |
                                      static_cast<unsigned char>(f[i + 1]) << 8);
    x = static_cast<std::uint16_t>(~x);
    return f + static_cast<char>(x & 0xFF) + static_cast<char>(x >> 8);
  };
  EXPECT_EQ(Sent(s.Receive(withChecksum(unlock), k9600x1)), "\x90");
  // Each command frame is preceded by its own sync byte, and each sync is answered with the ACK.
  EXPECT_EQ(Sent(s.Receive("\x80", k9600x1)), "\x90");
  const std::string erase = withChecksum(std::string("\x80\x16\x04\x04\x00\xFE\x02\xA5", 8));
  EXPECT_EQ(Sent(s.Receive(erase, k9600x1)), "\x90");
  EXPECT_EQ(Sent(s.Receive("\x80", k9600x1)), "\x90");
  // Six bytes starting with "2.00" go to 0xFF00 (address low byte first), the version address,
  // which is why Version() later reads "2.00".
  const std::string write =
      withChecksum(std::string("\x80\x12\x0A\x0A\x00\xFF\x06\x00"
                               "2.00\0\0",
                               14));
  EXPECT_EQ(Sent(s.Receive(write, k9600x1)), "\x90");
  EXPECT_EQ(Sent(s.Receive("\x80", k9600x1)), "\x90");
  // This frame carries 0xC000 low byte first, the firmware's entry, and the loader starts the
  // firmware there.
  auto step = s.Receive(withChecksum(std::string("\x80\x1A\x04\x04\x00\xC0\x58\x58", 8)), k9600x1);
  // The ACK, then the restarted firmware's prompt.
  EXPECT_EQ(Sent(step), "\x90!\r\n");
  EXPECT_TRUE(step.FirmwareStarted);
  EXPECT_EQ(s.Active(), "command");
  // The restarted firmware reports the version that was just written.
  EXPECT_EQ(Sent(s.Receive("A.2001\r\n", k4800x2)), "A.2001\r\nI.21#2.00\r\n");
  EXPECT_EQ(s.Version(), "2.00");
}

TEST(Session, profileModeBsl_startsInTheFamilysLoader) {
  Profile p;
  p.Mode = MeterMode::Bsl;
  // A default profile's loader family gives the classic loader.
  EXPECT_EQ(Session(p, {}).Active(), "classic-bsl");
  p.Bsl = DefaultChip(BslFamily::F5xx);
  Session f5(p, {});
  EXPECT_EQ(f5.Active(), "f5xx-bsl");
  EXPECT_EQ(Sent(f5.Receive(std::string("\x80\x01\x00\x1A\x8B\x52", 6), k9600x1)),
            std::string("\x00\x80\x03\x00\x3A\x04\x01\x1D\x12", 9));
}

// At power-on the meter's start code takes the reset vector: where no
// firmware would run there (an update cut off before it wrote the vector
// segment, which comes last) the meter waits in its MSP430 loader as with
// mode = bsl, locked, at 9600 baud; power-on = firmware runs it regardless.
TEST(Session, powerOn_runsTheFirmware_orWaitsInTheLoader_asTheResetVectorSays) {
  struct Family {
    BslFamily Id;
    std::uint16_t Code, Rom, Ram;  // the firmware's entry, the loader's memory, RAM
  } families[] = {{BslFamily::Classic, 0xC000, 0x0C00, 0x0200},
                  {BslFamily::F5xx, 0x5C00, 0x1000, 0x1C00}};
  // Two bytes, low byte first.
  const auto word = [](std::uint32_t w) {
    return std::string{static_cast<char>(w & 0xFF), static_cast<char>((w >> 8) & 0xFF)};
  };
  constexpr PowerOn kAuto = PowerOn::Auto;
  for (const Family& f : families) {
    const ImageBlock code{f.Code, "\x31\x40"};
    // The word at 0xFFFE is the reset vector the power-on check reads.
    const auto vector = [&](std::uint32_t to) { return ImageBlock{0xFFFE, word(to)}; };
    struct Case {
      const char* Name;
      PowerOn Kind;
      std::vector<ImageBlock> Image;
      bool Firmware;
      const char* Note;  // part of the power-on note; "" for none
    } cases[] = {
        {"whole firmware", kAuto, {code, vector(f.Code)}, true, "firmware started at"},
        {"reset vector erased", kAuto, {code}, false, "reset vector erased"},
        {"vector written FFFF", kAuto, {code, vector(0xFFFF)}, false, "reset vector erased"},
        {"vector into erased flash", kAuto, {code, vector(f.Code + 0x1000u)}, false, "erased"},
        {"code at it erased", kAuto, {{f.Code, "\xFF\xFF"}, vector(f.Code)}, false, "erased"},
        {"vector odd", kAuto, {code, vector(f.Code + 1u)}, false, "odd address"},
        {"vector into RAM", kAuto, {code, vector(f.Ram)}, false, "RAM"},
        {"vector into the loader", kAuto, {code, vector(f.Rom)}, false, "loader's entry"},
        {"firmware regardless", PowerOn::Firmware, {code}, true, ""},
        {"loader regardless", PowerOn::Loader, {code, vector(f.Code)}, false, "= loader"},
    };
    for (const auto& c : cases) {
      // Names the family and the case in any failure message.
      SCOPED_TRACE(std::string(f.Id == BslFamily::F5xx ? "f5xx: " : "classic: ") + c.Name);
      Profile p;
      p.Bsl = DefaultChip(f.Id);
      // Flash outside the listed blocks counts as erased, so a vector to Code + 0x1000 finds
      // nothing to run there.
      p.Bsl.FlashImage = c.Image;
      p.PowerOnKind = c.Kind;
      Session s(p, {});
      // An empty Note means the power-on note itself must be empty.
      if (*c.Note != '\0')
        EXPECT_NE(s.PowerOnNote().find(c.Note), std::string::npos) << s.PowerOnNote();
      else
        EXPECT_EQ(s.PowerOnNote(), "");
      if (c.Firmware) {
        EXPECT_EQ(s.StartMode(), MeterMode::Command);
        // Only a started firmware answers a command line at 4800 baud.
        EXPECT_EQ(Sent(s.Receive("A.1000\r\n", k4800x2)), "A.1000\r\n!\r\n");
        continue;
      }
      EXPECT_EQ(s.StartMode(), MeterMode::Bsl);
      EXPECT_NE(s.PowerOnNote().find("the meter waits in its boot loader"), std::string::npos);
      // Locked: reading the flash needs the password first.
      if (f.Id == BslFamily::Classic) {
        EXPECT_EQ(s.Active(), "classic-bsl");
        EXPECT_EQ(Sent(s.Receive("\x80", k9600x1)), "\x90");
        // The read is answered with 0xA0 rather than the 0x90 ACK.
        EXPECT_EQ(Sent(s.Receive(classic::Frame(0x14, 0x00, 0xC0, 2, 0), k9600x1)), "\xA0");
      } else {
        EXPECT_EQ(s.Active(), "f5xx-bsl");
        const std::string read = f5xx::Packet(std::string("\x18\x00\x5C\x00\x02\x00", 6));
        EXPECT_EQ(Sent(s.Receive(read, k9600x1)),
                  std::string(1, f5xx::kAck) + f5xx::Packet("\x3B\x04"));
      }
    }
  }
}

// A hang-up hits where a command arrives, in whatever protocol has the
// line: the command is carried out, its answer is lost, the meter keeps
// its state.
TEST(Session, hangUp_hitsTheChosenArrival_inEveryProtocol_andTheMeterKeepsItsState) {
  Profile basic;
  basic.BasicLoader = true;
  const LineSettings k19200rts{19200, 1, true};
  struct Case {
    const char* Fault;
    Profile Meter;
    std::vector<std::pair<std::string, LineSettings>> Before;  // answered as usual
    std::pair<std::string, LineSettings> Hit;
    const char* After;  // the protocol that has the line then
  } cases[] = {
      {"hangup:A.2000:2", Profile{}, {{"A.2000\r\n", k4800x2}}, {"A.2000\r\n", k4800x2}, "command"},
      {"hangup:A.5588",
       Profile{},
       {{"A.1000\r\n", k4800x2}},
       {"A.5588#QX47\r\n", k4800x2},
       "classic-bsl"},
      {"hangup:sync", Profile{}, {{"A.5588#QX47\r\n", k4800x2}}, {"\x80", k9600x1}, "classic-bsl"},
      {"hangup:srec:2",
       basic,
       {{"A.1220\r\n", k4800x2}, {"S00600004844521B\r\n", k19200rts}},
       {"S1050000FFFFFC\r\n", k19200rts},
       "basic-loader"},
  };
  for (const auto& c : cases) {
    // The fault spec also names the case in each failure message and in the expected log note.
    Session s(c.Meter, Faults({c.Fault}));
    // Arrivals before the hit must not hang up; the ":2" suffixes make the second matching arrival
    // the hit, so in the first case the first A.2000 is answered and the repeat hangs up.
    for (const auto& [bytes, line] : c.Before) {
      auto step = s.Receive(bytes, line);
      EXPECT_FALSE(step.HangUp) << c.Fault;
    }
    auto step = s.Receive(c.Hit.first, c.Hit.second);
    EXPECT_TRUE(step.HangUp) << c.Fault;
    // The command is carried out but nothing goes out, and the protocol shown afterwards proves
    // the state it left behind was kept.
    EXPECT_EQ(Sent(step), "") << c.Fault;
    EXPECT_TRUE(LogHas(step, '-', std::string("fault ") + c.Fault)) << c.Fault;
    EXPECT_EQ(s.Active(), c.After) << c.Fault;
  }
}

TEST(Session, hangUp_atATextNothingAsksFor_comesWhenTheTextIsDue) {
  Profile p;
  p.BasicLoader = true;
  // basic-text names a text the meter sends unasked; the hang-up comes with the A.1220 that makes
  // it due.
  Session s(p, Faults({"hangup:basic-text:3"}));
  auto step = s.Receive("A.1220\r\n", k4800x2);
  EXPECT_TRUE(step.HangUp);
  EXPECT_EQ(s.Active(), "basic-loader");
}

TEST(Session, chatter_fromTheStart_orFromTheNamedAnswerOn_withBytesThatMeanNothing) {
  Session fromStart(Profile{}, Faults({"chatter:50"}));
  // With no answer named, chatter runs from construction at the given period in milliseconds.
  EXPECT_EQ(fromStart.ChatterEvery(), 50ms);

  Session s(Profile{}, Faults({"chatter:20:A.2000"}));
  // With an answer named, ChatterEvery stays empty until that answer has gone out.
  EXPECT_FALSE(s.ChatterEvery());
  s.Receive("A.1000\r\n", k4800x2);
  EXPECT_FALSE(s.ChatterEvery());
  auto step = s.Receive("A.2000\r\n", k4800x2);
  EXPECT_EQ(Sent(step),
            "A.2000\r\nI.20#" + Profile{}.Device + "\r\n");  // the answer itself is whole
  EXPECT_EQ(s.ChatterEvery(), 20ms);
  std::string noise;
  // Fifty bytes from ChatterByte must all be harmless.
  for (int i = 0; i < 50; ++i) noise += s.ChatterByte();
  EXPECT_EQ(noise.size(), 50u);
  EXPECT_TRUE(Harmless(noise)) << noise;
}

}  // namespace
}  // namespace metersim
