// User-visible texts of the update shell, German and English, indexed by the
// language index (0 German, 1 English). Windows-1252 bytes.
#pragma once

#include <array>
#include <string_view>

#include "core/TextPair.h"

namespace mu::texts {

// The old name of mu::TextPair, for the texts declared elsewhere in app/.
using Pair = TextPair;

inline constexpr std::string_view kConfig1Missing =
    "Konfigurationsdatei 1 nicht vorhanden!!Programm wird beendet";
inline constexpr std::string_view kConfig2Missing =
    "Konfigurationsdatei 2 nicht vorhanden!!Programm wird beendet";
inline constexpr std::string_view kCaptionErrorFixed = "Error";

inline constexpr TextPair kCaptionError = {"Fehler", "Error"};
inline constexpr TextPair kCaptionInfo = {"Info", "Info"};
inline constexpr TextPair kDeviceFallback = {"Ger\xE4t", "device"};
inline constexpr TextPair kUpdateReady = {"Update [beendet]", "Update [ready]"};
inline constexpr TextPair kEventQueueFull = {
    "Interner Fehler: Ereigniswarteschlange voll, Ereignis %d verworfen",
    "Internal error: event queue full, event %d dropped"};
inline constexpr TextPair kTooManyFirmwareFiles = {
    "Mehr als 160 Firmwaredateien im Programmordner: weitere werden nicht beachtet",
    "More than 160 firmware files in the program folder: the rest are ignored"};

inline constexpr TextPair kNoPort = {
    "Keine serielle Schnittstelle gefunden. Schlie\xDF"
    "en Sie das Messger\xE4t oder den "
    "USB-Adapter an und starten Sie das Programm neu.",
    "No serial port found. Connect the meter or the USB adapter and start the program again."};
// %COM% and %DEV% are replaced by the COM number and the device.
inline constexpr TextPair kPortNoAccess = {
    "COM%COM% (%DEV%) ist vorhanden, darf aber nicht ge\xF6"
    "ffnet werden. Nehmen Sie den "
    "Benutzer in die Gruppe dialout auf (sudo usermod -aG dialout $USER) und melden Sie sich neu an.",
    "COM%COM% (%DEV%) exists but may not be opened. Add the user to the group dialout "
    "(sudo usermod -aG dialout $USER) and log in again."};
inline constexpr TextPair kPortBusy = {
    "COM%COM% (%DEV%) wird von einem anderen Programm benutzt. Beenden Sie dieses Programm, "
    "um die Schnittstelle zu nutzen.",
    "COM%COM% (%DEV%) is in use by another program. End that program to use this port."};

inline constexpr TextPair kConfirmWithOk = {"Best\xE4tigen Sie dies danach mit dem Ok-Button!\r\n",
                                            "Confirm with the Ok-button!\r\n"};
// Under "no device found" while an update's journal is open (%s: the
// meter's name, then its serial number).
inline constexpr TextPair kInterruptedMeterWaits = {
    "Das Update des Messger\xE4ts %s (Seriennummer %s) wurde unterbrochen und ist nicht "
    "abgeschlossen. Schalten Sie das Messger\xE4t aus und wieder ein; das Programm schlie\xDFt "
    "das Update dann ab.",
    "The update of the meter %s (serial number %s) was interrupted and is not complete. Switch the "
    "meter off and on; the program then completes the update."};
inline constexpr TextPair kNoDeviceFound = {
    "Kein Ger\xE4t gefunden !!\r\nIst das Ger\xE4t auch richtig angeschlossen und eingeschalten ?"
    "\r\nAutomatische Suche wiederholen mit Ok",
    "No device found !!\r\nIs the meter correctly connected an switched on?\r\n"
    "Repeat automatic search with Ok"};
inline constexpr TextPair kNoNameFound = {"Kein NAME gefunden !!\r\nProgramm wird abgebrochen !!",
                                          "No NAME found !!\r\nProgram is aborted !!"};
inline constexpr TextPair kTransmitError = {
    "\xDC"
    "bertragungsfehler !!\r\nIst das Ger\xE4t auch richtig angeschlossen und eingeschalten ?"
    "\r\nAutomatische Suche wiederholen mit Ok",
    "Transmit error !!\r\nIs the meter correctly connected an switched on?\r\n"
    "Repeat automatic search with Ok"};

inline constexpr TextPair kMissingPath = {
    "Der Programmierweg %s ist in dieser Version des Programms nicht enthalten.",
    "The programming path %s is not part of this version of the program."};
inline constexpr TextPair kFileListFull = {
    "Mehr als 200 Dateien in der Download-Liste: weitere werden nicht \xFC"
    "bertragen.",
    "More than 200 files in the download list: the rest are not transferred."};
inline constexpr TextPair kDownloadTime = {"Der Download kann bis zu X Minuten dauern!\r\n\r\n",
                                           "The download may last up to X minutes !\r\n\r\n"};
inline constexpr TextPair kDownloadDone = {
    "--------------------\r\nDownload erfolgreich ausgef\xFChrt !\r\n\r\nTrennen Sie das NAME "
    "von der Schnittstelle COM X.\r\n\r\nBeenden Sie das Windows-Programm unter Datei/Beenden.",
    "--------------------\r\nDownload successfully completed !\r\n\r\nDisconnect the NAME from "
    "the COM X port.\r\n\r\nExit the Windows program under File/Exit."};
inline constexpr TextPair kTextProgramming = {"NAME wird programmiert !!\r\n\r\n",
                                              "Programming NAME !!\r\n\r\n"};
inline constexpr TextPair kTextStoring = {
    "Neue Daten werden gespeichert !!\r\nBitte warten ...\r\n",
    "Store new data !!\r\nPlease wait ...\r\n"};

inline constexpr TextPair kFileUnreadable = {
    "Die Datei %s kann nicht gelesen werden. Die \xDC"
    "bertragung wird abgebrochen.",
    "The file %s cannot be read. The transfer is aborted."};

// The manual viewer could not be started (German in both languages).
inline constexpr std::string_view kCannotStart = "Programm konnte nicht gestartet werden!";
inline constexpr TextPair kSettingsNotSaved = {
    "Die Spracheinstellung konnte nicht in Update.ini gespeichert werden.",
    "The language setting could not be saved in Update.ini."};

// The update watchdog: no valid answer for 120 s (%d: the update's step).
// %d: the update's step; %s: what it waited for.
inline constexpr TextPair kNoProgress = {
    "Das Messger\xE4t hat seit 120 s nicht geantwortet (Schritt %d, erwartet: %s).",
    "The meter has not answered for 120 s (step %d, awaited: %s)."};
// What the watchdog's text names as awaited.
inline constexpr TextPair kAwaitedAnswerTo = {"Antwort auf %s", "the answer to %s"};
inline constexpr TextPair kAwaitedRunAnswer = {"Antwort im Programmierlauf",
                                               "an answer within the programming run"};
inline constexpr TextPair kAwaitedMeter = {"Meldung des Messger\xE4ts", "the meter's prompt"};
// No "!" after the boot loader started the new firmware.
inline constexpr TextPair kNoRestart = {
    "Das Messger\xE4t hat nach der Programmierung nicht neu gestartet. Bitte das Messger\xE4t aus- "
    "und wieder einschalten: es wartet im Bootloader oder l\xE4uft mit der neuen Firmware. Dann "
    "mit OK erneut suchen.",
    "The meter did not restart after programming. Please switch the meter off and on again: it "
    "waits in its boot loader or runs the new firmware. Then press OK to search again."};
// Under the abort text when a loader run left the meter in its loader.
inline constexpr TextPair kResumeIncomplete = {
    "Die Firmware des Messger\xE4ts ist unvollst\xE4ndig; es wartet im Bootloader. Mit OK wird das "
    "Update dort fortgesetzt.",
    "The meter's firmware is incomplete; it waits in its boot loader. Press OK to complete the "
    "update there."};
// The loader run stopped before it erased anything.
inline constexpr TextPair kResumeInLoader = {
    "Der Lauf wurde beendet, bevor etwas gel\xF6scht wurde: Die Firmware des Messger\xE4ts ist "
    "unver\xE4ndert. Das Messger\xE4t wartet im Bootloader; mit OK wird das Update dort "
    "fortgesetzt.",
    "The run stopped before anything was erased: the meter's firmware is unchanged. The meter "
    "waits in its boot loader; press OK to continue the update there."};
// An interrupted update of this meter (%s: its name, then its serial
// number) is being completed by this start.
inline constexpr TextPair kFinishingInterrupted = {
    "Ein unterbrochenes Update des Messger\xE4ts %s (Seriennummer %s) wird jetzt abgeschlossen.",
    "An interrupted update of the meter %s (serial number %s) is being completed now."};
// A command the meter did not answer within its time (%s: the command).
inline constexpr TextPair kNoAnswerTo = {"Das Messger\xE4t hat auf %s nicht geantwortet.",
                                         "The meter did not answer %s."};
// A step that would end the update came before the meter had told who it is.
inline constexpr TextPair kNotIdentified = {
    "Das Messger\xE4t hat sich nicht vollst\xE4ndig gemeldet; das Update wurde nicht ausgef\xFChrt.",
    "The meter did not identify itself completely; the update was not carried out."};
// Escape, the window's close or a stop signal ended the update.
inline constexpr TextPair kStoppedByUser = {"Das Update wurde vom Benutzer beendet.",
                                            "The update was stopped by the user."};
// The window is closed while a boot loader writes the meter's flash.
inline constexpr TextPair kQuitDuringFlash = {
    "Das Messger\xE4t wird gerade programmiert. Wenn Sie jetzt beenden, bleibt seine Firmware "
    "unvollst\xE4ndig; der n\xE4" "chste Start des Programms schlie\xDFt das Update ab. Trotzdem "
    "beenden?",
    "The meter is being programmed. If you quit now, its firmware stays incomplete; the next "
    "start of the program completes the update. Quit anyway?"};
inline constexpr TextPair kCaptionWarning = {"Warnung", "Warning"};
// The console's end after SIGINT/SIGTERM.
inline constexpr TextPair kInterrupted = {"abgebrochen", "aborted"};

// A port that cannot be used, with the reason (%COM%: the COM number, %DEV%:
// its device path), said once.
inline constexpr TextPair kPortMissing = {"COM%COM% (%DEV%) gibt es nicht.",
                                          "COM%COM% (%DEV%) does not exist."};
inline constexpr TextPair kPortNotSerial = {"COM%COM% (%DEV%) ist keine serielle Schnittstelle.",
                                            "COM%COM% (%DEV%) is not a serial port."};
inline constexpr TextPair kPortNoDevice = {
    "COM%COM% (%DEV%) kann nicht ge\xF6"
    "ffnet werden: kein Ger\xE4t an dieser Schnittstelle.",
    "COM%COM% (%DEV%) cannot be opened: no device behind this port."};
// OK with no port open, after the ports were looked for again: the search
// would only wait for time-outs.
inline constexpr TextPair kNoPortOpen = {
    "Keine Schnittstelle kann ge\xF6"
    "ffnet werden; es wird nicht gesucht.",
    "No port can be opened; there is no search."};

}  // namespace mu::texts
