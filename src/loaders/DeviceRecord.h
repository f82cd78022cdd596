// The main window's record of the connected device as the loader drivers
// read and write it (filled from ProgDevice.ini and the download preparation).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace mu {

struct DeviceRecord {
  std::int32_t ProcessorType = 0;       // chip identity (ProzTyp), e.g. 0x5438 = 21560
  std::string IdentityText;             // the meter's identity text
  bool DirectBsl = false;               // the meter already waits in its boot loader
  bool SelectByChip = false;            // choose the firmware file by the chip the loader reports
  std::array<bool, 2> Keep9600{};       // file slot 0/1: stay at 9600 baud ("@" mark)
  std::array<std::int32_t, 2> EraseTop{};  // file slot 0/1: highest erase start, 0 = default
  std::int32_t SavedVector = 0;         // reset vector learnt from the meter in an earlier run
  bool SavedVectorValid = false;
  char Variant = 0;                     // Basic-Loader file variant (reply 208)

  void Clear() { *this = DeviceRecord{}; }
};

}  // namespace mu
