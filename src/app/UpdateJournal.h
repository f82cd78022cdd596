// The update journal: a durable record of an update that has begun, so that
// the next start can finish it when the update was cut off inside the boot
// loader (cable pulled, program killed, PC restarted) and the meter was left
// with incomplete firmware.
//
// One file per update, in the user's state folder ($XDG_STATE_HOME/meterupdate,
// else ~/.local/state/meterupdate), named from the meter's serial number:
//
//   meterupdate-journal 1
//   written = 2025-03-14T09:12:03Z
//   stage = written
//   address = 0x0000C400
//   device-name = Multi Z47r
//   ...
//   vector-table = 5e884898...42d8
//   sha256 = 3b0c...e1f7
//
// The first line names the format and its version; the last holds the
// SHA-256 (hex) of every byte before it, so that a truncated or damaged file
// is recognised and never trusted. Values are escaped: '\' as "\\", '=' as
// "\=", every byte outside printable ASCII as "\xHH", so the file stays one
// record per line whatever a name or path holds.
//
// Writing is atomic and durable (temporary file, fsync, rename, fsync of the
// folder). Every failure is a value naming the path and the system's error.
//
// Threading: any thread; calls on the same journal file must not overlap.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/TextPair.h"

namespace mu {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The boot loader the update talks to.
enum class LoaderFamily { Classic, F5xx, BasicLoader, FileSystem };

// How far the update got. Until Erasing the meter's firmware is whole.
enum class JournalStage {
  Begun,     // nothing erased yet
  Erasing,   // the erase was sent; the meter may hold anything
  Erased,    // the erase is confirmed
  Written,   // every firmware byte below Address is written
  Verified,  // every firmware byte below Address is written and checked
};

struct UpdateJournal {
  // The meter as identified before the update (Windows-1252, as the meter sent it).
  std::string DeviceName, DeviceNumber, SerialNumber, PcbNumber, SoftwareVersion;
  std::string PortPath;  // e.g. /dev/ttyUSB0
  // The device block of ProgDevice.ini the meter matched.
  std::string BlockDeviceNr, BlockName;
  std::filesystem::path FirmwareFile;  // relative to ProgramFolder
  Sha256Digest FirmwareSha256{};       // of the firmware file as it was sent
  std::filesystem::path ProgramFolder;
  int LoaderKind = 0;  // LoaderKindNumber of the kind the configuration names
  int Baud = 0;        // the loader's rate; 0 when not known
  // The rate the meter's command protocol answered at before the update (a
  // file-system transfer that was cut sends the meter back there); 0 when
  // not known.
  int CommandBaud = 0;
  LoaderFamily Family = LoaderFamily::Classic;
  // The 32-byte vector table (the boot loader's password) learnt or chosen;
  // none for loaders without one or before it is known.
  std::optional<Sha256Digest> VectorTable;
  // The vector table the firmware reported before it restarted into its
  // loader (the loader's likely password while nothing is erased), and how
  // many of its vectors it named (1..16); none when it was not asked.
  std::optional<Sha256Digest> ReportedVectors;
  int ReportedCount = 0;
  JournalStage Stage = JournalStage::Begun;
  std::uint32_t Address = 0;  // for Written and Verified; 0 otherwise
  // When the journal was last written (whole seconds; WriteJournal sets it).
  std::chrono::system_clock::time_point WrittenAt{};

