// The boot-loader kinds as one table: a row per kind holds everything the
// update does differently for it (its path, its commands, how the search
// probes for its loader). The main program file's name chooses the kind.
// A new kind is a new row here, plus the driver its path runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/AppMessages.h"
#include "serial/V24Types.h"

namespace mu {

// The number of each kind is the one the update journal records
// ("loader-kind"): it must never change for an existing kind.
enum class LoaderKindId : std::uint8_t {
  OtherFile = 0,     // another file type: the outside hex updater
  BslText = 1,       // ".txt": the MSP430 boot loader
  FileTransfer = 2,  // ".exe": the file transfer to the meter's file system
  HexFile = 3,       // ".hex": the outside PIC32 updater
};

// The outside updater that runs the kind's file on the path that takes one.
enum class OutsideUpdater : std::uint8_t { HexLoader, Pic32Loader };

struct LoaderKindRow {
  LoaderKindId Id;
  std::string_view Extension;     // in the main file's name; "" for the kind of no other
  std::int32_t PreparedEvent;     // posted once the download is decided: the kind's path
  std::int32_t RetryEvent;        // posted when OK takes the update up again after an abort
  std::string_view FinalCommand;  // ends the exchange with the meter
  std::string_view WakeFirst;     // the boot-loader probe's wake-up sequence
  std::string_view WakeRepeat;    // sent once more a time-out later; "" for none
  BaudTag ProbeRate;              // the rate the probe is sent at
  std::optional<ParitaetTag> ProbeParity;  // nullopt: the port's own parity
  bool ProbeHint;                          // the user is told how to start the loader by hand
  OutsideUpdater Updater;
  bool StoresAfterUpdater;  // after the outside updater the meter is told to store (start mode 0)
  bool SensorVersionReply;  // reply 2011 carries the sensor head's software, not the meter's
};

inline constexpr std::array<LoaderKindRow, 4> kLoaderKinds = {{
    {LoaderKindId::OtherFile, "", MSG_CHECK_VERSION, MSG_MENU_PROGRAM, "A.1111\r\n",
     std::string_view("\x68\x00\x00\x68\x00\x00\x00\x00\x16", 9),  // the framed loader's
     "\r\n", B_38400, std::nullopt, false, OutsideUpdater::HexLoader, true, false},
    {LoaderKindId::BslText, ".txt", MSG_PROGRAM_BSL_AUTO, MSG_PROGRAM_BSL_PLAIN, "A.1121\r\n",
     std::string_view("\x80", 1),  // the classic MSP430 BSL's sync byte
     std::string_view("\x85\x01\x00\x1A", 4), B__9600, Even, true, OutsideUpdater::HexLoader, false,
     false},
    {LoaderKindId::FileTransfer, ".exe", MSG_PROGRAM_WINCE, MSG_PROGRAM_WINCE, "A.1111\r\n", "\r\n",
     "", B_38400, std::nullopt, false, OutsideUpdater::Pic32Loader, false, true},
    {LoaderKindId::HexFile, ".hex", MSG_CHECK_VERSION2, MSG_MENU_PROGRAM, "A.1111\r\n", "\r\n", "",
     B_38400, std::nullopt, false, OutsideUpdater::Pic32Loader, false, false},
}};

// The row of a kind; the rows stand in the order of their numbers.
constexpr const LoaderKindRow& KindRow(LoaderKindId id) {
  return kLoaderKinds[static_cast<std::size_t>(id)];
}
constexpr bool RowsInNumberOrder() {
  for (std::size_t i = 0; i < kLoaderKinds.size(); ++i)
    if (static_cast<std::size_t>(kLoaderKinds[i].Id) != i) return false;
  return true;
}
static_assert(RowsInNumberOrder(), "KindRow finds a row by its kind's number");

// The number the update journal records, and whether a number read back names a kind.
constexpr int LoaderKindNumber(LoaderKindId id) { return static_cast<int>(id); }
constexpr bool IsLoaderKindNumber(int number) {
  return number >= 0 && static_cast<std::size_t>(number) < kLoaderKinds.size();
}

// Whether `code` is a kind's prepared event (the download was decided).
constexpr bool IsPreparedEvent(std::int32_t code) {
  for (const LoaderKindRow& row : kLoaderKinds)
    if (row.PreparedEvent == code) return true;
  return false;
}

// The kind of a main program file name, by the extensions it holds (case
// matters): none of them, the kind of no other; one, its kind; a name with
// the extensions of several kinds is taken for the ".hex" kind.
LoaderKindId LoaderKindOf(std::string_view mainFile);

}  // namespace mu
