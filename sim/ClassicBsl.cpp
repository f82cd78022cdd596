#include "ClassicBsl.h"

#include <array>
#include <cstdio>

#include "BslCodec.h"
#include "ChipMemory.h"
#include "ChipStart.h"

namespace metersim {

namespace {

struct CommandInfo {
  std::uint8_t Code;
  std::string_view Name;       // fault key and log name
  bool Protected;              // needs the password
  std::uint16_t SinceVersion;  // first loader version that knows it
};

// The documented command set (SLAU319 table 2-1).
constexpr std::array<CommandInfo, 10> kCommands = {{
    {0x10, "rx-password", false, 0x0000},
    {0x12, "rx-data", true, 0x0000},
    {0x14, "tx-data", true, 0x0000},
    {0x16, "erase", true, 0x0000},
    {0x18, "mass-erase", false, 0x0000},
    {0x1A, "load-pc", true, 0x0000},
    {0x1C, "erase-check", true, 0x0150},
    {0x1E, "version", false, 0x0150},
    {0x20, "baud", false, 0x0160},
    {0x21, "offset", false, 0x0212},
}};

// D3 of Change baud rate.
constexpr std::array<unsigned, 3> kBaudRates = {9600, 19200, 38400};

constexpr std::uint16_t kOnlineVerifySince = 0x0140;
constexpr std::uint16_t kEraseOnBadPasswordSince = 0x0200;
constexpr std::uint16_t kPatchedVersion = 0x0110;
constexpr std::size_t kMaxData = 250;
constexpr std::uint32_t kVerifyFrom = 0x0200;  // below: peripheral registers

const CommandInfo* Find(std::uint8_t code) {
  for (const auto& c : kCommands)
    if (c.Code == code) return &c;
  return nullptr;
}

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
  return buf;
}

// "1.61" for 0161: the loader's own notation, hex digits.
std::string VersionText(std::uint16_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X.%02X", static_cast<unsigned>(v >> 8),
                static_cast<unsigned>(v & 0xFF));
  return buf;
}

std::uint8_t At(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

}  // namespace

ClassicBsl::ClassicBsl(const Profile& profile, FaultPlan& faults, Memory& memory)
    : profile_(profile),
      faults_(faults),
      memory_(memory),
      version_(static_cast<std::uint16_t>(profile.Bsl.Version.size() >= 2
                                              ? At(profile.Bsl.Version, 0) << 8 |
                                                    At(profile.Bsl.Version, 1)
                                              : 0)) {}

void ClassicBsl::Restart() {
  state_ = State::Idle;
  frame_.clear();
  unlocked_ = false;
  patchCalled_ = false;
  baud_ = kStartBaud;
  offset_ = 0;
}

void ClassicBsl::Garbled() {
  state_ = State::Idle;
  frame_.clear();
}

void ClassicBsl::Activate(Exchange& out) {
  Restart();
  out.Note("classic boot loader " + VersionText(version_) + " (chip " + Hex(profile_.Bsl.ChipId) +
           ") waits for SYNC at 9600 baud");
}

std::uint32_t ClassicBsl::Effective(std::uint16_t address) const {
  return ((static_cast<std::uint32_t>(offset_) << 16) + address) & Memory::kMask;
}

void ClassicBsl::Receive(std::string_view bytes, const LineSettings& /*line*/, Exchange& out) {
  out.Got(Piece::MakeBinary(bytes));
  std::size_t ignored = 0;
  const auto answer = [&](std::string_view key, char byte) {
    out.Answers.push_back({std::string(key), {Piece::MakeBinary(std::string(1, byte))}});
  };
  for (char c : bytes) {
    if (state_ == State::Idle) {
      if (c != classic::kSync) {
        ++ignored;
        continue;
      }
      out.Took(std::string(1, c));
      out.Arrived("sync");
      if (auto fault = faults_.Hits(FaultKind::Nak, "sync")) {
        out.Note("SYNC: DATA_NAK (fault " + *fault + ")");
        answer("sync", classic::kNak);
        continue;
      }
      answer("sync", classic::kAck);
      state_ = State::Frame;
      continue;
    }
    if (frame_.empty() && c != classic::kHeader) {
      out.Note("frame without its header 80: DATA_NAK");
      answer("unknown", classic::kNak);
      state_ = State::Idle;
      continue;
    }
    if (frame_.size() == 1 && c == classic::kSync) {
      // 80 where the command byte is due (no command has that code): a host
      // that missed our DATA_ACK synchronises again.
      out.Took(std::string(1, c));
      out.Arrived("sync");
      out.Note("SYNC repeated");
      answer("sync", classic::kAck);
      frame_.clear();
      continue;
    }
    frame_ += c;
    if (frame_.size() >= 4 && frame_.size() == At(frame_, 2) + 6u) {
      std::string frame = std::move(frame_);
      frame_.clear();
      state_ = State::Idle;
      out.Took(frame);
      Execute(frame, out);
    }
  }
  if (ignored)
    out.Note(std::to_string(ignored) +
             " byte(s) outside a frame ignored (the loader waits for SYNC)");
}