  friend bool operator==(const UpdateJournal&, const UpdateJournal&) = default;
};

// A failed file operation: the system's error and the path it concerned.
// Errno 0 is success.
struct FileError {
  int Errno = 0;
  std::filesystem::path Path;
  std::string_view Step;  // what was being done, for the run log ("rename", ...)
  bool Ok() const { return Errno == 0; }
  std::string Message() const;  // the system's text for Errno (English)
};

enum class JournalState {
  Valid,    // Journal holds the record
  Missing,  // there is no journal
  Damaged,  // not a journal of this format, or damaged: Reason says why; set aside
  Failed,   // it could not be read: Error says why
};

struct JournalRead {
  JournalState State = JournalState::Missing;
  std::filesystem::path Path;  // the journal file read
  UpdateJournal Journal;       // when Valid
  std::string Reason;          // when Damaged (English, for the run log)
  // When Damaged: the name it was set aside under; empty, with Error set,
  // when it could not be renamed.
  std::filesystem::path SetAside;
  FileError Error;
};

// The journals' folder: $XDG_STATE_HOME/meterupdate when XDG_STATE_HOME is
// an absolute path, else $HOME/.local/state/meterupdate; empty when neither
// is known. `env` looks up an environment variable (null when unset).
std::filesystem::path JournalFolder(const std::function<const char*(const char*)>& env);

// "update-<serial>.journal"; from the port's path when no serial is known.
// Characters other than letters, digits, '.', '_' and '-' become '_', and a
// name that was changed or cut gets a short hash of the original, so two
// different meters never share a file.
std::string JournalFileName(std::string_view serial, std::string_view portPath);
std::filesystem::path JournalPath(const std::filesystem::path& folder,
                                  const UpdateJournal& journal);

// Writes (or replaces) the journal's file in `folder`, made with mode 0700
// when missing, stamping WrittenAt with `now`. When it fails the old record,
// if any, is still there and intact.
FileError WriteJournal(
    const std::filesystem::path& folder, const UpdateJournal& journal,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Reads one journal file. A damaged one is renamed to "<name>.damaged"
// (a free "<name>.damaged-N" when that exists) and reported, never returned.
JournalRead ReadJournal(const std::filesystem::path& file);

struct JournalListing {
  std::vector<JournalRead> Journals;  // Valid, Damaged or Failed, by file name
  FileError Error;                    // set when the folder cannot be listed
};
// Every journal in `folder` ("update-*.journal"), each read as ReadJournal
// does; temporary and set-aside files are not looked at. A missing folder
// holds none.
JournalListing ListJournals(const std::filesystem::path& folder);

// Deletes the journal (after a verified update) and a temporary file of its
// name. Ok when there was none.
FileError RemoveJournal(const std::filesystem::path& file);

// The SHA-256 of `bytes`, and of a file read in bounded chunks.
Sha256Digest Sha256(std::string_view bytes);
struct FileDigest {
  Sha256Digest Digest{};
  FileError Error;
};
FileDigest FileSha256(const std::filesystem::path& file);

std::string ToHex(const Sha256Digest& digest);  // 64 lowercase digits

// ---- texts -------------------------------------------------------------------------------

// "%s" the journal's path, then the system's error text.
inline constexpr TextPair kJournalWriteFailed = {
    "Das Update-Protokoll %s kann nicht geschrieben werden (%s). Das Update wird nicht "
    "begonnen.",
    "The update journal %s cannot be written (%s). The update is not started."};
inline constexpr TextPair kJournalRemoveFailed = {
    "Das Update-Protokoll %s kann nicht gel\xF6scht werden (%s). L\xF6schen Sie es von Hand, "
    "sonst wird das Update beim n\xE4"
    "chsten Start erneut fortgesetzt.",
    "The update journal %s cannot be deleted (%s). Delete it by hand, or the next start "
    "continues the update again."};
inline constexpr TextPair kJournalReadFailed = {
    "Das Update-Protokoll %s kann nicht gelesen werden (%s).",
    "The update journal %s cannot be read (%s)."};
// "%s" the journal's path, the reason, the name it was set aside under.
inline constexpr TextPair kJournalDamaged = {
    "Das Update-Protokoll %s ist besch\xE4"
    "digt (%s) und wird nicht verwendet. Es wurde in %s "
    "umbenannt.",
    "The update journal %s is damaged (%s) and is not used. It was renamed to %s."};
// The same when it could not be renamed: "%s" path, reason, the system's error.
inline constexpr TextPair kJournalDamagedNotMoved = {
    "Das Update-Protokoll %s ist besch\xE4"
    "digt (%s) und wird nicht verwendet. Es kann nicht "
    "umbenannt werden (%s); verschieben Sie es von Hand.",
    "The update journal %s is damaged (%s) and is not used. It cannot be renamed (%s); move it "
    "aside by hand."};

// `text` (one of the pairs above, chosen by language) filled with the
// error's path and message; Windows-1252.
std::string JournalErrorText(std::string_view text, const FileError& error);
// kJournalDamaged (kJournalDamagedNotMoved) filled from a damaged read; Windows-1252.
std::string JournalDamagedText(int language, const JournalRead& read);

}  // namespace mu
