// What metersim leaves behind when asked: the files the meter received
// (--files-out DIR) and, with the boot loaders, its flash (--flash-out FILE).
//
// File I/O only; what to write comes from the session.
#pragma once

#include <optional>
#include <string>

#include "FileReceiver.h"
#include "Memory.h"

namespace metersim {

// Writes `file` under `dir` at OutputPathOf(its name), making the folders
// on the way, with its announced modification time when it has one. Returns
// the path written, or empty with `error` set.
std::string WriteReceivedFile(const std::string& dir, const ReceivedFile& file, std::string& error);

// Writes the programmed flash of `memory` to `path` as TI-TXT (through a
// temporary file, so that a reader never sees half of it). Returns the
// number of bytes, or nullopt with `error` set.
std::optional<std::size_t> WriteFlashImage(const std::string& path, const Memory& memory,
                                           std::string& error);

}  // namespace metersim
