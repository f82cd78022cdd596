// The memory a meter starts with: the chip's map, its initial flash (the
// profile's image and reset vector) and what its boot loader keeps about
// itself (chip identity, loader version).
//
// Pure.
#pragma once

#include <optional>
#include <string>

#include "Memory.h"
#include "Profile.h"

namespace metersim {

// Where the classic ROM loader keeps its identity: 16 bytes, chip identity
// (high byte first) at 0, loader version (high byte first) at 10. TX BSL
// version answers with these bytes, and TX data block reads them too.
constexpr std::uint32_t kClassicIdentityAt = 0x0FF0;
// Where an F5xx keeps its device identity word (little-endian) in the
// device descriptor.
constexpr std::uint32_t kF5xxDeviceIdAt = 0x1A04;

Memory BuildMemory(const Chip& chip);

// The firmware's version text at chip.VersionAt: the bytes up to the first
// 00 or FF (at most 32); nullopt when there is none (erased, or no address).
std::optional<std::string> VersionInFlash(const Memory& memory, const Chip& chip);

}  // namespace metersim
