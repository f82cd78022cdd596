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

inline constexpr Pair kConfirmWithOk = {"Best\xE4tigen Sie dies danach mit dem Ok-Button!\r\n",
                                       "Confirm with the Ok-button!\r\n"};
inline constexpr Pair kNoDeviceFound = {
    "Kein Ger\xE4t gefunden !!\r\nIst das Ger\xE4t auch richtig angeschlossen und eingeschalten ?"
    "\r\nAutomatische Suche wiederholen mit Ok",
    "No device found !!\r\nIs the meter correctly connected an switched on?\r\n"
    "Repeat automatic search with Ok"};
inline constexpr Pair kNoNameFound = {"Kein NAME gefunden !!\r\nProgramm wird abgebrochen !!",
                                      "No NAME found !!\r\nProgram is aborted !!"};
inline constexpr Pair kTransmitError = {
    "\xDC" "bertragungsfehler !!\r\nIst das Ger\xE4t auch richtig angeschlossen und eingeschalten ?"
    "\r\nAutomatische Suche wiederholen mit Ok",
    "Transmit error !!\r\nIs the meter correctly connected an switched on?\r\n"
    "Repeat automatic search with Ok"};

inline constexpr Pair kMissingPath = {
    "Der Programmierweg %s ist in dieser Version des Programms nicht enthalten.",
    "The programming path %s is not part of this version of the program."};
inline constexpr Pair kFileListFull = {
    "Mehr als 200 Dateien in der Download-Liste: weitere werden nicht \xFC" "bertragen.",
    "More than 200 files in the download list: the rest are not transferred."};
inline constexpr Pair kDownloadTime = {"Der Download kann bis zu X Minuten dauern!\r\n\r\n",
                                       "The download may last up to X minutes !\r\n\r\n"};
inline constexpr Pair kDownloadDone = {
    "--------------------\r\nDownload erfolgreich ausgef\xFChrt !\r\n\r\nTrennen Sie das NAME "
    "von der Schnittstelle COM X.\r\n\r\nBeenden Sie das Windows-Programm unter Datei/Beenden.",
    "--------------------\r\nDownload successfully completed !\r\n\r\nDisconnect the NAME from "
    "the COM X port.\r\n\r\nExit the Windows program under File/Exit."};
inline constexpr Pair kTextProgramming = {"NAME wird programmiert !!\r\n\r\n",
                                          "Programming NAME !!\r\n\r\n"};
inline constexpr Pair kTextStoring = {"Neue Daten werden gespeichert !!\r\nBitte warten ...\r\n",
                                      "Store new data !!\r\nPlease wait ...\r\n"};

inline constexpr Pair kFileUnreadable = {
    "Die Datei %s kann nicht gelesen werden. Die \xDC" "bertragung wird abgebrochen.",
    "The file %s cannot be read. The transfer is aborted."};

// The manual viewer could not be started (German in both languages).
inline constexpr std::string_view kCannotStart = "Programm konnte nicht gestartet werden!";
inline constexpr Pair kSettingsNotSaved = {
    "Die Spracheinstellung konnte nicht in Update.ini gespeichert werden.",
    "The language setting could not be saved in Update.ini."};

}  // namespace mu::texts
