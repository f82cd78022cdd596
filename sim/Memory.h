// The memory of the meter's MSP430 as its boot loader sees it: flash (main
// and information memory, in segments), RAM, the loader's own read-only
// memory, and vacant addresses.
//
// Flash behaves like flash: erasing sets a whole segment to FF; programming
// can only clear bits (the new byte is old AND data), so writing over
// unerased flash leaves a mixture that reads back wrong. RAM takes what is
// written. Read-only and vacant memory ignore writes.
//
// Pure. Single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TiTxt.h"

namespace metersim {

struct AddressRange {
  std::uint32_t First = 0, Last = 0;  // inclusive
  bool Contains(std::uint32_t a) const { return a >= First && a <= Last; }
  bool operator==(const AddressRange&) const = default;
};

enum class Region { Vacant, Ram, Rom, Main, Info };

struct MemoryMap {
  std::vector<AddressRange> Main;
  std::uint32_t MainSegment = 512;
  std::vector<AddressRange> Info;
  std::uint32_t InfoSegment = 128;
  std::vector<AddressRange> Ram;
  std::vector<AddressRange> Rom;
  bool operator==(const MemoryMap&) const = default;
};

class Memory {
 public:
  // MSP430X addresses have 20 bits.
  static constexpr std::uint32_t kSize = 1u << 20;
  static constexpr std::uint32_t kMask = kSize - 1;

  explicit Memory(MemoryMap map);

  const MemoryMap& Map() const { return map_; }
  Region RegionOf(std::uint32_t a) const;
  bool IsFlash(std::uint32_t a) const;

  std::uint8_t Read(std::uint32_t a) const { return bytes_[a & kMask]; }
  std::string Read(std::uint32_t a, std::size_t n) const;
  std::uint16_t Word(std::uint32_t a) const {
    return static_cast<std::uint16_t>(Read(a) | Read(a + 1) << 8);
  }

  // Programs flash and fills RAM; returns whether every byte now reads back
  // as `data` (false over unerased flash, read-only or vacant memory).
  bool Write(std::uint32_t a, std::string_view data);
  // Contents as they are at power-up (an image, the loader's identity):
  // stored whatever the region, counted as programmed.
  void Load(std::uint32_t a, std::string_view data);

  // Erases the flash segment holding `a`; false when `a` is not flash.
  bool EraseSegment(std::uint32_t a);
  void EraseMain();
  void EraseInfo();
  bool IsErased(std::uint32_t a, std::size_t n) const;
  // The segment holding `a` (clipped to its range), or an empty range {1, 0}.
  AddressRange SegmentOf(std::uint32_t a) const;

  // Whether `a` was written since its last erase (flash) or ever (RAM).
  bool Programmed(std::uint32_t a) const { return programmed_[a & kMask]; }
  // Runs of programmed flash, ascending.
  std::vector<ImageBlock> ProgrammedFlash() const;

 private:
  void Erase(const AddressRange& r);

  MemoryMap map_;
  std::vector<std::uint8_t> bytes_;
  std::vector<bool> programmed_;
};

}  // namespace metersim
