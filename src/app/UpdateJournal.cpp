/*
 * Keeps a durable record, per meter, of an update that is under way, as a small ASCII file: a
 * header line, one "key = value" line per field and a last sha256 line over every byte before it.
 * WriteJournal builds the text with Body, writes it under a fixed temporary name, syncs it,
 * renames it over the journal and syncs the folder. ReadJournal reads a bounded amount and checks
 * it with Parse; a file that fails any check is renamed aside as damaged, not deleted. Writer and
 * reader must derive the same file name from serial or port through JournalFileName. ListJournals
 * reads every journal in the folder and RemoveJournal deletes one; failures come back as FileError
 * values (errno, path, step), and only a libsodium that cannot start throws.
 */
#include "app/UpdateJournal.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/LoaderKinds.h"
#include "core/Stringunit.h"

namespace mu {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// The first line is this header, one space and the version; Parse refuses any version other than
// kVersion.
constexpr std::string_view kHeader = "meterupdate-journal";
constexpr std::string_view kVersion = "1";
constexpr std::string_view kChecksumKey = "sha256";
// Every journal's name is kPrefix, a name part and kSuffix; ListJournals selects files by both
// ends, so the ".tmp" and ".damaged" files never match.
constexpr std::string_view kSuffix = ".journal";
constexpr std::string_view kPrefix = "update-";
constexpr std::string_view kTempSuffix = ".tmp";
// A journal is a few hundred bytes; anything far larger is not one, and the
// reader must not be made to swallow an arbitrary file.
constexpr std::size_t kMaxJournalSize = 64 * 1024;
// At most this many characters of the serial or port go into the name; a longer source is cut, and
// because the cut part then differs from its source, JournalFileName appends a hash.
constexpr std::size_t kMaxNamePart = 64;

// sodium_init must run before any other call; a function-local static is
// initialised exactly once even when threads race to it.
void EnsureSodium() {
  // Computed once; when initialisation failed, every later call throws as well, not only the
  // first.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium cannot be initialised");
}

// ---- file descriptors --------------------------------------------------------------------

class Fd {
 public:
  // Owns one descriptor, -1 meaning none; a move leaves the source at -1, so each descriptor is
  // closed exactly once.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Closes now; the error of close matters for a file just written (NFS
  // reports a failed write there).
  int Close() {
    // fd_ becomes -1 first, so the destructor does not close it a second time; the result is 0 or
    // the errno of close.
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The `return {}` paths rely on a value-initialised FileError meaning success (Ok()).
FileError Fail(int error, const fs::path& path, std::string_view step) {
  return FileError{error, path, step};
}

// The folder a path lies in ("." for a bare name).
fs::path FolderOf(const fs::path& path) {
  // For "update-x.journal" this gives ".", so SyncFolder opens the current directory.
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// fsync of a folder makes a rename or an unlink in it durable. Some file
// systems cannot sync a folder at all (EINVAL); there is nothing better to do.
FileError SyncFolder(const fs::path& folder) {
  // O_DIRECTORY makes the open fail when the path is not a folder.
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return Fail(errno, folder, "open folder");
  if (::fsync(fd.Get()) != 0 && errno != EINVAL) return Fail(errno, folder, "sync folder");
  return {};
}

// Makes `folder` and its missing parents with mode 0700, as the base
// directory rules want for the state folder.
FileError MakeFolder(const fs::path& folder) {
  // A new folder's entry lives in its parent, so the parent is synced for the folder to survive a
  // crash.
  if (::mkdir(folder.c_str(), 0700) == 0) return SyncFolder(FolderOf(folder));
  int error = errno;
  // ENOENT means a parent is missing: the parents are made top-down by recursion, then this folder
  // again; comparing with parent_path stops at the root, whose parent is itself.
  if (error == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
    if (FileError parent = MakeFolder(folder.parent_path()); !parent.Ok()) return parent;
    if (::mkdir(folder.c_str(), 0700) == 0) return SyncFolder(FolderOf(folder));
    error = errno;
  }
  // An existing path counts as success only when stat (which follows links) finds a folder;
  // anything else is ENOTDIR.
  if (error == EEXIST) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    error = ENOTDIR;
  }
  return Fail(error, folder, "create folder");
}

// write may take fewer bytes than asked, so the loop sends the rest; EINTR is retried; the result
// is 0 or the errno.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// ---- the format's pieces -----------------------------------------------------------------

constexpr char kHexDigits[] = "0123456789abcdef";

// Two lowercase digits per byte, high nibble first: 0xA7 gives "a7".
template <std::size_t N>
std::string HexOf(const std::array<std::uint8_t, N>& bytes) {
  std::string out;
  out.reserve(2 * N);
  for (const std::uint8_t b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
  }
  return out;
}

// -1 for a character that is not a hexadecimal digit; both cases are read, only lowercase is
// written.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 64 digits for 32 bytes, or none; the vector-table and reported-vectors values are read
// through it too, so they have the same length.
std::optional<Sha256Digest> DigestOf(std::string_view hex) {
  Sha256Digest out{};
  if (hex.size() != 2 * out.size()) return std::nullopt;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

// '\' and '=' escaped, and every byte outside printable ASCII as \xHH: the
// file stays ASCII and one record per line whatever the value holds.
std::string Escape(std::string_view value) {
  // Example: "a=b" followed by a newline becomes "a\=b\x0a". Since a written value never holds a
  // bare '=', the first " = " on a line is always the separator Parse looks for.
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '=') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0x0F];
    }
  }
  return out;
}

