#include "BslCodec.h"

namespace metersim {

namespace classic {

std::uint16_t Checksum(std::string_view bytes) {
  std::uint16_t x = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    x ^= static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                    static_cast<unsigned char>(bytes[i + 1]) << 8);
  return static_cast<std::uint16_t>(~x);
}

namespace {

std::string WithChecksum(std::string frame) {
  const std::uint16_t ck = Checksum(frame);
  frame += static_cast<char>(ck & 0xFF);
  frame += static_cast<char>(ck >> 8);
  return frame;
}

}  // namespace

std::string Frame(std::uint8_t command, std::uint8_t al, std::uint8_t ah, std::uint8_t ll,
                  std::uint8_t lh, std::string_view data) {
  const auto length = static_cast<char>(4 + data.size());
  std::string f{kHeader,
                static_cast<char>(command),
                length,
                length,
                static_cast<char>(al),
                static_cast<char>(ah),
                static_cast<char>(ll),
                static_cast<char>(lh)};
  f.append(data);
  return WithChecksum(std::move(f));
}

std::string DataFrame(std::string_view data) {
  const auto n = static_cast<char>(data.size());
  std::string f{kHeader, '\0', n, n};
  f.append(data);
  return WithChecksum(std::move(f));
}

}  // namespace classic

namespace f5xx {

std::uint16_t Crc(std::string_view bytes, std::uint16_t crc) {
  for (char c : bytes) {
    crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(c) << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

std::string Packet(std::string_view core) {
  std::string p{kHeader, static_cast<char>(core.size() & 0xFF),
                static_cast<char>(core.size() >> 8)};
  p.append(core);
  const std::uint16_t crc = Crc(core);
  p += static_cast<char>(crc & 0xFF);
  p += static_cast<char>(crc >> 8);
  return p;
}

}  // namespace f5xx

}  // namespace metersim
