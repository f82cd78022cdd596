// The two configuration files of a distribution and the firmware-file scan.
//
// Update.ini: language, version text, the baud rates the search tries, a
// fixed port. ProgDevice.ini: one block per device (more than 10 lines) and
// the text block (exactly 4 lines). Both are Windows-1252 text, one
// "key=value" per line; keys compare without regard to case. Values are cut
// to the size of the fixed buffer they are kept within (size includes the NUL).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/LoaderKinds.h"

namespace mu {

// ---- Update.ini ---------------------------------------------------------

struct UpdateIniSettings {
  static constexpr std::size_t kValueSize = 256;
  static constexpr std::size_t kMaxBaud = 16;

  int LanguageIndex = 0;      // 0 German, 1 English
  std::string LanguageValue;  // the Language value as read (kept when rewriting)
  std::string Version;        // Version value, cut to 255 characters
  std::string BaudValue;      // Baud value as read
  std::string ComValue;       // Com value as read
  std::vector<int> BaudList;  // BaudTag values, at most kMaxBaud
  bool FixedPort = false;     // Com given: only that port is used
  int FixedPortIndex = -1;    // 0-based (COM n -> n-1)
};

// ---- ProgDevice.ini -----------------------------------------------------

struct DeviceBlock {
  std::string DeviceNrDef;   // 12
  std::string DeviceNr;      // 12
  std::string DeviceName;    // 32
  std::string ProgFile1;     // 32
  std::string ProgFile2;     // 512
  std::string ProgFile3;     // 512
  std::string SWKenn1;       // 64, "\r\n" escape turned into CR LF (value ends there)
  std::string SWKenn2;       // 64
  std::string SWKenn3;       // 64
  std::string BootLoadKenn;  // 64
  std::string FlashErase1;   // 12
  std::string FlashErase2;   // 12
  std::string FlashErase3;   // 12
  std::string ProgDefFile;   // 32
  std::int32_t ProzTyp = 0;  // hexadecimal in the file: 5438 -> 21560
  // Our own keys: the boot loaders' installation values for this device,
  // empty = the built-in default (see the README).
  std::string BslResetVector1, BslResetVector2, BslErasedFill, Bsl5xxVectors;
  int StartMode = 0;         // DevStartCmd: 0..4 ("1".."5", "6".."9" less 5); empty or other: 0
  bool PortRelease = false;  // DevStartCmd "6"
};

struct ProgDeviceSettings {
  static constexpr std::size_t kMaxDevices = 255;
  static constexpr std::size_t kTextSize = 800;

  std::vector<DeviceBlock> Devices;  // in file order, at most kMaxDevices
  std::string StarttextD, StarttextE, AbbruchtextD, AbbruchtextE;
  int StartMode = 0;         // the last device block's value counts
  int DefaultStartMode = 0;  // StartMode as configured
  bool PortRelease = false;  // from the last device block
  LoaderKindId LoaderKind = LoaderKindId::OtherFile;  // from ProgFile2 of device block 0
};

// ---- helpers --------------------------------------------------------------

// Lines of a text file, split at CR LF, LF or CR; nullopt when unreadable.
std::optional<std::vector<std::string>> LoadLines(const std::filesystem::path& file);
// Value of the first line whose part before the first '=' equals key (no case).
std::string ValueOf(const std::vector<std::string>& lines, std::string_view key);
// Cut to a buffer of `size` bytes including the NUL.
std::string CutTo(std::string value, std::size_t size);

// The settings folder for a program working in `currentDir`: when the value of
// the environment variable ProgramFiles occurs in it, that part replaced by
// the value of PUBLIC (only removed when PUBLIC is not set); created with its
// parents when missing. A variable counts only when set, non-empty and at most
// 80 characters long. Empty when there is none or it cannot be created.
// Reads the environment: not to be called while another thread changes it.
std::filesystem::path FindDataFolder(const std::filesystem::path& currentDir);

// Parse results; the readers return nullopt when the file cannot be read.
UpdateIniSettings ParseUpdateIni(const std::vector<std::string>& lines);
ProgDeviceSettings ParseProgDevice(const std::vector<std::string>& lines);
// Looks in the data folder first, then in `folder`.
std::optional<UpdateIniSettings> ReadUpdateIni(const std::filesystem::path& folder,
                                               const std::string& name = "Update.ini");
std::optional<ProgDeviceSettings> ReadProgDevice(const std::filesystem::path& folder,
                                                 const std::string& name = "ProgDevice.ini");
// Rewrites Update.ini as exactly four lines Language, Version, Baud, Com. The
// lines go to a temporary file in the same folder that then replaces the old
// one, so a failure leaves the old file as it was.
enum class SaveResult { Saved, NotRead, NotWritten };
SaveResult SaveUpdateIni(const std::filesystem::path& file, const UpdateIniSettings& settings,
                         int languageIndex);

// ---- firmware scan --------------------------------------------------------

struct FirmwareScan {
  static constexpr std::size_t kMaxFiles = 160;

  std::vector<std::string> Files;      // names taken, in scan order, at most kMaxFiles
  std::vector<std::string> ListNames;  // each name up to its first '.' (DLListBox)
  bool ProgrammingVisible = false;     // TGZ47rProgramming
  bool DevEnabled[4] = {false, false, false,
                        false};  // DevMultiZ47r, DevpHZ47r, DevOxiZ47r, DevCondZ47r
  bool LabEnabled = false;       // LabXXX
  bool Truncated = false;        // more than kMaxFiles files were found
};

// Scans `folder` for "*.mot", then "*.txt", "*.exe", "*.dll", "*.hex" (names
// matched without regard to case, each pattern's files in name order).
FirmwareScan ScanFirmwareFiles(const std::filesystem::path& folder,
                               const std::vector<DeviceBlock>& devices);

}  // namespace mu
