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

inline constexpr Pair kNoPort = {
    "Keine serielle Schnittstelle gefunden. Schlie\xDF" "en Sie das Messger\xE4t oder den "
    "USB-Adapter an und starten Sie das Programm neu.",
    "No serial port found. Connect the meter or the USB adapter and start the program again."};
// %COM% and %DEV% are replaced by the COM number and the device.
inline constexpr Pair kPortNoAccess = {
    "COM%COM% (%DEV%) ist vorhanden, darf aber nicht ge\xF6" "ffnet werden. Nehmen Sie den "
    "Benutzer in die Gruppe dialout auf (sudo usermod -aG dialout $USER) und melden Sie sich neu an.",
    "COM%COM% (%DEV%) exists but may not be opened. Add the user to the group dialout "
    "(sudo usermod -aG dialout $USER) and log in again."};
inline constexpr Pair kPortBusy = {
    "COM%COM% (%DEV%) wird von einem anderen Programm benutzt. Beenden Sie dieses Programm, "
    "um die Schnittstelle zu nutzen.",
    "COM%COM% (%DEV%) is in use by another program. End that program to use this port."};

}  // namespace mu::texts