// The inverse of Escape; none for anything Escape never writes.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A bare '=', a control byte or a byte above 0x7E cannot come from Escape, so the value is
    // refused.
    if (c == '=' || c < 0x20 || c >= 0x7F) return std::nullopt;
    if (c != '\\') {
      out += text[i];
      continue;
    }
    // A backslash as the last character has nothing to escape and is refused.
    if (i + 1 >= text.size()) return std::nullopt;
    const char next = text[++i];
    if (next == '\\' || next == '=') {
      out += next;
    } else if (next == 'x' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // Both digits were checked above; uppercase digits after \x are accepted, though Escape
      // writes lowercase.
      out += static_cast<char>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2]));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The names these tables hold are what the file stores; renaming an entry turns older journals
// into "bad stage" or "bad family".
constexpr std::pair<JournalStage, std::string_view> kStages[] = {
    {JournalStage::Begun, "begun"},
    {JournalStage::Erasing, "erasing"},
    {JournalStage::Erased, "erased"},
    {JournalStage::Written, "written"},
    {JournalStage::Verified, "verified"}};
constexpr std::pair<LoaderFamily, std::string_view> kFamilies[] = {
    {LoaderFamily::Classic, "classic"},
    {LoaderFamily::F5xx, "f5xx"},
    {LoaderFamily::BasicLoader, "basic-loader"},
    {LoaderFamily::FileSystem, "file-system"}};

template <typename E, std::size_t N>
std::string_view NameOf(const std::pair<E, std::string_view> (&table)[N], E value) {
  for (const auto& [v, name] : table)
    if (v == value) return name;
  // A value missing from the table is written as "?", which ValueOf does not accept, so that
  // journal would read back as damaged.
  return "?";
}
template <typename E, std::size_t N>
std::optional<E> ValueOf(const std::pair<E, std::string_view> (&table)[N], std::string_view name) {
  for (const auto& [v, n] : table)
    if (n == name) return v;
  return std::nullopt;
}

// UTC, whole seconds: 2025-03-14T09:12:03Z.
std::string TimeText(Clock::time_point t) {
  using namespace std::chrono;
  // floor rounds toward the past, so the day is right for any time point and secs - day lies in
  // [0, 86400).
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return out;
}

template <typename T>
std::optional<T> Number(std::string_view text, int base = 10) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Only the exact 20-character layout TimeText writes is accepted; ymd.ok() refuses dates such as
// February 30, and a seconds field of 60 is refused.
std::optional<Clock::time_point> ParseTime(std::string_view text) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  const auto y = Number<unsigned>(text.substr(0, 4));
  const auto mo = Number<unsigned>(text.substr(5, 2)), d = Number<unsigned>(text.substr(8, 2));
  const auto h = Number<unsigned>(text.substr(11, 2)), mi = Number<unsigned>(text.substr(14, 2)),
             s = Number<unsigned>(text.substr(17, 2));
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const year_month_day ymd{year{static_cast<int>(*y)}, month{*mo}, day{*d}};
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*s};
}

