// What particular meters need beyond the common update path, in one place:
// the PCB and device numbers (matched as parts of the meter's identity
// texts), chip identities and file names that change the path.
//
// The boot-loader drivers keep their own chip and board exceptions (the
// second default vector, the other clock system) next to their frames in
// loaders/, which cannot depend on this layer.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mu::quirks {

// Chip identity (ProzTyp, hexadecimal in ProgDevice.ini) of the F5xx family:
// its boot loader speaks the F5xx UART protocol, not the classic one.
inline constexpr std::int32_t kF5xxChip = 0x5438;

// Old meters of this device number that ask for the version check (reply
// 920) below this software version first need "A.1500" to get there.
inline constexpr std::string_view kOldDeviceNumber = "20363";
inline constexpr std::int32_t kOldDeviceBelowVersion = 105;

// This board stores the new main firmware for 32 s after its restart; its
// boot loader may be entered again only after that.
inline constexpr std::string_view kSlowStoringPcb = "22075";
inline constexpr int kSlowStoringMs = 32000;

// Meters whose secondary firmware is the Basic-Loader's terminal program,
// whatever ProgFile3 names.
inline constexpr std::array<std::string_view, 4> kTerminalLoaderDevices = {"21130", "21030",
                                                                           "21157", "21871"};
inline constexpr std::string_view kTerminalLoaderFile = "l3_terml.a37";

// The start-up program of the file-transfer meters: its version is compared
// with the sensor's, and it is left out when the sensor has it already.
inline constexpr std::string_view kStartUpProgram = "TarvexStartUp.exe";

}  // namespace mu::quirks
