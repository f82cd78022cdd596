#include "loaders/BslFrames.h"

#include <cassert>

namespace mu::bsl {

namespace {

std::uint8_t Lo(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t Hi(std::uint32_t v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }
std::uint8_t Top(std::uint32_t v) { return static_cast<std::uint8_t>((v >> 16) & 0xFF); }

}  // namespace

// ---- classic ------------------------------------------------------------------

std::uint16_t ClassicChecksum(std::span<const std::uint8_t> bytes) {
  std::uint16_t x = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const std::uint16_t high = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    x ^= static_cast<std::uint16_t>(bytes[i] | (high << 8));
  }
  return static_cast<std::uint16_t>(~x);
}

Bytes ClassicFrame(std::uint8_t cmd, std::uint8_t al, std::uint8_t ah, std::uint8_t ll,
                   std::uint8_t lh, std::span<const std::uint8_t> data) {
  assert(data.size() % 2 == 0 && data.size() <= 250);
  const auto l = static_cast<std::uint8_t>(4 + data.size());
  Bytes f;
  f.reserve(6 + l);
  f.insert(f.end(), {kSync, cmd, l, l, al, ah, ll, lh});
  f.insert(f.end(), data.begin(), data.end());
  const std::uint16_t ck = ClassicChecksum(f);
  f.push_back(Lo(ck));
  f.push_back(Hi(ck));
  return f;
}

Bytes ClassicTxBslVersion() {
  return ClassicFrame(kCmdTxBslVersion, kFiller, kFiller, kFiller, kFiller);
}

Bytes ClassicTxDataBlock(std::uint16_t address, std::uint16_t length) {
  return ClassicFrame(kCmdTxDataBlock, Lo(address), Hi(address), Lo(length), Hi(length));
}

std::array<std::uint8_t, 32> ClassicPassword(std::uint8_t fill, std::uint16_t resetVector) {
  std::array<std::uint8_t, 32> p;
  p.fill(fill);
  p[30] = Lo(resetVector);
  p[31] = Hi(resetVector);
  return p;
}

Bytes ClassicRxPassword(std::uint8_t fill, std::span<const std::uint8_t, 32> password) {
  return ClassicFrame(kCmdRxPassword, fill, fill, fill, fill, password);
}

Bytes ClassicChangeBaud(std::int32_t chipId) {
  // Clock and baud settings for 38400; 0xF26F and 0xF237 run another clock system.
  if (chipId == 0xF26F || chipId == 0xF237)
    return ClassicFrame(kCmdChangeBaud, 0x80, 0x8C, 0x02, kFiller);
  return ClassicFrame(kCmdChangeBaud, 0x00, 0xC8, 0x02, kFiller);
}

Bytes ClassicSetMemOffset(std::uint8_t offset) {
  return ClassicFrame(kCmdSetMemOffset, 0x00, 0x00, offset, kFiller);
}

Bytes ClassicEraseSegment(std::uint16_t address) {
  // LL LH = 0x02 0xA5: segment erase (not mass erase) with the flash key.
  return ClassicFrame(kCmdEraseSegment, Lo(address), Hi(address), 0x02, 0xA5);
}

Bytes ClassicRxDataBlock(std::uint16_t address, std::span<const std::uint8_t> data) {
  const auto n = static_cast<std::uint16_t>(data.size());
  return ClassicFrame(kCmdRxDataBlock, Lo(address), Hi(address), Lo(n), Hi(n), data);
}

Bytes ClassicLoadPc(std::uint16_t address) {
  return ClassicFrame(kCmdLoadPc, Lo(address), Hi(address), kFiller, kFiller);
}

std::size_t ClassicFrameSize(std::span<const std::uint8_t> header) {
  return static_cast<std::size_t>(header[2]) + 6;
}

FrameState ClassicFrameState(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return FrameState::Incomplete;
  if (bytes[2] != bytes[3] || ClassicFrameSize(bytes) > kClassicFrameMax)
    return FrameState::Invalid;
  return bytes.size() >= ClassicFrameSize(bytes) ? FrameState::Complete : FrameState::Incomplete;
}

bool ClassicFrameChecksumOk(std::span<const std::uint8_t> frame) {
  const std::size_t n = ClassicFrameSize(frame);
  if (frame.size() < n) return false;
  const std::uint16_t ck = ClassicChecksum(frame.first(n - 2));
  return frame[n - 2] == Lo(ck) && frame[n - 1] == Hi(ck);
}

std::span<const std::uint8_t> ClassicFrameData(std::span<const std::uint8_t> frame) {
  return frame.subspan(4, frame[2]);
}

// ---- F5xx ----------------------------------------------------------------------------

std::uint16_t Crc16Ccitt(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) {
    std::uint16_t x = static_cast<std::uint16_t>((crc >> 8) ^ b);
    x ^= static_cast<std::uint16_t>(x >> 4);
    crc = static_cast<std::uint16_t>((crc << 8) ^ (x << 12) ^ (x << 5) ^ x);
  }
  return crc;
}

