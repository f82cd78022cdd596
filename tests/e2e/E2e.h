// Helpers shared by the end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mu::test {

inline std::string MeterUpdate() { return std::string(MU_BIN_DIR) + "/meterupdate"; }
inline std::string MeterSim() { return std::string(MU_BIN_DIR) + "/metersim"; }
inline std::filesystem::path Fixture(const std::string& name) {
  return std::filesystem::path(MU_FIXTURES) / "e2e" / name;
}

// A fresh folder for one test, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Copies a fixture folder into `to`.
void CopyFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// A whole file's bytes, and writing them (folders created).
std::string ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::string& bytes);

// Replaces every `from` in a file, byte for byte (the .ini files are CP1252);
// `from` must occur.
void Edit(const std::filesystem::path& path, const std::string& from, const std::string& to);
// Number of times `needle` occurs in `text`.
int Count(const std::string& text, const std::string& needle);
// The last `size` bytes of `text` (a log's end, for a failure's message).
std::string Tail(const std::string& text, std::size_t size = 1500);

// The `end` lines of meterupdate's --log file ("2025-03-14 09:12:05.002 end
// aborted (status 2)" gives "aborted (status 2)"): one per run's end.
std::vector<std::string> EndLines(const std::filesystem::path& runLog);

}  // namespace mu::test