// Always "0x" and eight uppercase digits: 0x1000 gives "0x00001000"; Parse insists on exactly 10
// characters.
std::string AddressText(std::uint32_t address) {
  char out[16];
  std::snprintf(out, sizeof out, "0x%08X", static_cast<unsigned>(address));
  return out;
}

// The file's text up to its checksum line.
std::string Body(const UpdateJournal& j) {
  std::string out;
  out.append(kHeader).append(" ").append(kVersion).append("\n");
  const auto line = [&out](std::string_view key, std::string_view value) {
    out.append(key).append(" = ").append(Escape(value)).append("\n");
  };
  line("written", TimeText(j.WrittenAt));
  line("stage", NameOf(kStages, j.Stage));
  line("address", AddressText(j.Address));
  line("device-name", j.DeviceName);
  line("device-number", j.DeviceNumber);
  line("serial", j.SerialNumber);
  line("pcb", j.PcbNumber);
  line("software-before", j.SoftwareVersion);
  line("port", j.PortPath);
  line("block-device-nr", j.BlockDeviceNr);
  line("block-name", j.BlockName);
  line("firmware", j.FirmwareFile.native());
  line("firmware-sha256", ToHex(j.FirmwareSha256));
  line("program-folder", j.ProgramFolder.native());
  line("loader-kind", std::to_string(j.LoaderKind));
  line("baud", std::to_string(j.Baud));
  line("command-baud", std::to_string(j.CommandBaud));
  line("family", NameOf(kFamilies, j.Family));
  line("vector-table", j.VectorTable ? ToHex(*j.VectorTable) : std::string());
  line("reported-vectors", j.ReportedVectors ? ToHex(*j.ReportedVectors) : std::string());
  line("reported-count", std::to_string(j.ReportedCount));
  return out;
}

// Every key Parse accepts; any other key makes the file damaged, so a key Body starts to write
// must be added here, and to kOptionalKeys when older files lack it.
constexpr std::string_view kKeys[] = {
    "written",    "stage",    "address",         "device-name",    "device-number",
    "serial",     "pcb",      "software-before", "port",           "block-device-nr",
    "block-name", "firmware", "firmware-sha256", "program-folder", "loader-kind",
    "baud",       "family",   "vector-table", "command-baud", "reported-vectors",
    "reported-count"};
// Keys that journals of earlier versions of the program did not write.
constexpr std::string_view kOptionalKeys[] = {"command-baud", "reported-vectors",
                                              "reported-count"};

// Either a journal, or the reason the text is damaged.
struct Parsed {
  std::optional<UpdateJournal> Journal;
  std::string Reason;
};

Parsed Damaged(std::string reason) { return {std::nullopt, std::move(reason)}; }

// Shown in a reason: a piece of the damaged file, escaped and cut.
std::string Shown(std::string_view text) { return Escape(text.substr(0, 40)); }

