// The main window's record of the connected device as the loader drivers
// read and write it (filled from ProgDevice.ini and the download preparation).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace mu {

// Values of the installation that the MSP430 boot-loader drivers use to
// build the loader's password (the interrupt-vector table of the firmware
// that is in the meter now) when the meter is not asked for it. Built-in
// defaults; a device block of ProgDevice.ini may override them.
struct BslInstallation {
  // Classic loader: the reset vector of the installed firmware, as hex text.
  // The first is the start of main flash of the 60 KB parts; the second that
  // of the parts with memory above 64 KB (chosen for such images and chips).
  std::string FirstResetVector = "0x1100";
  std::string SecondResetVector = "0x3100";
  // What erased flash reads as: every vector the firmware leaves unused.
  std::uint8_t ErasedFill = 0xFF;
  // F5xx loader: the vector text (six-character hex tokens, the reset vector
  // first); the start of main flash of the F543x parts.
  std::string F5xxVectorText = "0x5C00";
};

struct DeviceRecord {
  std::int32_t ProcessorType = 0;  // chip identity (ProzTyp), e.g. 0x5438 = 21560
  std::string IdentityText;        // the meter's identity text
  bool DirectBsl = false;          // the meter already waits in its boot loader
  bool SelectByChip = false;       // choose the firmware file by the chip the loader reports
  std::array<bool, 2> Keep9600{};  // file slot 0/1: stay at 9600 baud ("@" mark)
  std::array<std::int32_t, 2> EraseTop{};  // file slot 0/1: highest erase start, 0 = default
  std::int32_t SavedVector = 0;            // reset vector learnt from the meter in an earlier run
  bool SavedVectorValid = false;
  // F5xx: the whole vector table learnt in an earlier run, lowest vector first
  // (a direct run restores all 16 entries from it).
  std::array<std::int32_t, 16> SavedVectors{};
  bool SavedVectorsValid = false;
  std::size_t SavedVectorCount = 16;  // how many of them the meter named
  // The vector table of the folder's image of the version the meter reports
  // (main file only): the meter most likely holds it when its firmware names
  // fewer vectors than it has.
  std::optional<std::array<std::uint8_t, 32>> VersionImageTable;
  BslInstallation Installation;  // reset to the built-in defaults by Clear()
  // Left by a boot-loader run that did not end in the new firmware: the meter
  // waits in its loader, and (LoaderPasswordValid) its vector table is the
  // 32 bytes at 0xFFE0 as this program last left them, so that the next OK
  // can resume the update in the loader. FirmwareIncomplete once erasing began.
  bool WaitsInLoader = false;
  bool FirmwareIncomplete = false;
  // This update's image went in and read back equal: the meter starts it
  // (or has started it) however the run ended after that.
  bool FirmwareVerified = false;
  // Kept after a completed run as well: the table the update wrote, so that a
  // later update of the same chip (LoaderPasswordFile) offers it first.
  std::array<std::uint8_t, 32> LoaderPassword{};
  bool LoaderPasswordValid = false;
  int LoaderPasswordFile = 0;  // the file index (chip) the table belongs to
  // The loader was switched to 38400 baud in the run that left it waiting.
  bool LoaderAt38400 = false;
  char Variant = 0;  // Basic-Loader file variant (reply 208)

  void Clear() { *this = DeviceRecord{}; }
};

}  // namespace mu
