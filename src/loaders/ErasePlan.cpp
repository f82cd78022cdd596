#include "loaders/ErasePlan.h"

#include <algorithm>
#include <limits>

namespace mu {

std::vector<std::uint32_t> PlanErase(std::span<const WrittenRange> written,
                                     const FlashLayout& layout, std::uint32_t eraseTop) {
  const std::uint32_t seg = layout.MainSegment;
  const std::uint32_t topEnd = layout.TopSegment + seg;  // 0x10000
  std::uint32_t lowest = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t highestSegment = 0;
  bool anyMain = false;
  std::vector<std::uint32_t> info;
  for (const WrittenRange& r : written) {
    if (r.Length == 0) continue;
    // Walk the range in pieces that stay inside one kind of memory.
    for (std::uint32_t a = r.Address, end = r.Address + r.Length; a < end;) {
      if (a < layout.InfoStart) {
        a = std::min(end, layout.InfoStart);  // RAM or the loader's own memory
      } else if (a < layout.InfoEnd) {
        const std::uint32_t base = a - (a - layout.InfoStart) % layout.InfoSegment;
        if (std::find(info.begin(), info.end(), base) == info.end()) info.push_back(base);
        a = std::min(end, base + layout.InfoSegment);
      } else if (a >= layout.TopSegment && a < topEnd) {
        a = std::min(end, topEnd);  // erased by the driver right before it is written
      } else {
        anyMain = true;
        lowest = std::min(lowest, a);
        const std::uint32_t last = std::min(end, a < layout.TopSegment ? layout.TopSegment : end) -
                                   1;
        highestSegment = std::max(highestSegment, last & ~(seg - 1));
        a = last + 1;
      }
    }
  }

  std::vector<std::uint32_t> plan;
  if (anyMain) {
    std::uint32_t a = std::max(highestSegment, eraseTop & ~(seg - 1));
    if (a >= layout.TopSegment && a < topEnd) a = layout.TopSegment - seg;
    const std::uint32_t lowestBase = lowest & ~(seg - 1);
    while (a > lowestBase) {
      plan.push_back(a);
      a -= seg;
      // Down from above 64 KB the top segment is stepped over.
      if (a >= layout.TopSegment && a < topEnd) a = layout.TopSegment - seg;
    }
    plan.push_back(lowest);
  }
  std::sort(info.begin(), info.end(), std::greater<>());
  plan.insert(plan.end(), info.begin(), info.end());
  return plan;
}

}  // namespace mu