// Checks in order: header, version, final newline, checksum line, checksum, line syntax, known and
// unique keys, required keys, then each value; the first failure is the reason.
Parsed Parse(std::string_view text) {
  const auto firstEnd = text.find('\n');
  const std::string_view header = text.substr(0, firstEnd);
  // With no newline at all firstEnd is npos and the header is the whole text.
  if (header.substr(0, kHeader.size() + 1) != std::string(kHeader) + " ")
    return Damaged("not a meterupdate journal");
  if (const auto version = header.substr(kHeader.size() + 1); version != kVersion)
    return Damaged("unknown format version '" + Shown(version) + "'");
  // A file cut during a write ends inside a line; the caller never passes empty text, as back()
  // requires.
  if (text.back() != '\n') return Damaged("truncated: the last line has no end");

  // The checksum line is the last; it covers every byte before it.
  const std::string_view withoutEnd = text.substr(0, text.size() - 1);
  // With only one line, rfind finds nothing and npos + 1 wraps to 0; the test lastStart <=
  // firstEnd below then reports the missing checksum line.
  const auto lastStart = withoutEnd.rfind('\n') + 1;
  const std::string_view body = text.substr(0, lastStart);
  const std::string_view last = withoutEnd.substr(lastStart);
  const std::string checksumPrefix = std::string(kChecksumKey) + " = ";
  if (lastStart <= firstEnd || last.substr(0, checksumPrefix.size()) != checksumPrefix)
    return Damaged("truncated: no checksum line at the end");
  const auto stored = DigestOf(last.substr(checksumPrefix.size()));
  if (!stored) return Damaged("the checksum line is not 64 hexadecimal digits");
  // The digest covers the header and every record line with their newlines, not the checksum line
  // itself.
  if (*stored != Sha256(body)) return Damaged("wrong checksum");

  // std::less<> lets the string_view keys below look up std::string keys without a copy.
  std::map<std::string, std::string, std::less<>> values;
  std::string_view rest = body.substr(firstEnd + 1);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Every body line ends in '\n' (the body ends where the checksum line starts), so end is never
    // npos here.
    rest.remove_prefix(end + 1);
    const auto eq = line.find(" = ");
    if (eq == std::string_view::npos) return Damaged("a line without ' = ': " + Shown(line));
    const std::string_view key = line.substr(0, eq);
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
      return Damaged("unknown key '" + Shown(key) + "'");
    auto value = Unescape(line.substr(eq + 3));
    if (!value) return Damaged("the value of " + std::string(key) + " is not escaped right");
    // A repeated key is damage, not an override of the earlier value.
    if (!values.emplace(key, std::move(*value)).second)
      return Damaged("the key " + std::string(key) + " twice");
  }
  // Every key outside kOptionalKeys must be present; an older journal that lacks only the optional
  // ones still reads.
  for (const std::string_view key : kKeys)
    if (!values.contains(key) &&
        std::find(std::begin(kOptionalKeys), std::end(kOptionalKeys), key) ==
            std::end(kOptionalKeys))
      return Damaged("no " + std::string(key));

  UpdateJournal j;
  // bad and at look up without checking, so they are used only for required keys or after
  // contains().
  const auto bad = [&values](std::string_view key) {
    return Damaged("bad " + std::string(key) + " '" + Shown(values.find(key)->second) + "'");
  };
  const auto at = [&values](std::string_view key) -> const std::string& {
    return values.find(key)->second;
  };
  const auto time = ParseTime(at("written"));
  if (!time) return bad("written");
  j.WrittenAt = *time;
  const auto stage = ValueOf(kStages, at("stage"));
  if (!stage) return bad("stage");
  j.Stage = *stage;
  const std::string& address = at("address");
  // from_chars does not take a "0x" prefix, so it is cut off and the eight remaining characters
  // read in base 16.
  const auto addressValue = address.size() == 10 && address.starts_with("0x")
                                ? Number<std::uint32_t>(std::string_view(address).substr(2), 16)
                                : std::nullopt;
  if (!addressValue) return bad("address");
  j.Address = *addressValue;
  j.DeviceName = at("device-name");
  j.DeviceNumber = at("device-number");
  j.SerialNumber = at("serial");
  j.PcbNumber = at("pcb");
  j.SoftwareVersion = at("software-before");
  j.PortPath = at("port");
  j.BlockDeviceNr = at("block-device-nr");
  j.BlockName = at("block-name");
  j.FirmwareFile = at("firmware");
  const auto firmwareDigest = DigestOf(at("firmware-sha256"));
  if (!firmwareDigest) return bad("firmware-sha256");
  j.FirmwareSha256 = *firmwareDigest;
  j.ProgramFolder = at("program-folder");
  const auto kind = Number<int>(at("loader-kind"));
  // Only numbers that IsLoaderKindNumber accepts; the check on baud below refuses negatives but
  // takes 0.
  if (!kind || !IsLoaderKindNumber(*kind)) return bad("loader-kind");
  j.LoaderKind = *kind;
  const auto baud = Number<int>(at("baud"));
  if (!baud || *baud < 0) return bad("baud");
  j.Baud = *baud;
  // When absent, CommandBaud keeps the value UpdateJournal gives it.
  if (values.contains("command-baud")) {
    const auto commandBaud = Number<int>(at("command-baud"));
    if (!commandBaud || *commandBaud < 0) return bad("command-baud");
    j.CommandBaud = *commandBaud;
  }
  const auto family = ValueOf(kFamilies, at("family"));
  if (!family) return bad("family");
  j.Family = *family;
  // An empty value means no table, matching what Body writes for an empty optional.
  if (!at("vector-table").empty()) {
    j.VectorTable = DigestOf(at("vector-table"));
    if (!j.VectorTable) return bad("vector-table");
  }
  if (values.contains("reported-vectors") && !at("reported-vectors").empty()) {
    j.ReportedVectors = DigestOf(at("reported-vectors"));
    if (!j.ReportedVectors) return bad("reported-vectors");
  }
  if (values.contains("reported-count")) {
    const auto count = Number<int>(at("reported-count"));
    // The count lies in 0..16 and is nonzero exactly when reported vectors are present:
    // "reported-count = 3" with an empty reported-vectors is bad.
    if (!count || *count < 0 || *count > 16 || (*count > 0) != j.ReportedVectors.has_value())
      return bad("reported-count");
    j.ReportedCount = *count;
  }
  return {std::move(j), {}};
}