Bytes Packet54(std::span<const std::uint8_t> core) {
  const auto n = static_cast<std::uint16_t>(core.size());
  Bytes p;
  p.reserve(core.size() + 5);
  p.insert(p.end(), {kHeader54, Lo(n), Hi(n)});
  p.insert(p.end(), core.begin(), core.end());
  const std::uint16_t crc = Crc16Ccitt(core);
  p.push_back(Lo(crc));
  p.push_back(Hi(crc));
  return p;
}

Bytes Packet54RxPassword(std::span<const std::int32_t, 16> vectors) {
  Bytes core{kCmd54RxPassword};
  for (std::int32_t v : vectors) {
    core.push_back(Lo(static_cast<std::uint32_t>(v)));
    core.push_back(Hi(static_cast<std::uint32_t>(v)));
  }
  return Packet54(core);
}

Bytes Packet54TxBslVersion() {
  const std::uint8_t core[] = {kCmd54TxBslVersion};
  return Packet54(core);
}

Bytes Packet54TxDataBlock(std::uint32_t address, std::uint16_t length) {
  const std::uint8_t core[] = {kCmd54TxDataBlock, Lo(address), Hi(address),
                               Top(address),      Lo(length),  Hi(length)};
  return Packet54(core);
}

Bytes Packet54ChangeBaud(std::uint8_t rateCode) {
  const std::uint8_t core[] = {kCmd54ChangeBaud, rateCode};
  return Packet54(core);
}

Bytes Packet54EraseSegment(std::uint32_t address) {
  const std::uint8_t core[] = {kCmd54EraseSegment, Lo(address), Hi(address), Top(address)};
  return Packet54(core);
}

Bytes Packet54RxDataBlock(std::uint32_t address, std::span<const std::uint8_t> data) {
  Bytes core{kCmd54RxDataBlock, Lo(address), Hi(address), Top(address)};
  core.insert(core.end(), data.begin(), data.end());
  return Packet54(core);
}

Bytes Packet54LoadPc(std::uint32_t address) {
  const std::uint8_t core[] = {kCmd54LoadPc, Lo(address), Hi(address), Top(address)};
  return Packet54(core);
}

std::size_t Packet54Size(std::span<const std::uint8_t> header) {
  return static_cast<std::size_t>(header[1] | (header[2] << 8)) + 5;
}

FrameState Packet54State(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 3) return FrameState::Incomplete;
  const std::size_t n = Packet54Size(bytes);
  if (n == 5 || n > kPacket54Max) return FrameState::Invalid;
  return bytes.size() >= n ? FrameState::Complete : FrameState::Incomplete;
}

bool Packet54CrcOk(std::span<const std::uint8_t> packet) {
  const std::size_t n = Packet54Size(packet);
  if (packet.size() < n) return false;
  const std::uint16_t crc = Crc16Ccitt(packet.subspan(3, n - 5));
  return packet[n - 2] == Lo(crc) && packet[n - 1] == Hi(crc);
}

std::span<const std::uint8_t> Packet54Core(std::span<const std::uint8_t> packet) {
  return packet.subspan(3, Packet54Size(packet) - 5);
}

}  // namespace mu::bsl
