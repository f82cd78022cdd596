/*
 * Keeps the one file being received and the files already ended, and maps a received name to a
 * path under the output folder.
 */
#include "FileReceiver.h"

#include <algorithm>

namespace metersim {

std::optional<ReceivedFile> FileReceiver::Open(std::string name) {
  std::optional<ReceivedFile> dropped;
  if (open_) {
    // The copy is returned while the original moves to closed_, so a file replaced by a new
    // opening is both reported to the caller and kept in All(), still marked incomplete.
    dropped = *open_;
    closed_.push_back(std::move(*open_));
  }
  open_ = ReceivedFile{std::move(name), {}, false};
  return dropped;
}

ReceivedFile FileReceiver::Close() {
  ReceivedFile f = std::move(*open_);
  open_.reset();
  f.Complete = true;
  closed_.push_back(f);
  return f;
}

std::vector<ReceivedFile> FileReceiver::All() const {
  std::vector<ReceivedFile> all = closed_;
  if (open_) all.push_back(*open_);
  return all;
}

std::string OutputPathOf(std::string_view name) {
  std::string out(name);
  // The check looks at the whole name before the loop. So in "a/../b" every slash becomes "_",
  // giving "a_.._b", while "files/lib.dll" keeps its folder.
  const bool escapes = name.find("..") != std::string_view::npos ||
                       (!name.empty() && (name.front() == '/' || name.front() == '\\'));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    if (escapes && (c == '/' || c == '\\')) c = '_';
  }
  return out;
}

}  // namespace metersim
