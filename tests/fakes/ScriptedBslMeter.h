// A meter on a scripted port that the MSP430 drivers can program: first the
// running firmware's text commands (start, reset-vector query, boot command),
// then its boot loader, classic (frames after a SYNC each) or F5xx (packets
// with a CRC), with flash semantics: erase by segment, writes only clear
// bits, information memory in small segments, the password is the vector
// table and a wrong one erases main memory where the loader does so.
//
// Every answer, text or binary, passes one seam before it is queued on the
// port: a shaper that may lose, refuse, corrupt, split, delay it, put noise
// before it or hang up the line. Unit tests plug named faults in there, the
// fuzz target its byte-driven choices. Without a shaper the meter is healthy.
//
// The frame checksum and the CRC are computed here, independently of the
// program's own framing code: a fake that checked the program with the
// program's functions would prove nothing.
//
// Threading: GUI thread only, like the port and the drivers.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/ScriptedPort.h"

namespace mu::test {

using BslBytes = std::vector<std::uint8_t>;

// Inverted XOR of the little-endian words; an odd last byte is a word with high byte 0.
inline std::uint16_t BslXorChecksum(const std::uint8_t* b, std::size_t n) {
  std::uint16_t x = 0;
  for (std::size_t i = 0; i < n; i += 2)
    x ^= static_cast<std::uint16_t>(b[i] | ((i + 1 < n ? b[i + 1] : 0) << 8));
  return static_cast<std::uint16_t>(~x);
}

// CRC-16-CCITT, init 0xFFFF, bit by bit (the program uses a table).
inline std::uint16_t BslCrcCcitt(const std::uint8_t* b, std::size_t n) {
  std::uint16_t c = 0xFFFF;
  for (std::size_t k = 0; k < n; ++k)
    for (int i = 7; i >= 0; --i) {
      const bool bit = ((b[k] >> i) & 1) ^ (c >> 15);
      c = static_cast<std::uint16_t>(c << 1);
      if (bit) c ^= 0x1021;
    }
  return c;
}

enum class BslFamily { Classic, F5xx };

// Where flash lies. Below the information memory, and between it and main
// memory, are RAM, registers and ROM: written as given, never erased.
struct BslMemoryMap {
  std::uint32_t infoStart, infoEnd;  // 128-byte segments
  std::uint32_t mainStart;           // 512-byte segments from here to `size`
  std::uint32_t size;

  static constexpr BslMemoryMap Of(BslFamily family) {
    return family == BslFamily::Classic ? BslMemoryMap{0x1000, 0x1100, 0x1100, 0x20000}
                                        : BslMemoryMap{0x1800, 0x1A00, 0x5C00, 0x20000};
  }
  bool IsInfo(std::uint32_t a) const { return a >= infoStart && a < infoEnd; }
  bool IsFlash(std::uint32_t a) const { return IsInfo(a) || (a >= mainStart && a < size); }
};

// The meter's memory before and after a run. What was never written reads
// 0x00: the old firmware, which differs from every image's bytes.
class BslFlash {
 public:
  explicit BslFlash(BslMemoryMap map) : map_(map), bytes_(map.size, 0x00) {}

