// The files the meter takes in over its command channel: "A.12000#<name>"
// opens one, each block "A.12010#" + length byte + data appends to it,
// "A.12030" closes it. The program names its files in lower case, with any
// folder prefix of its file list ("files/lib.dll").
//
// Pure: the server writes the files under --files-out. Single-threaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace metersim {

struct ReceivedFile {
  std::string Name;  // as received
  std::string Data;
  bool Complete =
      false;  // closed with A.12030 (false: still open, or replaced by the next opening)
  // The modification time the file system's transfer announced (DOS
  // date-time, local time); the file under --files-out gets it.
  std::optional<std::uint32_t> DosTime = std::nullopt;
  bool operator==(const ReceivedFile&) const = default;
};

class FileReceiver {
 public:
  // Opens `name`. A file still open is closed as incomplete and returned.
  std::optional<ReceivedFile> Open(std::string name);
  bool IsOpen() const { return open_.has_value(); }
  // Both need an open file.
  void Append(std::string_view data) { open_->Data.append(data); }
  const ReceivedFile& Current() const { return *open_; }
  // Closes the open file as complete and returns it.
  ReceivedFile Close();

  // Every file closed so far in the order received, then the open one.
  std::vector<ReceivedFile> All() const;

 private:
  std::vector<ReceivedFile> closed_;
  std::optional<ReceivedFile> open_;
};

// Where a received file goes, relative to the --files-out folder: the name as
// received, "/" making sub-folders. A name that could reach outside the
// folder (".." anywhere in it, or a leading "/" or "\") has its "/" and "\"
// replaced by "_"; control bytes (a NUL would cut the path short) become "_"
// in any name.
std::string OutputPathOf(std::string_view name);

}  // namespace metersim
