// User-visible texts of the update shell, German and English, indexed by the
// language index (0 German, 1 English). Windows-1252 bytes.
#pragma once

#include <array>
#include <string_view>

namespace mu::texts {

using Pair = std::array<std::string_view, 2>;

inline constexpr std::string_view kConfig1Missing =
    "Konfigurationsdatei 1 nicht vorhanden!!Programm wird beendet";
inline constexpr std::string_view kConfig2Missing =
    "Konfigurationsdatei 2 nicht vorhanden!!Programm wird beendet";
inline constexpr std::string_view kCaptionErrorFixed = "Error";

inline constexpr Pair kCaptionError = {"Fehler", "Error"};
inline constexpr Pair kCaptionInfo = {"Info", "Info"};
inline constexpr Pair kDeviceFallback = {"Ger\xE4t", "device"};
inline constexpr Pair kUpdateReady = {"Update [beendet]", "Update [ready]"};
inline constexpr Pair kEventQueueFull = {
    "Interner Fehler: Ereigniswarteschlange voll, Ereignis %d verworfen",
    "Internal error: event queue full, event %d dropped"};
inline constexpr Pair kTooManyFirmwareFiles = {
    "Mehr als 160 Firmwaredateien im Programmordner: weitere werden nicht beachtet",
    "More than 160 firmware files in the program folder: the rest are ignored"};

}  // namespace mu::texts
