/*
 * Simulates the F5xx/F6xx UART boot loader one byte at a time: Receive runs a three-state framer
 * (header, two length bytes, then core plus two CRC bytes) and passes each complete packet to
 * Execute. Execute checks the CRC and the fault plan, then dispatches on the command code and acts
 * on Memory. Every answer goes into the Exchange as binary pieces under the command's name, which
 * is also its fault key. The loader's own state (unlock flag, segment A lock, baud rate) lives in
 * the object; Restart resets it on activation, on a jump into the loader and after a chip reset,
 * while Garbled drops only the partial packet.
 */
#include "F5xxBsl.h"

#include <array>
#include <cstdio>

#include "BslCodec.h"
#include "ChipStart.h"

namespace metersim {

namespace {

// One row of the command table: a Protected command gets the locked message until a correct
// password has set unlocked_.
struct CommandInfo {
  std::uint8_t Code;
  std::string_view Name;  // fault key and log name
  bool Protected;
};

// The documented core command set (SLAU319 table 3-5) and the baud-rate
// command of the peripheral interface.
constexpr std::array<CommandInfo, 12> kCommands = {{
    {0x10, "rx-data", true},
    {0x1B, "rx-data-fast", true},
    {0x11, "rx-password", false},
    {0x12, "erase", true},
    {0x13, "info-lock", true},
    {0x15, "mass-erase", false},
    {0x16, "crc", true},
    {0x17, "load-pc", true},
    {0x18, "tx-data", true},
    {0x19, "version", false},
    {0x1A, "buffer-size", false},
    {0x52, "baud", false},
}};

struct BaudCode {
  std::uint8_t Code;
  unsigned Baud;
};
// Maps the argument byte of the baud command 0x52 to the rate it selects; any other byte gets the
// unknown-baud error.
constexpr std::array<BaudCode, 5> kBaudCodes = {
    {{0x02, 9600}, {0x03, 19200}, {0x04, 38400}, {0x05, 57600}, {0x06, 115200}}};

// Linear search; null means the code is outside the table, and Execute then logs and faults it
// under the key "unknown".
const CommandInfo* Find(std::uint8_t code) {
  for (const auto& c : kCommands)
    if (c.Code == code) return &c;
  return nullptr;
}

// Gives at least four uppercase hex digits; callers take substr(2) to print one byte, e.g. 0x5A
// gives "005A" and then "5A".
std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
  return buf;
}

// Reads byte i as unsigned so shifts and comparisons of bytes at or above 0x80 do not sign-extend.
std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Builds the 24-bit little-endian address from core bytes 1..3 (byte 0 is the command code) and
// masks it to the memory's range; core 10 00 44 01 gives 0x014400. Execute checks that the core
// has at least four bytes before calling.
std::uint32_t Address(std::string_view core) {
  return (static_cast<std::uint32_t>(At(core, 1)) | At(core, 2) << 8 | At(core, 3) << 16) &
         Memory::kMask;
}

}  // namespace

F5xxBsl::F5xxBsl(const Profile& profile, FaultPlan& faults, Memory& memory)
    : profile_(profile), faults_(faults), memory_(memory) {}

// Back to the state after power-on: locked, segment A locked, start baud and no partial packet.
void F5xxBsl::Restart() {
  state_ = State::Idle;
  packet_.clear();
  unlocked_ = false;
  infoALocked_ = true;
  baud_ = kStartBaud;
}

// Unreadable bytes cost only the partial packet; the unlock and the baud rate survive.
void F5xxBsl::Garbled() {
  state_ = State::Idle;
  packet_.clear();
}

void F5xxBsl::Activate(Exchange& out) {
  Restart();
  out.Note("F5xx boot loader (device " + Hex(profile_.Bsl.ChipId) +
           ") waits for packets at 9600 baud");
}