// Renames a damaged journal to a name no other file has: an older damaged
// journal is evidence too and must not be overwritten.
FileError SetAside(const fs::path& file, fs::path& setAside) {
  FileError error;
  for (int n = 1; n <= 100; ++n) {
    fs::path target = file;
    target += n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
    int rc = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    // EINVAL or ENOSYS: the file system or kernel has no no-replace rename.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // The file system cannot refuse to replace: look first (racy, but the
      // folder is the user's own).
      struct stat st {};
      // The name is taken: the next one is tried.
      if (::lstat(target.c_str(), &st) == 0) continue;
      rc = ::rename(file.c_str(), target.c_str());
    }
    if (rc == 0) {
      setAside = std::move(target);
      return SyncFolder(FolderOf(file));
    }
    // Any error but EEXIST ends at once; when all 100 names are taken the last EEXIST is returned
    // and the file stays where it is.
    if (errno != EEXIST) return Fail(errno, file, "set aside");
    error = Fail(EEXIST, target, "set aside");
  }
  return error;
}

// The state is Damaged even when setting aside failed; then SetAside stays empty and Error says
// why, which is how JournalDamagedText chooses its text.
JournalRead DamagedRead(const fs::path& file, std::string reason) {
  JournalRead read;
  read.State = JournalState::Damaged;
  read.Path = file;
  read.Reason = std::move(reason);
  read.Error = SetAside(file, read.SetAside);
  return read;
}

// Text of nothing but whitespace gives an empty view.
std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// ---- public ------------------------------------------------------------------------------

std::string FileError::Message() const { return std::system_category().message(Errno); }

// 64 lowercase digits, the form DigestOf reads back.
std::string ToHex(const Sha256Digest& digest) { return HexOf(digest); }

Sha256Digest Sha256(std::string_view bytes) {
  EnsureSodium();
  Sha256Digest out{};
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return out;
}

// Hashes in 64 KiB chunks, so a large firmware file is never held whole; only regular files are
// read.
FileDigest FileSha256(const fs::path& file) {
  EnsureSodium();
  FileDigest result;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) {
    result.Error = Fail(errno, file, "open");
    return result;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    result.Error = Fail(errno, file, "stat");
    return result;
  }
  // A folder is reported as EISDIR, a FIFO or device as EINVAL.
  if (!S_ISREG(st.st_mode)) {
    result.Error = Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, file, "open");
    return result;
  }
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> chunk(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd.Get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.Error = Fail(errno, file, "read");
      return result;
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, chunk.data(), static_cast<unsigned long long>(n));
  }
  crypto_hash_sha256_final(&state, result.Digest.data());
  return result;
}

