#include "serial/Delay.h"

namespace mu {

void TDelay::DelayTime(long ms, bool processMessages) {
  if (!Enable) return;
  const long t = ms / Dividend;
  if (t <= 0) return;
  const auto wanted = static_cast<std::uint32_t>(t);
  const std::uint32_t start = host_.TickCount();
  // Unsigned differences stay right across the wrap of the 32-bit counter.
  for (;;) {
    // A stop (the window closing, a stop signal) ends a wait under way too.
    if (!Enable) break;
    const std::uint32_t passed = host_.TickCount() - start;
    if (passed >= wanted) break;
    host_.Wait(wanted - passed, processMessages);
  }
}

}  // namespace mu