void ClassicBsl::Execute(const std::string& f, Exchange& out) {
  const std::uint8_t code = At(f, 1), l1 = At(f, 2), l2 = At(f, 3);
  const CommandInfo* info = Find(code);
  const std::string key(info ? info->Name : "unknown");
  const std::string what = info ? std::string(info->Name) : "command " + Hex(code).substr(2);
  out.Arrived(key);
  const auto send = [&](std::string bytes) {
    out.Answers.push_back({key, {Piece::MakeBinary(bytes)}});
  };
  const auto ack = [&](const std::string& note) {
    out.Note(what + ": " + note + (note.empty() ? "" : "; ") + "DATA_ACK");
    send(std::string(1, classic::kAck));
  };
  const auto nak = [&](const std::string& why) {
    out.Note(what + ": " + why + "; DATA_NAK");
    send(std::string(1, classic::kNak));
  };

  // The patch of loader 1.10 covers only the command right after its call.
  const bool patched = patchCalled_;
  patchCalled_ = false;

  const std::uint16_t checksum =
      static_cast<std::uint16_t>(At(f, f.size() - 2) | At(f, f.size() - 1) << 8);
  if (l1 % 2 != 0 || l1 < 4) return nak("bad length L1 " + std::to_string(l1));
  if (classic::Checksum(std::string_view(f).substr(0, f.size() - 2)) != checksum)
    return nak("checksum wrong");
  if (l1 != l2) return nak("L1 and L2 differ");
  if (auto fault = faults_.Hits(FaultKind::Nak, key)) return nak("fault " + *fault);
  if (!info || version_ < info->SinceVersion) return nak("unknown to this loader");
  if (info->Protected && !unlocked_) return nak("locked (no password yet)");

  const std::uint16_t address = static_cast<std::uint16_t>(At(f, 4) | At(f, 5) << 8);
  const std::uint16_t param = static_cast<std::uint16_t>(At(f, 6) | At(f, 7) << 8);
  const std::string data = f.substr(8, l1 - 4u);
  const std::uint32_t at = Effective(address);
  const auto touchesFlash = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (memory_.IsFlash(at + static_cast<std::uint32_t>(i))) return true;
    return false;
  };
  const std::string range = Hex(at) + ".." + Hex(at + static_cast<std::uint32_t>(data.size()) - 1);

  switch (code) {
    case 0x10: {  // RX password
      if (data.size() != 32) return nak("the password has 32 bytes");
      if (data == memory_.Read(profile_.Bsl.PasswordAt, 32)) {
        unlocked_ = true;
        return ack("password correct, unlocked");
      }
      // From 2.00 on a wrong password costs the whole flash, information
      // memory included, unless the firmware set the key word to 0000.
      std::string note = "password wrong";
      if (version_ < kEraseOnBadPasswordSince) {
        note += ", nothing erased (loader before 2.00)";
      } else if (memory_.Word(profile_.Bsl.KeyAt) == 0x0000) {
        note += ", nothing erased (key " + Hex(profile_.Bsl.KeyAt) + " is 0000)";
      } else {
        memory_.EraseMain();
        memory_.EraseInfo();
        note += ", all flash erased (main and information memory)";
      }
      if (profile_.Bsl.BadPasswordAck) return ack(note + ", still locked");
      return nak(note);
    }
    case 0x12: {  // RX data block
      if (data.empty() || param != data.size())
        return nak("data count " + std::to_string(param) + " does not match the frame");
      if (version_ == kPatchedVersion && !patched && touchesFlash(data.size()))
        return nak(range + " without the patch called first (loader 1.10)");
      const bool exact = memory_.Write(at, data);
      if (auto reset = WatchdogResetBy(BslFamily::Classic, at, data)) {
        const std::string wdt = "WDTCTL " + Hex(reset->Value);
        // A started watchdog bites after the loader has answered; a wrong
        // password resets the chip at once.
        if (reset->WrongPassword)
          out.Note(what + ": " + range + ", " + wdt + ": wrong password, the chip resets");
        else
          ack(range + ", " + wdt + ": the watchdog runs, the chip resets");
        if (ResetChip(memory_, out)) Restart();
        return;
      }
      if (!exact && version_ >= kOnlineVerifySince && at >= kVerifyFrom)
        return nak(range + " written but it reads back differently (flash not erased?)");
      return ack(range);
    }
    case 0x14: {  // TX data block
      if (param == 0 || param > kMaxData || param % 2 != 0)
        return nak("bad count " + std::to_string(param));
      if (version_ == kPatchedVersion && !patched && touchesFlash(param))
        return nak(Hex(at) + " without the patch called first (loader 1.10)");
      std::string bytes = memory_.Read(at, param);
      std::string note;
      if (auto fault = faults_.Hits(FaultKind::Misread, key)) {
        bytes[bytes.size() / 2] = static_cast<char>(~bytes[bytes.size() / 2]);
        note = " (fault " + *fault + ": byte " +
               Hex(at + static_cast<std::uint32_t>(bytes.size() / 2)) + " reads wrong)";
      }
      out.Note(what + ": " + Hex(at) + ", " + std::to_string(param) + " bytes" + note);
      return send(classic::DataFrame(bytes));
    }
    case 0x16: {  // erase segment / main or info / all
      if ((param >> 8) != 0xA5) return nak("no flash key A5");
      switch (param & 0xFF) {
        case 0x02: {
          const AddressRange seg = memory_.SegmentOf(at);
          if (!memory_.EraseSegment(at)) return ack(Hex(at) + " is no flash, nothing erased");
          return ack("segment " + Hex(seg.First) + ".." + Hex(seg.Last) + " erased");
        }
        case 0x04:
          if (memory_.RegionOf(at) == Region::Info) {
            memory_.EraseInfo();
            return ack("information memory erased");
          }
          memory_.EraseMain();
          return ack("main memory erased");
        case 0x06:
          memory_.EraseMain();
          memory_.EraseInfo();
          return ack("all flash erased");
        default:
          return nak("unknown erase mode " + Hex(param));
      }
    }
    case 0x18:  // mass erase
      if ((param >> 8) != 0xA5) return nak("no flash key A5");
      memory_.EraseMain();
      memory_.EraseInfo();
      return ack("all flash erased");
    case 0x1C:  // erase check
      if (memory_.IsErased(at, param))
        return ack(Hex(at) + ", " + std::to_string(param) + " bytes erased");
      return nak(Hex(at) + ", " + std::to_string(param) + " bytes not all erased");
    case 0x1E: {  // TX BSL version
      out.Note(what + ": chip " + Hex(profile_.Bsl.ChipId) + ", loader " + VersionText(version_));
      return send(classic::DataFrame(memory_.Read(kClassicIdentityAt, 16)));
    }
    case 0x20: {  // change baud rate
      const unsigned d3 = param & 0xFF;
      if (d3 >= kBaudRates.size()) return nak("unknown rate selector " + std::to_string(d3));
      ack("clock " + Hex(address) + ", now " + std::to_string(kBaudRates[d3]) + " baud");
      baud_ = kBaudRates[d3];  // after the DATA_ACK, which goes at the old rate
      return;
    }
    case 0x21:  // set memory offset
      offset_ = param;
      return ack("memory offset " + Hex(param) + " (addresses from " + Hex(Effective(0)) + ")");
    case 0x1A: {  // load PC
      const Jump jump = JumpTo(memory_, at);
      switch (jump.What) {
        case Runs::Firmware:
          ack("firmware started at " + Hex(at));
          out.FirmwareStarted = true;
          out.HandOver = "command";
          return;
        case Runs::Loader:
          ack("loader entry " + Hex(at) + ": the loader starts again, locked, at 9600 baud");
          Restart();
          return;
        case Runs::RamCode:
          if (version_ == kPatchedVersion) {
            patchCalled_ = true;
            return ack("patch at " + Hex(at) + " called");
          }
          return ack("code at " + Hex(at) + " ran and returned");
        case Runs::Nothing:
          break;
      }
      // The loader acknowledges before it jumps; then nothing runs.
      out.Note("load-pc 0x" + Hex(at) + ": " + jump.Why);
      send(std::string(1, classic::kAck));
      out.HandOver = kHalted;
      return;
    }
    default:
      return nak("unknown command");
  }
}

}  // namespace metersim