// An absolute XDG_STATE_HOME gives $XDG_STATE_HOME/meterupdate, else a set HOME gives
// $HOME/.local/state/meterupdate; with neither the path is empty, which the form takes as "no
// journal".
fs::path JournalFolder(const std::function<const char*(const char*)>& env) {
  // The base directory rules ignore a relative XDG_STATE_HOME.
  if (const char* xdg = env("XDG_STATE_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg) / "meterupdate";
  if (const char* home = env("HOME"); home && *home)
    return fs::path(home) / ".local" / "state" / "meterupdate";
  return {};
}

// Serial " AB12 " trims to "AB12" and gives "update-AB12.journal". With no serial, port
// "/dev/ttyUSB0" shows as "ttyUSB0"; that differs from its source, so eight digits of the hash of
// "port:/dev/ttyUSB0" follow: "update-port-ttyUSB0-" plus hash plus ".journal".
std::string JournalFileName(std::string_view serial, std::string_view portPath) {
  serial = Trimmed(serial);
  std::string name(kPrefix);
  std::string_view source = serial, shown = serial;
  // The "serial:" and "port:" prefixes keep a serial that equals a port path from hashing alike.
  std::string hashed = "serial:";
  if (serial.empty()) {
    source = portPath;
    shown = portPath.starts_with("/dev/") ? portPath.substr(5) : portPath;
    hashed = "port:";
    name += "port-";
  }
  std::string part;
  for (const char c : shown.substr(0, kMaxNamePart)) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    part += safe ? c : '_';
  }
  // Serial and port both empty: part equals source, so no hash, and the name is
  // "update-port-unknown.journal".
  name += part.empty() ? std::string("unknown") : part;
  if (part != source) {
    // Two sources that sanitise alike must not share a file.
    hashed += source;
    name += "-" + ToHex(Sha256(hashed)).substr(0, 8);
  }
  return name.append(kSuffix);
}

fs::path JournalPath(const fs::path& folder, const UpdateJournal& journal) {
  return folder / JournalFileName(journal.SerialNumber, journal.PortPath);
}

// WrittenAt is floored to whole seconds, the precision TimeText keeps, so a journal read back
// compares equal to what was stamped.
FileError WriteJournal(const fs::path& folder, const UpdateJournal& journal,
                       Clock::time_point now) {
  if (FileError made = MakeFolder(folder); !made.Ok()) return made;
  UpdateJournal stamped = journal;
  stamped.WrittenAt = std::chrono::floor<std::chrono::seconds>(now);
  std::string text = Body(stamped);
  const std::string checksum = ToHex(Sha256(text));
  text.append(kChecksumKey).append(" = ").append(checksum).append("\n");

  const fs::path file = JournalPath(folder, journal);
  fs::path temp = file;
  temp += kTempSuffix;
  // The temporary file has a fixed name per journal: a stale one left by a
  // crash is truncated and reused here, and another program's update of
  // another meter is never disturbed.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return Fail(errno, file, "create");
  // Every failure after the create removes the temporary file and names the journal, not the
  // temporary file, in the error.
  const auto failed = [&temp, &file](int error, std::string_view step) {
    ::unlink(temp.c_str());
    return Fail(error, file, step);
  };
  if (const int error = WriteAll(fd.Get(), text)) return failed(error, "write");
  // The data is on disk before the rename, so the name never points at unsynced contents.
  if (::fsync(fd.Get()) != 0) return failed(errno, "sync");
  if (const int error = fd.Close()) return failed(error, "close");
  // rename replaces the old journal in one step: a reader finds the old record or the new one,
  // never a mix.
  if (::rename(temp.c_str(), file.c_str()) != 0) return failed(errno, "rename");
  // Syncing the folder makes the rename itself survive a power loss.
  return SyncFolder(folder);
}

// An absent file returns read untouched (its default state); a path that cannot be opened or
// examined is Failed, and only content problems set the file aside.
JournalRead ReadJournal(const fs::path& file) {
  JournalRead read;
  read.Path = file;
  // O_NOFOLLOW: a link is not what this program wrote; O_NONBLOCK: a FIFO
  // must not block the start.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.Valid()) {
    if (errno == ENOENT) return read;
    // ELOOP comes from O_NOFOLLOW: the path is a symbolic link; the rename aside moves the link,
    // not its target.
    if (errno == ELOOP) return DamagedRead(file, "a symbolic link");
    read.State = JournalState::Failed;
    read.Error = Fail(errno, file, "open");
    return read;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    read.State = JournalState::Failed;
    read.Error = Fail(errno, file, "stat");
    return read;
  }
  if (!S_ISREG(st.st_mode)) return DamagedRead(file, "not a regular file");

  // Read one byte beyond the limit, whatever fstat said: the file may grow.
  std::string text(kMaxJournalSize + 1, '\0');
  // The buffer holds kMaxJournalSize + 1 bytes, so filling it proves the file too large.
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t n = ::read(fd.Get(), text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read.State = JournalState::Failed;
      read.Error = Fail(errno, file, "read");
      return read;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  text.resize(size);
  // Assigning an empty Fd closes the descriptor now.
  fd = Fd();  // closed before a rename aside
  if (size > kMaxJournalSize)
    return DamagedRead(file, "larger than " + std::to_string(kMaxJournalSize) + " bytes");
  // An empty file would reach Parse's text.back(); it is refused here.
  if (text.empty()) return DamagedRead(file, "empty");

  Parsed parsed = Parse(text);
  if (!parsed.Journal) return DamagedRead(file, std::move(parsed.Reason));
  // A record under another meter's name (copied or renamed by hand) would
  // be found for the wrong meter.
  const std::string expected =
      JournalFileName(parsed.Journal->SerialNumber, parsed.Journal->PortPath);
  // The name is recomputed from the contents: a record for serial "AB12" in any file other than
  // "update-AB12.journal" is damaged.
  if (file.filename() != expected)
    return DamagedRead(file, "its name does not match its meter (" + expected + ")");
  read.State = JournalState::Valid;
  read.Journal = std::move(*parsed.Journal);
  return read;
}

// A missing folder gives an empty listing without error; journals are read in sorted path order,
// and damaged ones are included (already set aside by ReadJournal).
JournalListing ListJournals(const fs::path& folder) {
  JournalListing listing;
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory)
      listing.Error = Fail(ec.value(), folder, "list");
    return listing;
  }
  // increment(ec) records an error instead of throwing; it is reported after the loop and the
  // files already found are still read.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The name must be longer than prefix and suffix together, so "update-.journal" is skipped.
    if (name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
        name.ends_with(kSuffix))
      files.push_back(it->path());
  }
  if (ec) listing.Error = Fail(ec.value(), folder, "list");
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    JournalRead read = ReadJournal(file);
    // Missing: removed by another run between the listing and the read.
    if (read.State != JournalState::Missing) listing.Journals.push_back(std::move(read));
  }
  return listing;
}

