/*
 * Simulates the MSP430's address space byte by byte, as a 20-bit array of values and a parallel
 * array of programmed flags, both classified through the memory map's ranges. Write asks RegionOf
 * whether each byte is ANDed in like flash, stored like RAM or dropped, while Load stores whatever
 * the region. Erasing resets both the value to FF and the flag. ProgrammedFlash reads the flags
 * back to build the image that is saved.
 */
#include "Memory.h"

#include <algorithm>

namespace metersim {

namespace {

bool InAny(const std::vector<AddressRange>& ranges, std::uint32_t a) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const AddressRange& r) { return r.Contains(a); });
}

}  // namespace

// Every byte starts as erased flash (FF) and unprogrammed. Only the RAM ranges are then cleared,
// and the loop also stops at kSize.
Memory::Memory(MemoryMap map)
    : map_(std::move(map)), bytes_(kSize, 0xFF), programmed_(kSize, false) {
  // RAM holds no erased pattern; zero is as good as any power-up value.
  for (const auto& r : map_.Ram)
    for (std::uint32_t a = r.First; a <= r.Last && a < kSize; ++a) bytes_[a] = 0;
}

Region Memory::RegionOf(std::uint32_t a) const {
  // Ranges are tested in the order ROM, information, main, RAM, so an address listed in two maps
  // takes the earlier region.
  a &= kMask;
  if (InAny(map_.Rom, a)) return Region::Rom;
  if (InAny(map_.Info, a)) return Region::Info;
  if (InAny(map_.Main, a)) return Region::Main;
  if (InAny(map_.Ram, a)) return Region::Ram;
  return Region::Vacant;
}

bool Memory::IsFlash(std::uint32_t a) const {
  const Region r = RegionOf(a);
  return r == Region::Main || r == Region::Info;
}

std::string Memory::Read(std::uint32_t a, std::size_t n) const {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>(Read(a + static_cast<std::uint32_t>(i)));
  return out;
}

bool Memory::Write(std::uint32_t a, std::string_view data) {
  bool exact = true;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint32_t at = (a + static_cast<std::uint32_t>(i)) & kMask;
    const auto value = static_cast<std::uint8_t>(data[i]);
    switch (RegionOf(at)) {
      case Region::Main:
      case Region::Info:
        bytes_[at] &= value;  // a write can only clear bits
        programmed_[at] = true;
        break;
      case Region::Ram:
        bytes_[at] = value;
        programmed_[at] = true;
        break;
      case Region::Rom:
      case Region::Vacant:
        break;
    }
    // Compares what is stored, not what was sent. Over flash holding 0F, the data F0 leaves 00 and
    // makes the result false. Over ROM or vacant memory the result stays true only where the old
    // byte already equals the data.
    exact = exact && bytes_[at] == value;
  }
  return exact;
}

void Memory::Load(std::uint32_t a, std::string_view data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint32_t at = (a + static_cast<std::uint32_t>(i)) & kMask;
    bytes_[at] = static_cast<std::uint8_t>(data[i]);
    programmed_[at] = true;
  }
}

AddressRange Memory::SegmentOf(std::uint32_t a) const {
  a &= kMask;
  // Segments are aligned to their size; a range may start or end inside one.
  const auto find = [&](const std::vector<AddressRange>& ranges,
                        std::uint32_t size) -> AddressRange {
    for (const auto& r : ranges)
      if (r.Contains(a))
        return {std::max(r.First, a & ~(size - 1)), std::min(r.Last, a | (size - 1))};
    return {1, 0};
  };
  AddressRange s = find(map_.Info, map_.InfoSegment);
  // Information memory is searched first. Its empty result {1, 0} (First > Last) falls through to
  // main memory, and an address in neither stays empty.
  return s.First <= s.Last ? s : find(map_.Main, map_.MainSegment);
}

void Memory::Erase(const AddressRange& r) {
  for (std::uint32_t a = r.First; a <= r.Last && a < kSize; ++a) {
    bytes_[a] = 0xFF;
    programmed_[a] = false;
  }
}

bool Memory::EraseSegment(std::uint32_t a) {
  // The flash check comes first because an empty segment {1, 0} would make Erase do nothing while
  // still reporting success.
  if (!IsFlash(a)) return false;
  Erase(SegmentOf(a));
  return true;
}

void Memory::EraseMain() {
  for (const auto& r : map_.Main) Erase(r);
}

void Memory::EraseInfo() {
  for (const auto& r : map_.Info) Erase(r);
}

bool Memory::IsErased(std::uint32_t a, std::size_t n) const {
  for (std::size_t i = 0; i < n; ++i)
    if (Read(a + static_cast<std::uint32_t>(i)) != 0xFF) return false;
  return true;
}

std::vector<ImageBlock> Memory::ProgrammedFlash() const {
  std::vector<ImageBlock> out;
  for (std::uint32_t a = 0; a < kSize; ++a) {
    if (!programmed_[a] || !IsFlash(a)) continue;
    // A new block starts whenever the address does not follow on from the last block's end. So any
    // unprogrammed or non-flash byte splits the output: programmed 1100-1101 and 1104 give two
    // blocks.
    if (out.empty() || out.back().Address + out.back().Bytes.size() != a) out.push_back({a, {}});
    out.back().Bytes += static_cast<char>(bytes_[a]);
  }
  return out;
}

}  // namespace metersim
