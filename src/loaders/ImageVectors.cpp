/*
 * Reads the top of an image through a byte callback. A little-endian word reader picks the start
 * address, and the 32 vector bytes are gathered over a fill value or patched with a written block.
 */
#include "loaders/ImageVectors.h"

namespace mu {

namespace {
constexpr std::uint32_t kVectorsStart = 0xFFE0;
constexpr std::uint32_t kVectorsEnd = 0x10000;
}  // namespace

std::uint16_t FirmwareStart(const ImageByte& byteAt) {
  // Little-endian: 0x00 at 0xFFFE and 0xC4 at 0xFFFF give 0xC400. The result is -1 if either byte
  // is unwritten.
  auto wordAt = [&](std::uint32_t address) -> int {
    const int lo = byteAt(address), hi = byteAt(address + 1);
    return lo >= 0 && hi >= 0 ? (lo | (hi << 8)) : -1;
  };
  const int nmi = wordAt(0xFFFC);
  if (nmi >= 0 && nmi % 2 == 0 && byteAt(static_cast<std::uint32_t>(nmi)) >= 0)
    return static_cast<std::uint16_t>(nmi);
  const int reset = wordAt(0xFFFE);
  return static_cast<std::uint16_t>(reset >= 0 ? reset : 0xFFFF);
}

std::array<std::uint8_t, 32> ImageVectorBytes(const ImageByte& byteAt, std::uint8_t fill) {
  std::array<std::uint8_t, 32> table;
  // The slot is at minus 0xFFE0, so 0xFFE0 to 0xFFFF fill slots 0 to 31.
  for (std::uint32_t at = kVectorsStart; at < kVectorsEnd; ++at) {
    const int b = byteAt(at);
    table[at - kVectorsStart] = b >= 0 ? static_cast<std::uint8_t>(b) : fill;
  }
  return table;
}

void OverlayVectorBytes(std::array<std::uint8_t, 32>& table, std::uint32_t address,
                        std::span<const std::uint8_t> data) {
  for (std::size_t k = 0; k < data.size(); ++k) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(k);
    // Bytes of the block outside 0xFFE0 to 0xFFFF leave the table unchanged.
    if (at >= kVectorsStart && at < kVectorsEnd) table[at - kVectorsStart] = data[k];
  }
}

}  // namespace mu