// A journal already gone is no error; its temporary file goes too, and the folder is synced so the
// removal is durable.
FileError RemoveJournal(const fs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return Fail(errno, file, "remove");
  fs::path temp = file;
  temp += kTempSuffix;
  ::unlink(temp.c_str());  // a leftover of a crash; its absence is the usual case
  return SyncFolder(FolderOf(file));
}

// The journal's path and then the system's message for its errno go into the text through
// WithValue in turn, both converted with Utf8ToCp1252.
std::string JournalErrorText(std::string_view text, const FileError& error) {
  return WithValue(WithValue(text, Utf8ToCp1252(error.Path.string())),
                   Utf8ToCp1252(error.Message()));
}

// Language 1 picks the second text of each pair, any other the first; once set aside the last
// value is the new name, otherwise the error that kept the file in place.
std::string JournalDamagedText(int language, const JournalRead& read) {
  const auto index = static_cast<std::size_t>(language == 1);
  const std::string filled =
      WithValue(read.SetAside.empty() ? kJournalDamagedNotMoved[index] : kJournalDamaged[index],
                Utf8ToCp1252(read.Path.string()));
  return WithValue(
      WithValue(filled, Utf8ToCp1252(read.Reason)),
      Utf8ToCp1252(read.SetAside.empty() ? read.Error.Message() : read.SetAside.string()));
}

}  // namespace mu
