/*
 * Turns a refusal of the TI-TXT reader, or a firmware file that cannot be read, into error text in
 * the chosen language, and opens and reads such files without blocking. Each error or cause value
 * is looked up in a row table of language pairs, and FillLoaderText or WithValue fills in the
 * placeholders. OpenRegular checks the file's kind with stat, opens it non-blocking and checks the
 * kind again with fstat on the descriptor. Any errno goes through CauseOfErrno. FileReadCause and
 * ReadFilePart both go through OpenRegular, so a file that passes the first is opened by the
 * second the same way.
 */
#include "loaders/ImageErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/TextPair.h"

namespace mu {

namespace {

// %s the file name, %zu the line (or the block capacity), %X the address.
struct ImageText {
  TiTxtError error;
  TextPair text;
};

// Rows are searched one by one for the error, and an error with no row falls back to its enum
// name. Literals are split after a \x escape wherever the next letter is a hex digit, because an
// escape takes every hex digit that follows it. Patterns without %zu or %X just ignore the number
// or address they are given.
constexpr ImageText kImageTexts[] = {
    {TiTxtError::None,
     {"Firmwaredatei %s enth\xE4lt keine Daten!", "The firmware file %s holds no data!"}},
    {TiTxtError::TooManyBlocks,
     {"Firmwaredatei %s ist zu gro\xDF f\xFCr den Bootloader (h\xF6"
      "chstens %zu Bl\xF6"
      "cke)!",
      "The firmware file %s is too large for the boot loader (at most %zu blocks)!"}},
    {TiTxtError::AddressOutOfRange,
     {"Firmwaredatei %s, Zeile %zu: Adresse 0x%X liegt au\xDF"
      "erhalb des Adressbereichs des "
      "Bootloaders!",
      "Firmware file %s, line %zu: address 0x%X lies beyond the boot loader's address range!"}},
    {TiTxtError::LowAfterHigh,
     {"Firmwaredatei %s, Zeile %zu: Abschnitt bei 0x%X unter 64 KB folgt auf Speicher \xFC"
      "ber "
      "64 KB!",
      "Firmware file %s, line %zu: the section at 0x%X below 64 KB follows memory above 64 KB!"}},
    {TiTxtError::NoVectorBlock,
     {"Firmwaredatei %s: Speicher \xFC"
      "ber 64 KB, aber keine Interrupt-Vektoren!",
      "Firmware file %s: memory above 64 KB but no interrupt vectors!"}},
    {TiTxtError::BadToken,
     {"Firmwaredatei %s, Zeile %zu: ung\xFCltige Daten (erwartet: Bytes aus zwei "
      "Hexadezimalziffern)!",
      "Firmware file %s, line %zu: invalid data (expected bytes of two hexadecimal digits)!"}},
    {TiTxtError::BadAddress,
     {"Firmwaredatei %s, Zeile %zu: ung\xFCltige Adresszeile (erwartet: @ und 4 bis 6 "
      "Hexadezimalziffern)!",
      "Firmware file %s, line %zu: invalid address line (expected @ and 4 to 6 hexadecimal "
      "digits)!"}},
    {TiTxtError::DataBeforeAddress,
     {"Firmwaredatei %s, Zeile %zu: Daten vor der ersten Adresszeile!",
      "Firmware file %s, line %zu: data before the first address line!"}},
    {TiTxtError::NoEnd,
     {"Firmwaredatei %s ist unvollst\xE4ndig (das abschlie\xDF"
      "ende \"q\" fehlt)!",
      "The firmware file %s is incomplete (the closing \"q\" is missing)!"}},
    {TiTxtError::Overlap,
     {"Firmwaredatei %s, Zeile %zu: Adresse 0x%X wird zweimal beschrieben (Abschnitte "
      "\xFC"
      "berlappen)!",
      "Firmware file %s, line %zu: address 0x%X is written twice (sections overlap)!"}},
    {TiTxtError::NoResetVector,
     {"Firmwaredatei %s enth\xE4lt keinen Reset-Vektor (0xFFFE)!",
      "The firmware file %s holds no reset vector (0xFFFE)!"}},
    {TiTxtError::OddAddress,
     {"Firmwaredatei %s, Zeile %zu: Abschnitt bei der ungeraden Adresse 0x%X grenzt an Daten "
      "eines anderen Abschnitts!",
      "Firmware file %s, line %zu: the section at the odd address 0x%X adjoins data of another "
      "section!"}},
};

}  // namespace

std::string FillLoaderText(std::string_view pattern, std::string_view name, std::size_t number,
                           std::uint32_t address) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Near the end, substr returns a shorter view, so the comparison fails rather than reading
    // past the pattern.
    if (pattern.substr(i, 2) == "%s") {
      out += name;
      // Together with the loop's own increment, this skips both characters of the placeholder.
      ++i;
    } else if (pattern.substr(i, 3) == "%zu") {
      out += std::to_string(number);
      // Together with the loop's increment, this skips all three characters of "%zu".
      i += 2;
    } else if (pattern.substr(i, 2) == "%X") {
      // Holds the up to 8 hex digits of a 32-bit address plus the NUL. The digits are uppercase
      // with no leading zeros.
      char hex[12];
      std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(address));
      out += hex;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string ImageFailureText(std::string_view fileName, const TiTxtResult& result, int capacity,
                             int language) {
  // Any language other than 1 picks the German text at index 0.
  const std::size_t l = language == 1 ? 1 : 0;
  // For TooManyBlocks the %zu slot shows the block capacity, not a line. For example, capacity 64
  // reads "at most 64 blocks".
  const std::size_t number = result.Error == TiTxtError::TooManyBlocks
                                 ? static_cast<std::size_t>(capacity)
                                 : result.ErrorLine;
  for (const ImageText& row : kImageTexts)
    if (row.error == result.Error)
      return FillLoaderText(row.text[l], fileName, number, result.ErrorAddress);
  return std::string(to_string(result.Error));  // a new error without its text
}

// ---- a firmware file that cannot be read ----------------------------------------------

namespace {

// %s the file name; the cause's text follows.
constexpr TextPair kCannotRead = {"Firmwaredatei %s kann nicht gelesen werden: ",
                                  "Cannot read the firmware file %s: "};

struct CauseText {
  FileProblem problem;
  TextPair text;
};

// The Failed row ends open; FileCauseText appends the system's message and errno after it. None
// has no row, so an Ok cause adds nothing after the leading text.
constexpr CauseText kCauseTexts[] = {
    {FileProblem::Missing, {"sie ist nicht vorhanden!", "it does not exist!"}},
    {FileProblem::NoPermission,
     {"keine Berechtigung zum Lesen! Bitte die Rechte der Datei pr\xFC"
      "fen.",
      "no permission to read it! Please check the file's permissions."}},
    {FileProblem::Directory,
     {"sie ist keine Datei, sondern ein Ordner!", "it is not a file but a folder!"}},
    {FileProblem::Pipe,
     {"sie ist keine gew\xF6hnliche Datei, sondern eine FIFO (benannte Pipe)!",
      "it is not a regular file but a FIFO (named pipe)!"}},
    {FileProblem::Device,
     {"sie ist keine gew\xF6hnliche Datei, sondern ein Ger\xE4t!",
      "it is not a regular file but a device!"}},
    {FileProblem::OtherKind,
     {"sie ist keine gew\xF6hnliche Datei!", "it is not a regular file!"}},
    {FileProblem::Failed, {"Fehler des Systems: ", "error of the system: "}},
};

// A descriptor closed with its owner.
class FileHandle {
 public:
  // Owns one descriptor, with -1 meaning none. Moving leaves the source at -1; move-assignment
  // swaps, so the target's old descriptor is closed when the source is destroyed.
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Errno stays 0 here because the file's kind decided the cause, not a failed call. A regular file
// gives an Ok cause.
FileCause CauseOfKind(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return {FileProblem::Directory};
  if (S_ISFIFO(mode)) return {FileProblem::Pipe};
  if (S_ISCHR(mode) || S_ISBLK(mode)) return {FileProblem::Device};
  return {FileProblem::OtherKind};
}

struct OpenedFile {
  FileHandle File;
  off_t Size = 0;
  FileCause Cause;
};

// Opens `path` for reading when it is a regular file. The kind is looked at
// before the open (a FIFO would block it, a device's open may act on the
// device), and again on the open descriptor, in case the file was replaced
// in between; the open itself does not block.
OpenedFile OpenRegular(const std::filesystem::path& path) {
  OpenedFile out;
  struct stat before {};
  // stat follows links, so a link that leads to a regular file passes. A dangling link gives
  // ENOENT, which is reported as Missing.
  if (::stat(path.c_str(), &before) != 0) {
    out.Cause = CauseOfErrno(errno);
    return out;
  }
  if (out.Cause = CauseOfKind(before.st_mode); !out.Cause.Ok()) return out;
  // O_NONBLOCK keeps the open from waiting if a FIFO was put in place after the stat. O_NOCTTY
  // keeps a terminal from becoming the controlling terminal. O_CLOEXEC keeps the descriptor out of
  // child processes.
  FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat now {};
  // If open failed, fstat is never called, so errno still comes from open. On every early return,
  // FileHandle closes whatever was opened.
  if (file.Get() < 0 || ::fstat(file.Get(), &now) != 0) {
    out.Cause = CauseOfErrno(errno);
    return out;
  }
  if (out.Cause = CauseOfKind(now.st_mode); !out.Cause.Ok()) return out;
  out.File = std::move(file);
  // The size comes from fstat on the open descriptor, so it belongs to the same file that is read
  // afterwards.
  out.Size = now.st_size;
  return out;
}

}  // namespace

// 0 maps to an Ok cause. Every other value keeps its errno, so FileCauseText can name the system's
// error for Failed.
FileCause CauseOfErrno(int error) {
  switch (error) {
    case 0:
      return {};
    case ENOENT:
    case ENOTDIR:  // a part of the path is a file
      return {FileProblem::Missing, error};
    case EACCES:
    case EPERM:
      return {FileProblem::NoPermission, error};
    case EISDIR:
      return {FileProblem::Directory, error};
    case ENXIO:
    case ENODEV:
      return {FileProblem::Device, error};
    default:
      return {FileProblem::Failed, error};
  }
}

// The descriptor that OpenRegular opened is closed as soon as the temporary result is destroyed.
FileCause FileReadCause(const std::filesystem::path& path) { return OpenRegular(path).Cause; }

FilePart ReadFilePart(const std::filesystem::path& path, std::size_t count, bool fromEnd) {
  FilePart part;
  OpenedFile opened = OpenRegular(path);
  part.Cause = opened.Cause;
  if (!part.Cause.Ok()) return part;
  part.Size = static_cast<std::uintmax_t>(opened.Size);
  // n is count capped at the size fstat reported, so the offset for reading from the end is never
  // negative. Example: size 1000, count 256 and fromEnd read offsets 744 to 999.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(count, part.Size));
  off_t offset = fromEnd ? static_cast<off_t>(part.Size - n) : 0;
  part.Bytes.resize(n);
  std::size_t got = 0;
  while (got < n) {
    // pread reads at an explicit offset and leaves the descriptor's position alone, so the offset
    // is advanced by hand.
    const ssize_t r = ::pread(opened.File.Get(), part.Bytes.data() + got, n - got, offset);
    // A read interrupted by a signal is simply retried at the same offset.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      part.Cause = CauseOfErrno(errno);
      // On a read error the bytes are dropped, but Size still tells the file's length.
      part.Bytes.clear();
      return part;
    }
    if (r == 0) break;  // the file got shorter since its size was taken
    got += static_cast<std::size_t>(r);
    offset += r;
  }
  // A file that got shorter leaves fewer bytes with an Ok cause; Bytes.size() shows how many were
  // read.
  part.Bytes.resize(got);
  return part;
}

// Each row whose problem matches is appended. For Failed the system's message and the number
// follow, so errno 5 ends the text with " (errno 5)!". An Ok cause gives only the leading text.
std::string FileCauseText(std::string_view fileName, const FileCause& cause, int language) {
  const std::size_t l = language == 1 ? 1 : 0;
  std::string text = WithValue(kCannotRead[l], fileName);
  for (const CauseText& row : kCauseTexts)
    if (row.problem == cause.Problem) text += row.text[l];
  if (cause.Problem == FileProblem::Failed)
    text += std::generic_category().message(cause.Errno) + " (errno " +
            std::to_string(cause.Errno) + ")!";
  return text;
}

}  // namespace mu
