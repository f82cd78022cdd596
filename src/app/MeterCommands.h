// The meter's command protocol as data: the commands the program sends and
// the tables indexed by start mode, identification step and loader kind.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mu::meter {

inline constexpr std::string_view kWakeLine = "\r\n\r\n";   // wakes the meter's line input
inline constexpr std::string_view kOpen = "A.1000\r\n";      // first command after the first prompt
inline constexpr std::string_view kClose = "A.1111\r\n";     // end of the exchange
inline constexpr std::string_view kCloseBsl = "A.1121\r\n";  // end after a boot-loader download
inline constexpr std::string_view kBoot = "A.1200\r\n";      // into the boot loader
inline constexpr std::string_view kBootSensor = "A.1230\r\n";    // sensor modes, sensor present
inline constexpr std::string_view kBootNoSensor = "A.1231\r\n";  // sensor modes, no sensor
inline constexpr std::string_view kBasicLoader = "A.1220\r\n";   // after reply 208
inline constexpr std::string_view kOldDevice = "A.1500\r\n";     // after reply 920 for old 20363 meters
inline constexpr std::string_view kSecondSoftware = "A.2005\r\n";
inline constexpr std::string_view kStartUp = "A.2100\r\n";
inline constexpr std::string_view kClockPrefix = "A.1600#";
inline constexpr std::string_view kAirPressurePrefix = "A.6162#";
inline constexpr std::string_view kFileOpenPrefix = "A.12000#";
inline constexpr std::string_view kFileBlockPrefix = "A.12010#";
inline constexpr std::string_view kFileEnd = "A.12030\r\n";
inline constexpr std::string_view kFilesDone = "U.606\r\n";

// Start command of the search, by start mode 0..3.
inline constexpr std::array<std::string_view, 4> kStartCommands = {
    "A.1111\r\n", "A.1000\r\n", "A.1111\r\n", "A.1111\r\n"};
// Identification, in order: PCB number, device number, software version, serial number.
inline constexpr std::array<std::string_view, 4> kIdentCommands = {
    "A.2003\r\n", "A.2000\r\n", "A.2001\r\n", "A.4001\r\n"};
// Final command, by loader kind 0..3.
inline constexpr std::array<std::string_view, 4> kFinalCommands = {
    "A.1111\r\n", "A.1121\r\n", "A.1111\r\n", "A.1111\r\n"};
// Wake-up sequences of a meter waiting in its boot loader: by loader kind for
// the first probe (0..3), loader kind + 3 for the repeated one (3, 4).
inline constexpr std::array<std::string_view, 5> kWakeSequences = {
    std::string_view("\x68\x00\x00\x68\x00\x00\x00\x00\x16", 9),  // framed loader
    std::string_view("\x80", 1),                                   // classic MSP430 BSL sync
    std::string_view("\r\n", 2),
    std::string_view("\r\n", 2),
    std::string_view("\x85\x01\x00\x1A", 4),
};
// Display names of BaudTag 0..5.
inline constexpr std::array<std::string_view, 6> kBaudNames = {"1200", "2400", "4800",
                                                               "9600", "19200", "38400"};
// Message posted when the download was decided, by loader kind 0..3.
inline constexpr std::array<std::int32_t, 4> kPreparedEvents = {10023, 10043, 10050, 10051};

}  // namespace mu::meter
