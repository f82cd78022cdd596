#include "Outputs.h"

#include <filesystem>
#include <fstream>

namespace metersim {

std::string WriteReceivedFile(const std::string& dir, const ReceivedFile& file, std::string& error) {
  namespace fs = std::filesystem;
  const fs::path path = fs::path(dir) / OutputPathOf(file.Name);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.Data.data(), static_cast<std::streamsize>(file.Data.size()));
  out.close();
  if (ec || !out) {
    error = "cannot write " + path.string() + (ec ? ": " + ec.message() : std::string());
    return {};
  }
  return path.string();
}

std::optional<std::size_t> WriteFlashImage(const std::string& path, const Memory& memory, std::string& error) {
  const std::vector<ImageBlock> blocks = memory.ProgrammedFlash();
  std::size_t bytes = 0;
  for (const auto& b : blocks) bytes += b.Bytes.size();
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << FormatTiTxt(blocks);
    out.close();
    if (!out) {
      error = "cannot write " + temporary;
      return std::nullopt;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    error = "cannot write " + path + ": " + ec.message();
    return std::nullopt;
  }
  return bytes;
}

}  // namespace metersim
