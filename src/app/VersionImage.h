// The folder's firmware image of the version a meter reports: the vector
// table that meter most likely holds when its firmware names fewer vectors
// than it has (the boot loader's password).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "loaders/PasswordPlan.h"

namespace mu {

struct VersionImage {
  std::string File;
  VectorTable Table{};
};

// Looks through the folder's regular files named like `mainFile` (the same
// extension), in name order, for the first whose version (read with `key` as
// the main file's) is `version`. None for version 0 and for unreadable or
// too large files.
std::optional<VersionImage> FindVersionImage(const std::filesystem::path& folder,
                                             const std::string& mainFile, std::string_view key,
                                             std::int32_t version, std::uint8_t fill);

}  // namespace mu