void F5xxBsl::Receive(std::string_view bytes, const LineSettings& /*line*/, Exchange& out) {
  out.Got(Piece::MakeBinary(bytes));
  // Answers with one peripheral-interface error byte under the key "unknown" and drops the packet,
  // so the next byte is tested as a header again.
  const auto error = [&](std::uint8_t code, const std::string& why) {
    out.Note(why + ": error byte " + Hex(code).substr(2));
    out.Answers.push_back(
        {"unknown", {Piece::MakeBinary(std::string(1, static_cast<char>(code)))}});
    state_ = State::Idle;
    packet_.clear();
  };
  for (char c : bytes) {
    switch (state_) {
      case State::Idle:
        // Each byte that is not a header gets its own error byte, so a run of five noise bytes
        // yields five error replies.
        if (c != f5xx::kHeader) {
          error(f5xx::kHeaderIncorrect,
                "byte " + Hex(static_cast<unsigned char>(c)).substr(2) + " is no packet header");
          continue;
        }
        packet_.assign(1, c);
        state_ = State::Length;
        continue;
      case State::Length:
        packet_ += c;
        // Waits for the header and both length bytes before judging the size; 80 03 00 announces 3
        // core bytes.
        if (packet_.size() < 3) continue;
        coreSize_ = At(packet_, 1) | At(packet_, 2) << 8;
        // After a zero or oversized length the rest of that packet is read as fresh header
        // candidates, each answered with a header error.
        if (coreSize_ == 0)
          error(f5xx::kPacketSizeZero, "packet of 0 core bytes");
        else if (coreSize_ > kBufferSize)
          error(f5xx::kPacketSizeTooBig, "packet of " + std::to_string(coreSize_) + " core bytes");
        else
          state_ = State::Body;
        continue;
      case State::Body: {
        packet_ += c;
        // Complete at header, two length bytes, core and two CRC bytes: 3 core bytes make an
        // 8-byte packet.
        if (packet_.size() < coreSize_ + 5) continue;
        // The framer is cleared before Execute runs, so a Restart inside it starts clean and
        // further bytes in the same chunk begin a new packet.
        std::string packet = std::move(packet_);
        packet_.clear();
        state_ = State::Idle;
        out.Took(packet);
        Execute(packet, out);
        continue;
      }
    }
  }
}