  const BslMemoryMap& Map() const { return map_; }
  std::uint32_t Size() const { return map_.size; }
  std::uint8_t Read(std::uint32_t a) const { return a < map_.size ? bytes_[a] : 0x00; }
  // The state before the run (the old firmware), bypassing flash semantics.
  void Set(std::uint32_t a, const BslBytes& data) {
    for (std::size_t i = 0; i < data.size() && a + i < map_.size; ++i) bytes_[a + i] = data[i];
  }
  // Erases the segment holding `a`; returns its start, or nothing for an
  // address outside flash. The main segment 0x1000-0x11FF of a classic chip
  // shares its first half with information memory: only 0x1100 up goes.
  std::optional<std::uint32_t> EraseSegment(std::uint32_t a) {
    if (!map_.IsFlash(a)) return std::nullopt;
    const std::uint32_t size = map_.IsInfo(a) ? 0x80 : 0x200;
    std::uint32_t from = a & ~(size - 1);
    const std::uint32_t to = from + size;
    if (!map_.IsInfo(a) && from < map_.mainStart) from = map_.mainStart;
    for (std::uint32_t i = from; i < to && i < map_.size; ++i) bytes_[i] = 0xFF;
    return from;
  }
  // Main memory only: information memory (calibration) survives.
  void MassErase() {
    for (std::uint32_t i = map_.mainStart; i < map_.size; ++i) bytes_[i] = 0xFF;
  }
  // Programming can only clear bits; outside flash bytes are taken as given.
  void Write(std::uint32_t a, const BslBytes& data) {
    for (std::size_t i = 0; i < data.size() && a + i < map_.size; ++i) {
      const auto at = static_cast<std::uint32_t>(a + i);
      bytes_[at] = map_.IsFlash(at) ? static_cast<std::uint8_t>(bytes_[at] & data[i]) : data[i];
    }
  }
  // The interrupt vectors at 0xFFE0, which are also the loader's password.
  BslBytes Vectors() const { return BslBytes(bytes_.begin() + 0xFFE0, bytes_.begin() + 0x10000); }

 private:
  BslMemoryMap map_;
  BslBytes bytes_;
};

// What an answer answers. Text answers come from the running firmware, the
// rest from the boot loader.
enum class BslOp {
  StartCommand,  // "A.1000": the prompt "!"
  VectorQuery,   // "A.5577" / "A.5555": "I.80#" / "I.81#" and the vector text
  BootCommand,   // "A.5588#QX47" ...: the acknowledgement "A.5588", or "?"
  Sync,          // classic: 0x80 before every frame
  BadFrame,      // a frame or packet with a wrong checksum or length
  Password,
  Version,
  ChangeBaud,
  SetOffset,  // classic: the 64 KB page of the following addresses
  Erase,
  Write,
  Read,
  LoadPc,
  Unknown,
};

struct BslAnswer {
  BslOp op;
  std::uint32_t address = 0;  // erase, write, read, load PC: the full address
  std::size_t nth = 0;        // 1 for the first command of its kind in the run
  BslBytes bytes;             // what a healthy meter sends, framed
  BslBytes refusal;           // what it sends for a command it does not carry out
  BslBytes data;              // a data answer's payload (read-back, version), unframed

  bool FromLoader() const {
    return op != BslOp::StartCommand && op != BslOp::VectorQuery && op != BslOp::BootCommand;
  }
};

// What the shaper made of an answer.
struct BslDelivery {
  struct Piece {
    BslBytes bytes;
    std::uint32_t afterMs = 0;  // the port keeps the order, whatever the delays
  };
  std::vector<Piece> pieces;  // queued on the port in this order
  bool carriedOut = true;     // false: the meter did not do what the command asked
  bool hangUp = false;        // the line is lost after the pieces

