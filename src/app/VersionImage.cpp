#include "app/VersionImage.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/Identity.h"
#include "loaders/TiTxt.h"

namespace mu {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMostFiles = 256;  // a folder is no archive

std::string LowerExtension(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

std::optional<VersionImage> FindVersionImage(const fs::path& folder, const std::string& mainFile,
                                             std::string_view key, std::int32_t version,
                                             std::uint8_t fill) {
  if (version <= 0 || key.empty()) return std::nullopt;
  std::string relative = mainFile;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const std::string wanted = LowerExtension(fs::path(relative));
  if (wanted.empty()) return std::nullopt;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && names.size() < kMostFiles;
       it.increment(ec)) {
    std::error_code typeError;
    // Regular files only: a FIFO would block the read, a device never end.
    if (!it->is_regular_file(typeError) || typeError) continue;
    if (LowerExtension(it->path()) != wanted) continue;
    const std::uintmax_t size = it->file_size(typeError);
    if (typeError || size > k54FileLimit) continue;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    MeterIdentity scratch;
    const FileVersionRead read = ReadFileVersion(scratch, key, name, folder);
    if (!read.Cause.Ok() || read.Version.empty() || NumericVersion(read.Version) != version)
      continue;
    std::ifstream in(folder / name, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) continue;
    if (auto table = ImageTextVectorTable(image, fill)) return VersionImage{name, *table};
  }
  return std::nullopt;
}

}  // namespace mu