void F5xxBsl::Execute(const std::string& packet, Exchange& out) {
  // Strips the three header and length bytes and the two CRC bytes; the framer guarantees at least
  // one core byte.
  const std::string_view core = std::string_view(packet).substr(3, packet.size() - 5);
  const std::uint8_t code = At(core, 0);
  const CommandInfo* info = Find(code);
  const std::string key(info ? info->Name : "unknown");
  const std::string what = info ? std::string(info->Name) : "command " + Hex(code).substr(2);
  out.Arrived(key);
  // one sends a lone byte; respond sends ACK followed by a framed core response; message wraps a
  // 3B message code in respond.
  const auto one = [&](char byte) {
    out.Answers.push_back({key, {Piece::MakeBinary(std::string(1, byte))}});
  };
  const auto refuse = [&](std::uint8_t byte, const std::string& why) {
    out.Note(what + ": " + why + "; error byte " + Hex(byte).substr(2));
    one(static_cast<char>(byte));
  };
  const auto ackOnly = [&](const std::string& note) {
    out.Note(what + ": " + note + "; ACK");
    one(f5xx::kAck);
  };
  const auto respond = [&](std::string response, const std::string& note) {
    out.Note(what + ": " + note);
    out.Answers.push_back({key,
                           {Piece::MakeBinary(std::string(1, f5xx::kAck)),
                            Piece::MakeBinary(f5xx::Packet(response))}});
  };
  const auto message = [&](std::uint8_t m, const std::string& note) {
    respond(std::string{f5xx::kMessage, static_cast<char>(m)},
            note + "; message " + Hex(m).substr(2));
  };

  // The CRC is little-endian in the last two bytes; on a mismatch only the checksum error byte
  // goes out, with no core response.
  const std::uint16_t crc = static_cast<std::uint16_t>(At(packet, packet.size() - 2) |
                                                       At(packet, packet.size() - 1) << 8);
  if (f5xx::Crc(core) != crc) return refuse(f5xx::kChecksumIncorrect, "CRC wrong");
  // A Nak fault answers exactly like a bad CRC, so the driver cannot tell the two apart.
  if (auto fault = faults_.Hits(FaultKind::Nak, key))
    return refuse(f5xx::kChecksumIncorrect, "fault " + *fault);

  // Handled before the protection check, so it works while locked. It needs exactly two core
  // bytes: 52 04 selects 38400, while 52 07 or 52 04 00 gets the unknown-baud error.
  if (code == 0x52) {  // change baud rate: the peripheral interface answers it alone
    for (const auto& b : kBaudCodes) {
      if (core.size() == 2 && At(core, 1) == b.Code) {
        ackOnly("now " + std::to_string(b.Baud) + " baud");
        baud_ = b.Baud;  // after the ACK, which goes at the old rate
        return;
      }
    }
    return refuse(f5xx::kUnknownBaudRate, "unknown rate");
  }
  if (!info) return message(f5xx::kUnknownCommand, "unknown command");
  if (info->Protected && !unlocked_) return message(f5xx::kLocked, "locked (no password yet)");

  // These commands carry a three-byte address after the code; a core shorter than four bytes gets
  // the unknown-command message.
  const bool addressed = code == 0x10 || code == 0x1B || code == 0x12 || code == 0x16 ||
                         code == 0x17 || code == 0x18;
  if (addressed && core.size() < 4) return message(f5xx::kUnknownCommand, "no address");
  const std::uint32_t at = addressed ? Address(core) : 0;
  // Read for any core of six or more bytes, otherwise 0; only CRC check and TX data use it, and
  // both demand exactly six core bytes.
  const std::size_t length = core.size() >= 6 ? At(core, 4) | At(core, 5) << 8 : 0;

  switch (code) {
    case 0x11: {  // RX password
      const std::string_view password = core.substr(1);
      // A password of any length other than 32 counts as wrong and erases the main flash too.
      if (password.size() == 32 && password == memory_.Read(profile_.Bsl.PasswordAt, 32)) {
        unlocked_ = true;
        return message(f5xx::kOk, "password correct, unlocked");
      }
      // A wrong password mass-erases the code flash only: the information
      // memory (calibration, settings) and the loader itself stay.
      memory_.EraseMain();
      return message(f5xx::kPasswordError,
                     "password wrong, main flash mass-erased (information memory kept)");
    }
    case 0x10:
    case 0x1B: {  // RX data block (fast)
      const std::string_view data = core.substr(4);
      const std::string range = Hex(at) + ".." +
                                Hex(at + static_cast<std::uint32_t>(data.size()) - 1);
      // The block is written before the watchdog check, so the data stays in memory even when the
      // chip resets; exact says whether memory reads back what was sent.
      const bool exact = memory_.Write(at, data);
      if (auto reset = WatchdogResetBy(BslFamily::F5xx, at, data)) {
        // The packet is acknowledged on arrival. A started watchdog bites
        // after the core has answered; a wrong password resets at once.
        const std::string note =
            range + ", WDTCTL " + Hex(reset->Value) +
            (reset->WrongPassword ? ": wrong password" : ": the watchdog runs") +
            ", the chip resets";
        // A wrong-password reset and a fast block get the ACK alone; a normal block with a running
        // watchdog still gets its ok message first.
        if (reset->WrongPassword || code == 0x1B)
          ackOnly(note);
        else
          message(f5xx::kOk, note);
        // The loader's state is restarted only when ResetChip returns true.
        if (ResetChip(memory_, out)) Restart();
        return;
      }
      // A fast block never gets a core response, so a read-back mismatch shows only in the note.
      if (code == 0x1B) return ackOnly(range + (exact ? "" : " (reads back differently)"));
      if (!exact)
        return message(f5xx::kWriteCheckFailed, range + " written but it reads back differently");
      return message(f5xx::kOk, range);
    }
    case 0x12: {  // erase segment
      const AddressRange seg = memory_.SegmentOf(at);
      const auto& infoRanges = memory_.Map().Info;
      // Segment A is the highest information segment.
      const bool segmentA = !infoRanges.empty() && memory_.RegionOf(at) == Region::Info &&
                            seg.Last == infoRanges.back().Last;
      // A locked segment A still answers ok, so only reading it back shows that nothing was
      // erased.
      if (segmentA && infoALocked_)
        return message(f5xx::kOk, "information segment A locked, not erased");
      if (!memory_.EraseSegment(at))
        return message(f5xx::kOk, Hex(at) + " is no flash, nothing erased");
      return message(f5xx::kOk, "segment " + Hex(seg.First) + ".." + Hex(seg.Last) + " erased");
    }
    case 0x13:
      // Each call toggles, so two in a row restore the lock; Restart locks it again.
      infoALocked_ = !infoALocked_;
      return message(f5xx::kOk, std::string("information segment A ") +
                                    (infoALocked_ ? "locked" : "unlocked"));
    case 0x15:
      memory_.EraseMain();
      return message(f5xx::kOk, "main flash erased");
    case 0x16: {  // CRC check
      // Exactly six core bytes (code, address, length); unlike TX data the length is not bounded
      // by the buffer.
      if (core.size() != 6) return message(f5xx::kUnknownCommand, "no length");
      const std::uint16_t value = f5xx::Crc(memory_.Read(at, length));
      return respond(
          std::string{f5xx::kData, static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)},
          Hex(at) + ", " + std::to_string(length) + " bytes: CRC " + Hex(value));
    }
    case 0x18: {  // TX data block
      if (core.size() != 6) return message(f5xx::kUnknownCommand, "no length");
      // Only 1..259 bytes can be read in one packet: both 0 and 260 get the length-exceeds-buffer
      // message.
      if (length == 0 || length >= kBufferSize)
        return message(f5xx::kLengthExceedsBuffer, std::to_string(length) + " bytes");
      std::string bytes = memory_.Read(at, length);
      std::string note = Hex(at) + ", " + std::to_string(length) + " bytes";
      if (auto fault = faults_.Hits(FaultKind::Misread, key)) {
        // The Misread fault inverts the middle byte: with 16 bytes, byte 8 at address at + 8 comes
        // back wrong.
        bytes[bytes.size() / 2] = static_cast<char>(~bytes[bytes.size() / 2]);
        note += " (fault " + *fault + ": byte " +
                Hex(at + static_cast<std::uint32_t>(bytes.size() / 2)) + " reads wrong)";
      }
      return respond(std::string(1, f5xx::kData) + bytes, note);
    }
    case 0x19:
      return respond(std::string(1, f5xx::kData) + profile_.Bsl.Version, "version");
    case 0x1A:
      // The size goes little-endian: 260 is sent as 04 01.
      return respond(std::string{f5xx::kData, static_cast<char>(kBufferSize & 0xFF),
                                 static_cast<char>(kBufferSize >> 8)},
                     "buffer size " + std::to_string(kBufferSize));
    case 0x17: {  // load PC
      // Firmware gets the ACK and hands the line to the "command" protocol; the loader's own entry
      // restarts its state; RAM code just ACKs; every other case falls through to the halt below.
      const Jump jump = JumpTo(memory_, at);
      switch (jump.What) {
        case Runs::Firmware:
          ackOnly("firmware started at " + Hex(at));
          out.FirmwareStarted = true;
          out.HandOver = "command";
          return;
        case Runs::Loader:
          ackOnly("loader entry " + Hex(at) + ": the loader starts again, locked, at 9600 baud");
          Restart();
          return;
        case Runs::RamCode:
          return ackOnly("code at " + Hex(at) + " ran and returned");
        case Runs::Nothing:
          break;
      }
      // The packet is acknowledged before the loader jumps; then nothing runs.
      out.Note("load-pc 0x" + Hex(at) + ": " + jump.Why);
      one(f5xx::kAck);
      // With the line halted the meter falls silent, so the driver sees only the ACK.
      out.HandOver = kHalted;
      return;
    }
    default:
      return message(f5xx::kUnknownCommand, "unknown command");
  }
}

}  // namespace metersim