  static BslDelivery Given(BslBytes bytes, std::uint32_t afterMs = 0) {
    BslDelivery d;
    d.pieces.push_back({std::move(bytes), afterMs});
    return d;
  }
  // Carried out, and the answer (or its first `head` bytes, such as an F5xx
  // ACK byte) arrives a second time `gapMs` after the first: a line or
  // adapter that repeats what it carried.
  static BslDelivery Duplicated(const BslAnswer& a, std::size_t head = SIZE_MAX,
                                std::uint32_t gapMs = 0) {
    BslDelivery d = Given(a.bytes);
    const auto n = static_cast<std::ptrdiff_t>(std::min(head, a.bytes.size()));
    d.pieces.push_back({BslBytes(a.bytes.begin(), a.bytes.begin() + n), gapMs});
    return d;
  }
  // Carried out, but the answer never arrives.
  static BslDelivery Lost() { return {}; }
  static BslDelivery Refused(const BslAnswer& a) {
    BslDelivery d = Given(a.refusal);
    d.carriedOut = false;
    return d;
  }
  // The line goes before the meter could act or answer.
  static BslDelivery HangUp() {
    BslDelivery d;
    d.carriedOut = false;
    d.hangUp = true;
    return d;
  }
};

using BslAnswerShaper = std::function<BslDelivery(const BslAnswer&)>;

class ScriptedBslMeter {
 public:
  // `vectorText`: what the firmware names as its vectors ("0x4400"; an F5xx
  // meter several such tokens).
  ScriptedBslMeter(ScriptedPort& port, BslFamily family, std::string vectorText)
      : flash(BslMemoryMap::Of(family)),
        chipId(family == BslFamily::Classic ? 0xF149 : 0x5438),
        port_(port),
        family_(family),
        vectorText_(std::move(vectorText)) {
    port_.SetResponder([this](std::string_view written) {
      in_.insert(in_.end(), written.begin(), written.end());
      while (Step()) {
      }
    });
  }
  ~ScriptedBslMeter() { port_.SetResponder(nullptr); }
  ScriptedBslMeter(const ScriptedBslMeter&) = delete;
  ScriptedBslMeter& operator=(const ScriptedBslMeter&) = delete;

  // ---- the meter (set before the run) ----
  BslFlash flash;
  // Classic: the device id and loader version are the ROM at 0x0FF0 that the
  // version command answers with; F5xx: the device id at 0x1A04.
  std::uint16_t chipId;
  // The loader's version, 1.60 here. Classic loaders from 2.0 on, and all
  // F5xx ones, erase main memory on a wrong password.
  std::uint8_t loaderMajor = 1, loaderMinor = 0x60;
  bool knowsVersionCommand = true;  // some classic loaders before 1.60 NAK it
  BslAnswerShaper shape;            // none: every answer as it should be

  // ---- what happened, in order ----
  // "cmd A.1000", "K ok" / "K wrong" (password), "B" (baud), "O 1" (offset),
  // "E 1100", "W 10000", "R FFE0", "PC 1234": every command the meter took,
  // whatever became of its answer.
  std::vector<std::string> log;
  BslBytes lastPassword;
  std::vector<std::uint32_t> erased;  // segment starts, as carried out
  // Loader commands that came while the answer to the one before was still
  // on its way: the host did not wait for that answer (a busy loader would
  // lose them).
  int commandsBeforeAnswer = 0;

