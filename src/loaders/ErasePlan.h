// Which flash segments one boot-loader run erases, and in which order.
//
// Every segment the image writes is erased in the run before it is written;
// information memory (calibration data on most parts) is erased only where
// the image writes it. Main flash is erased downwards from the configured top
// (or the image's highest segment) to the image's lowest main-flash address,
// so no code of the old firmware stays between the new sections. The top
// segment (the interrupt vectors, the loader's password) is not planned: the
// drivers erase it right before the first block that reaches into it, so a
// run that ends early leaves the old password in place as long as possible.
//
// Pure: addresses in, addresses out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mu {

struct FlashLayout {
  std::uint32_t MainSegment = 0x200;
  std::uint32_t InfoStart = 0x1000;  // information memory [InfoStart, InfoEnd)
  std::uint32_t InfoEnd = 0x1100;
  std::uint32_t InfoSegment = 0x80;
  std::uint32_t TopSegment = 0xFE00;  // up to 0xFFFF
};

// Classic 1xx/2xx/4xx: 512-byte main segments; information memory
// 0x1000-0x10FF taken as two 128-byte segments (the 2xx parts' 64-byte
// segments pair up in them, so a 128-byte erase never misses one).
inline constexpr FlashLayout kClassicFlash{0x200, 0x1000, 0x1100, 0x80, 0xFE00};
// F5xx/F6xx: 512-byte main segments, information memory 0x1800-0x19FF in
// four 128-byte segments; the loader's own memory below it is never erased.
inline constexpr FlashLayout kF5xxFlash{0x200, 0x1800, 0x1A00, 0x80, 0xFE00};

struct WrittenRange {
  std::uint32_t Address = 0;  // full address (above 64 KB included)
  std::uint32_t Length = 0;
};

// The erase addresses in the order they are sent. `eraseTop` is the highest
// main segment to start from when the image writes nothing above it
// (0xFC00 by default, a device's configured value otherwise). The lowest
// main-flash address is sent as it is (an address inside a segment erases
// that segment), so the usual layout keeps its familiar last address 0x1100.
std::vector<std::uint32_t> PlanErase(std::span<const WrittenRange> written,
                                     const FlashLayout& layout, std::uint32_t eraseTop);

}  // namespace mu
