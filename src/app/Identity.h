// The meter's identity as the identification dialogue fills it, numeric
// versions, the matching of a meter to a device block of ProgDevice.ini and
// the version decision before a download.
//
// Threading: GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/Configuration.h"
#include "app/View.h"
#include "loaders/ImageErrors.h"

namespace mu {

struct MeterIdentity {
  // Widths of the original's fixed fields (characters, without the NUL):
  // texts are cut to them.
  static constexpr std::size_t kPcb = 20, kDevice = 20, kSoftware = 16, kFileVersion = 16,
                               kSerial = 40, kName = 120, kBanner = 80;

  std::string PcbNumber, DeviceNumber, SoftwareVersion, FileVersion1, FileVersion2, SerialNumber,
      DeviceName, BootLoaderBanner;
  std::int32_t DeviceVersion = 0, DeviceVersion2 = 0, FileVersionNum1 = 0, FileVersionNum2 = 0,
               SensorVersion = 0, StartUpVersion = 0;
  bool VersionUnknown = false;
  bool ForcedDownload = false;
  bool Rs232Link = false;
  bool NoSensor = false;     // a sensor start mode found no digital sensor
  bool VersionCheck = true;  // not touched by Clear: it lives for the program run

  // At the start of every search: everything but VersionCheck.
  void Clear();
  // Reply 21/201/2011: SoftwareVersion (cut), VersionUnknown ("X.XX" in it),
  // DeviceVersion and DeviceVersion2 (the part after the first ",", 0 without one).
  void SetSoftwareVersion(std::string_view text);
  // The main download is due: older, or the same and forced.
  bool MainDue() const {
    return DeviceVersion < FileVersionNum1 || (DeviceVersion == FileVersionNum1 && ForcedDownload);
  }
  bool SecondDue() const {
    return DeviceVersion2 < FileVersionNum2 ||
           (DeviceVersion2 == FileVersionNum2 && ForcedDownload);
  }
};

// atof(text) * 100.01, truncated toward zero: "1.23" -> 123, "0.99" -> 99.
// The factor 100.01 keeps values such as 2.05 (2.0499...) from truncating
// one too low. Read in the "C" locale; no number gives 0; values beyond the
// 32-bit range are clamped.
std::int32_t NumericVersion(std::string_view text);

// Stores a reply text in an identity field as the fixed NUL-terminated field
// did: up to the first NUL, at most `width` characters.
void SetCut(std::string& field, std::string_view value, std::size_t width);

// What the matching and the decision show and ask; the form implements it.
class IIdentityDialogs {
 public:
  virtual ~IIdentityDialogs() = default;
  virtual int Language() const = 0;  // 0 German, 1 English
  // A modal box; the text passes the placeholder substitution first.
  virtual MsgResult Box(std::string_view text, std::string_view caption, MsgIcon icon,
                        MsgButtons buttons) = 0;
  // A line in the output memo, after the placeholder substitution.
  virtual void ShowText(std::string_view text) = 0;
  // A line of the debug log (shown only in debug mode), as it is.
  virtual void LogLine(std::string_view text) = 0;
  // The four identity fields of the window.
  virtual void ShowIdentity(std::string_view name, std::string_view serial, std::string_view pcb,
                            std::string_view software) = 0;
};

struct MatchOutcome {
  int Block = -1;           // the matched device block (also when Proceed is false), -1 none
  bool Proceed = false;     // false: wrong device or no sensor answered No
  int StartMode = 0;        // start mode after the sensor handling (3 becomes 2)
  bool LabPath = false;     // start mode 3 turned into 2
  std::string BootCommand;  // set for the sensor start modes, else empty
  bool SecondaryAtMarkFromMain =
      false;  // sensor modes: the secondary file's "@" mark = the main file's
};

// Matches the meter to a block (steps 1-5 and 7-9 of the matching):
// `firmwareFiles` are the names found at start-up in `folder`; `startMode`
// the working start mode. Shows the wrong-device box and text or asks the
// no-sensor question through `dialogs`; fills DeviceName; shows the identity.
// A block's main file name is ProgFile2's first entry (before the first ","),
// without a trailing "@". With a match, DeviceName is the block's name; a
// sensor start mode answered "go on without sensor" matches the first block.
// A block with an empty DeviceNr never matches by number; an empty
// BootLoadKenn accepts any boot-loader banner. A main file missing from
// `firmwareFiles` that is in `folder` but cannot be read (not a regular
// file) still matches: the version reader tells why it cannot be read.
MatchOutcome MatchDevice(MeterIdentity& identity, const std::vector<DeviceBlock>& devices,
                         const std::vector<std::string>& firmwareFiles,
                         const std::filesystem::path& folder, int startMode,
                         IIdentityDialogs& dialogs);

// The version decision; true when the download shall go ahead. Versions
// compare by their numbers ("1.9" is newer than "1.10"); the log line of the
// decision names the texts and numbers compared and the outcome.
bool DecideVersions(MeterIdentity& identity, IIdentityDialogs& dialogs);

// What reading a firmware file's version gave: the version ("0" when the
// file could not be read) and, when it could not, why.
struct FileVersionRead {
  std::string Version;
  FileCause Cause;
};

// The file's version could not be read: no file, no key in it, or a text
// without a number. A decision on it would take the file for the oldest.
bool FileVersionUnreadable(const FileVersionRead& read);

// Reads the version that a firmware file carries (four modes by key and
// name). Stores it in FileVersion1/Num1 or FileVersion2/Num2 as the rules
// say and returns it; a file that cannot be read gives "0" with its cause
// and stores nothing. The file is folder / fileName; a "\" in fileName
// separates folders. Mode 3 (an "exe"/"dll" name with an "S1094000" key)
// opens nothing and stores an empty version in FileVersion2 (the version of
// that file is unknown, so no older value may stand for it). The version is
// cut to kFileVersion characters; an empty key finds nothing. Nothing waits
// on a FIFO nor reads a device put in a file's place.
FileVersionRead ReadFileVersion(MeterIdentity& identity, std::string_view key,
                                const std::string& fileName,
                                const std::filesystem::path& folder);
}  // namespace mu