  std::vector<std::string> Logged(char kind) const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l[0] == kind) out.push_back(l);
    return out;
  }
  // What the loader reads back: flash, with the chip's ROM over it.
  std::uint8_t Peek(std::uint32_t a) const {
    if (family_ == BslFamily::Classic && a >= 0x0FF0 && a < 0x1000) return ChipInfo()[a - 0x0FF0];
    if (family_ == BslFamily::F5xx && a >= 0x1A04 && a < 0x1A08) {
      const std::uint8_t id[] = {static_cast<std::uint8_t>(chipId),
                                 static_cast<std::uint8_t>(chipId >> 8), 0, 0};
      return id[a - 0x1A04];
    }
    return flash.Read(a);
  }

  // ---- frames, for shapers that rewrite an answer ----
  // A classic data answer: 0x80, 0x00, L, L, data, checksum.
  static BslBytes ClassicDataFrame(const BslBytes& data) {
    BslBytes f{0x80, 0x00, static_cast<std::uint8_t>(data.size()),
               static_cast<std::uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    const std::uint16_t ck = BslXorChecksum(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(ck));
    f.push_back(static_cast<std::uint8_t>(ck >> 8));
    return f;
  }
  // An F5xx response: the ACK byte, then a packet around `core`.
  static BslBytes F5xxResponse(const BslBytes& core) {
    BslBytes p{0x00, 0x80, static_cast<std::uint8_t>(core.size()),
               static_cast<std::uint8_t>(core.size() >> 8)};
    p.insert(p.end(), core.begin(), core.end());
    const std::uint16_t crc = BslCrcCcitt(core.data(), core.size());
    p.push_back(static_cast<std::uint8_t>(crc));
    p.push_back(static_cast<std::uint8_t>(crc >> 8));
    return p;
  }

 private:
  static constexpr std::uint8_t kAck = 0x90, kNak = 0xA0;  // classic
  static constexpr std::uint8_t kF5xxAck = 0x00;
  static constexpr std::uint8_t kF5xxHeaderWrong = 0x51, kF5xxCrcWrong = 0x52, kF5xxSizeZero = 0x53;
  static constexpr std::uint8_t kF5xxUnknownCommand = 0x07;  // message of a ';' response

  // Device id (high byte first), zeros, the loader version at offsets 10 and 11.
  std::array<std::uint8_t, 16> ChipInfo() const {
    std::array<std::uint8_t, 16> info{};
    info[0] = static_cast<std::uint8_t>(chipId >> 8);
    info[1] = static_cast<std::uint8_t>(chipId);
    info[10] = loaderMajor;
    info[11] = loaderMinor;
    return info;
  }

  // Through the shaper onto the port; true when the command is to be carried out.
  bool Deliver(BslAnswer a) {
    a.nth = ++counts_[static_cast<std::size_t>(a.op)];
    if (a.FromLoader() && port_.Now() < answerDue_) ++commandsBeforeAnswer;
    const BslDelivery d = shape ? shape(a) : BslDelivery::Given(std::move(a.bytes));
    bool first = true;
    for (const auto& p : d.pieces) {
      if (p.bytes.empty()) continue;
      if (first) answerDue_ = port_.Now() + p.afterMs;
      first = false;
      port_.Arrive({reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size()}, p.afterMs);
    }
    if (d.hangUp) port_.HangUp();
    return d.carriedOut;
  }
  static BslBytes Text(std::string_view s) { return BslBytes(s.begin(), s.end()); }
  void Note(const char* format, unsigned value) {
    char t[32];
    std::snprintf(t, sizeof t, format, value);
    log.emplace_back(t);
  }

  // One unit of input: a text line, a SYNC, a frame or a packet.
  bool Step() {
    if (in_.empty()) return false;
    if (!inLoader_) return Line();
    return family_ == BslFamily::F5xx ? Packet() : Frame();
  }

  // ---- the running firmware: CR LF lines ----
  bool Line() {
    const auto end = std::find(in_.begin(), in_.end(), '\n');
    if (end == in_.end()) return false;
    const std::string line(in_.begin(), end + 1);
    in_.erase(in_.begin(), end + 1);
    const std::string command = line.substr(0, line.find_first_of("\r\n"));
    log.push_back("cmd " + command);
    const BslBytes rejected = Text("?\r\n");
    if (command == "A.1000") {
      Deliver({BslOp::StartCommand, 0, 0, Text("!\r\n"), rejected, {}});
    } else if (command == "A.5577" || command == "A.5555") {
      const std::string reply = command == "A.5577" ? "I.80#" : "I.81#";
      Deliver({BslOp::VectorQuery, 0, 0, Text(reply + vectorText_ + "\r\n"), rejected, {}});
    } else if (command.rfind("A.55", 0) == 0 && command.find('#') != std::string::npos) {
      // The boot command carries the service code; the acknowledgement is
      // its "A." part alone, after which the line belongs to the loader.
      // A wrong service code is rejected like a meter without loader.
      const std::string key = command.substr(0, command.find('#'));
      const bool known = command.substr(key.size() + 1) == "QX47";
      const bool entered =
          Deliver({BslOp::BootCommand, 0, 0, known ? Text(key + "\r\n") : rejected, rejected, {}});
      inLoader_ = known && entered;
    }
    return true;
  }

  // ---- classic loader: every frame follows its own SYNC ----
  bool Frame() {
    if (!syncSeen_) {
      // Anything but SYNC (the driver's filler bytes) is ignored.
      if (in_.front() == 0x80) syncSeen_ = Deliver({BslOp::Sync, 0, 0, {kAck}, {kNak}, {}});
      in_.erase(in_.begin());
      return true;
    }
    if (in_.size() >= 2 && in_[1] == 0x80) {
      // 0x80 where the command byte is due: a host that missed the SYNC's
      // ACK synchronises again; it is answered and the frame starts afresh.
      in_.erase(in_.begin());
      return Deliver({BslOp::Sync, 0, 0, {kAck}, {kNak}, {}}), true;
    }
    if (in_.size() < 4 || in_.size() < std::size_t{in_[2]} + 6) return false;
    const BslBytes f(in_.begin(), in_.begin() + in_[2] + 6);
    in_.erase(in_.begin(), in_.begin() + in_[2] + 6);
    syncSeen_ = false;
    const std::uint16_t ck = BslXorChecksum(f.data(), f.size() - 2);
    if (f[f.size() - 2] != (ck & 0xFF) || f[f.size() - 1] != (ck >> 8))
      return Deliver({BslOp::BadFrame, 0, 0, {kNak}, {kNak}, {}}), true;
    const std::uint32_t address = f[4] | (f[5] << 8);
    const std::uint32_t phys = address + offset_ * 0x10000u;
    const BslBytes data(f.begin() + 8, f.end() - 2);
    auto plain = [&](BslOp op, std::uint32_t at = 0) {
      return Deliver({op, at, 0, {kAck}, {kNak}, {}});
    };
    switch (f[1]) {
      case 0x10: {  // RX password
        lastPassword = data;
        const bool right = data == flash.Vectors();
        log.emplace_back(right ? "K ok" : "K wrong");
        if (!right && loaderMajor >= 2) flash.MassErase();
        Deliver({BslOp::Password, 0, 0, {right ? kAck : kNak}, {kNak}, {}});
        return true;
      }
      case 0x12:  // RX data block
        Note("W %X", phys);
        if (plain(BslOp::Write, phys)) flash.Write(phys, data);
        return true;
      case 0x14: {  // TX data block
        Note("R %X", phys);
        BslBytes d;
        for (std::uint32_t i = 0; i < f[6] && phys + i < flash.Size(); ++i)
          d.push_back(Peek(phys + i));
        if (d.empty()) d.push_back(0);
        Deliver({BslOp::Read, phys, 0, ClassicDataFrame(d), {kNak}, d});
        return true;
      }
      case 0x16:  // erase segment
        Note("E %X", phys);
        if (plain(BslOp::Erase, phys)) Erased(flash.EraseSegment(phys));
        return true;
      case 0x1A:  // load PC: the 16-bit address, as the loader takes it
        Note("PC %X", address);
        plain(BslOp::LoadPc, address);
        return true;
      case 0x1E: {  // TX BSL version
        const auto info = ChipInfo();
        const BslBytes d(info.begin(), info.end());
        if (!knowsVersionCommand) return Deliver({BslOp::Version, 0, 0, {kNak}, {kNak}, {}}), true;
        Deliver({BslOp::Version, 0, 0, ClassicDataFrame(d), {kNak}, d});
        return true;
      }
      case 0x20:  // change baud rate
        log.emplace_back("B");
        plain(BslOp::ChangeBaud);
        return true;
      case 0x21:  // set memory offset
        Note("O %u", f[6]);
        if (plain(BslOp::SetOffset)) offset_ = f[6];
        return true;
      default:
        Deliver({BslOp::Unknown, 0, 0, {kNak}, {kNak}, {}});
        return true;
    }
  }

  // ---- F5xx loader: 0x80, length (16 bits), core, CRC ----
  bool Packet() {
    if (in_.front() != 0x80) return in_.erase(in_.begin()), true;
    if (in_.size() < 3) return false;
    const std::size_t length = in_[1] | (in_[2] << 8);
    if (length == 0) {
      in_.erase(in_.begin(), in_.begin() + 3);
      return Deliver({BslOp::BadFrame, 0, 0, {kF5xxSizeZero}, {kF5xxSizeZero}, {}}), true;
    }
    const std::size_t n = length + 5;
    if (in_.size() < n) return false;
    const BslBytes core(in_.begin() + 3, in_.begin() + static_cast<std::ptrdiff_t>(n) - 2);
    const std::uint16_t crc = BslCrcCcitt(core.data(), core.size());
    const bool crcOk = in_[n - 2] == (crc & 0xFF) && in_[n - 1] == (crc >> 8);
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    const BslBytes refused{kF5xxHeaderWrong};
    if (!crcOk) return Deliver({BslOp::BadFrame, 0, 0, {kF5xxCrcWrong}, refused, {}}), true;
    const std::uint32_t address = core.size() >= 4 ? core[1] | (core[2] << 8) | (core[3] << 16) : 0;
    const BslBytes done = F5xxResponse({0x3B, 0x00});
    switch (core[0]) {
      case 0x10:  // RX data block
        Note("W %X", address);
        if (Deliver({BslOp::Write, address, 0, done, refused, {}}) && core.size() > 4)
          flash.Write(address, BslBytes(core.begin() + 4, core.end()));
        return true;
      case 0x11: {  // RX password
        lastPassword = BslBytes(core.begin() + 1, core.end());
        const bool right = lastPassword == flash.Vectors();
        log.emplace_back(right ? "K ok" : "K wrong");
        if (!right) flash.MassErase();
        const BslBytes answer = F5xxResponse({0x3B, static_cast<std::uint8_t>(right ? 0 : 5)});
        Deliver({BslOp::Password, 0, 0, answer, refused, {}});
        return true;
      }
      case 0x12:  // erase segment
        Note("E %X", address);
        if (Deliver({BslOp::Erase, address, 0, done, refused, {}}))
          Erased(flash.EraseSegment(address));
        return true;
      case 0x17:  // load PC
        Note("PC %X", address);
        Deliver({BslOp::LoadPc, address, 0, {kF5xxAck}, refused, {}});
        return true;
      case 0x18: {  // TX data block: length in the two bytes after the address
        Note("R %X", address);
        const std::uint32_t count = core.size() > 5   ? core[4] | (core[5] << 8)
                                    : core.size() > 4 ? core[4]
                                                      : 0;
        BslBytes d;
        for (std::uint32_t i = 0; i < count && address + i < flash.Size(); ++i)
          d.push_back(Peek(address + i));
        BslBytes response{0x3A};
        response.insert(response.end(), d.begin(), d.end());
        Deliver({BslOp::Read, address, 0, F5xxResponse(response), refused, d});
        return true;
      }
      case 0x19: {  // TX BSL version
        const BslBytes d{0x00, loaderMajor, static_cast<std::uint8_t>(loaderMinor >> 4),
                         static_cast<std::uint8_t>(loaderMinor & 0xF)};
        BslBytes response{0x3A};
        response.insert(response.end(), d.begin(), d.end());
        Deliver({BslOp::Version, 0, 0, F5xxResponse(response), refused, d});
        return true;
      }
      case 0x52:  // change baud rate
        log.emplace_back("B");
        Deliver({BslOp::ChangeBaud, 0, 0, {kF5xxAck}, refused, {}});
        return true;
      default:
        Deliver({BslOp::Unknown, 0, 0, F5xxResponse({0x3B, kF5xxUnknownCommand}), refused, {}});
        return true;
    }
  }

  void Erased(std::optional<std::uint32_t> segment) {
    if (segment) erased.push_back(*segment);
  }

  ScriptedPort& port_;
  BslFamily family_;
  std::string vectorText_;
  BslBytes in_;
  bool inLoader_ = false;
  bool syncSeen_ = false;
  unsigned offset_ = 0;
  std::uint64_t answerDue_ = 0;  // when the first byte of the latest answer arrives
  std::array<std::size_t, static_cast<std::size_t>(BslOp::Unknown) + 1> counts_{};
};

}  // namespace mu::test
