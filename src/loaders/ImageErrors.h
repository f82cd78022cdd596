// The reason shown in the error box when a boot-loader driver refuses a
// firmware image (TI-TXT): the file, the line and what is wrong, in the
// program's two languages. Windows-1252, like every text of the program.
// Also why a firmware file cannot be read at all, for the loaders and for
// the version reader above them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "loaders/TiTxt.h"

namespace mu {

// `result` as the reader returned it (TiTxtError::None: the file holds no
// data); `capacity` the size of the block list it was read into; `language`
// 0 German, 1 English.
std::string ImageFailureText(std::string_view fileName, const TiTxtResult& result, int capacity,
                             int language);

// Fills a loader text: "%s" the file name, "%zu" the number (decimal), "%X"
// the address (hexadecimal).
std::string FillLoaderText(std::string_view pattern, std::string_view name, std::size_t number = 0,
                           std::uint32_t address = 0);

// ---- a firmware file that cannot be read ----------------------------------------------

enum class FileProblem {
  None,          // a regular file that may be read
  Missing,       // no such file (or a link that leads nowhere)
  NoPermission,  // the file exists, reading it is not allowed
  Directory,     // not a regular file: a folder,
  Pipe,          // a FIFO (whose open would wait for a writer),
  Device,        // a device (/dev/zero never ends),
  OtherKind,     // a socket or the like
  Failed,        // any other error of the system (Errno tells which)
};

struct FileCause {
  FileProblem Problem = FileProblem::None;
  int Errno = 0;  // the system's error where one decided, else 0
  bool Ok() const { return Problem == FileProblem::None; }
  friend bool operator==(const FileCause&, const FileCause&) = default;
};

// The cause an errno of stat or open stands for.
FileCause CauseOfErrno(int error);

// Why `path` (links followed) cannot be read as a firmware file; Ok when it
// can. Looks at the kind of file before anything opens it: a FIFO, a
// device or a folder is never opened.
FileCause FileReadCause(const std::filesystem::path& path);

struct FilePart {
  std::string Bytes;         // what was read
  std::uintmax_t Size = 0;   // the whole file's size
  FileCause Cause;           // Ok when the bytes could be read
};

// Up to `count` bytes from the start (or, `fromEnd`, the end) of `path`,
// after FileReadCause passed: never blocks on a FIFO put in a file's place
// and never reads more than `count` bytes.
FilePart ReadFilePart(const std::filesystem::path& path, std::size_t count, bool fromEnd = false);

// "Firmware file NAME cannot be read: <cause>." in `language` (0 German,
// 1 English); `fileName` as the program folder names it.
std::string FileCauseText(std::string_view fileName, const FileCause& cause, int language);

}  // namespace mu
