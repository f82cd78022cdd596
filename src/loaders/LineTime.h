// How long bytes take on a serial line. A wait or time-out that covers bytes
// on the wire must hold that long whatever the time divisor (--delay-divisor)
// makes of the protocol's fixed pauses: otherwise a smaller divisor than the
// line needs would change which step comes next.
//
// Pure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serial/SerialLine.h"

namespace mu {

// Bits of one byte on the line: start, data, parity and stop bits (1.5 stop
// bits count as 2).
constexpr int BitsPerFrame(const LineConfig& line) {
  return 1 + (line.DatenBits == D_7 ? 7 : 8) + (line.Paritaet == NoParity ? 0 : 1) +
         (line.StopBits == S_1 ? 1 : 2);
}

// Milliseconds that `bytes` take at the line's rate, rounded up.
constexpr std::int64_t WireTimeMs(const LineConfig& line, std::size_t bytes) {
  const std::int64_t baud = line.Baud > 0 ? line.Baud : 1;
  return (static_cast<std::int64_t>(bytes) * BitsPerFrame(line) * 1000 + baud - 1) / baud;
}

}  // namespace mu
