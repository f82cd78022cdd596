/*
 * Turns the results of a session into files on disk: a received file under the output folder with
 * its announced DOS time applied, and the programmed flash as a TI-TXT image. Both use the
 * error_code overloads of std::filesystem and report failure through `error` and an empty result
 * rather than by throwing.
 */
#include "Outputs.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace metersim {

namespace {

// A DOS date-time (local time, two-second steps) as a file time; nullopt
// for fields no calendar has.
std::optional<std::filesystem::file_time_type> FileTimeOf(std::uint32_t dos) {
  std::tm tm{};
  // DOS packs the years since 1980 in bits 25-31, the month in 21-24, the day in 16-20, the hour
  // in 11-15, the minute in 5-10 and halved seconds in 0-4. tm_year counts from 1900, hence +80,
  // and tm_mon counts from 0, hence -1.
  tm.tm_year = static_cast<int>(dos >> 25) + 80;
  tm.tm_mon = static_cast<int>(dos >> 21 & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(dos >> 16 & 0x1F);
  tm.tm_hour = static_cast<int>(dos >> 11 & 0x1F);
  tm.tm_min = static_cast<int>(dos >> 5 & 0x3F);
  tm.tm_sec = static_cast<int>(dos & 0x1F) * 2;
  // -1 lets mktime decide from the local zone whether daylight saving time applies to that date.
  tm.tm_isdst = -1;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59)
    return std::nullopt;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(t));
}

}  // namespace

std::string WriteReceivedFile(const std::string& dir, const ReceivedFile& file,
                              std::string& error) {
  namespace fs = std::filesystem;
  const fs::path path = fs::path(dir) / OutputPathOf(file.Name);
  std::error_code ec;
  // A failure here is kept in ec while the write is still tried. Both failures are reported
  // together below, with the folder error's message taking precedence.
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.Data.data(), static_cast<std::streamsize>(file.Data.size()));
  out.close();
  if (ec || !out) {
    error = "cannot write " + path.string() + (ec ? ": " + ec.message() : std::string());
    return {};
  }
  // ec is known to be clear here, so reusing it reports only last_write_time. The data stays
  // written even when this returns empty.
  if (file.DosTime) {
    auto time = FileTimeOf(*file.DosTime);
    if (time) fs::last_write_time(path, *time, ec);
    if (!time || ec) {
      error = "cannot set the time of " + path.string() +
              (ec ? ": " + ec.message() : std::string(": no such date"));
      return {};
    }
  }
  return path.string();
}

std::optional<std::size_t> WriteFlashImage(const std::string& path, const Memory& memory,
                                           std::string& error) {
  const std::vector<ImageBlock> blocks = memory.ProgrammedFlash();
  std::size_t bytes = 0;
  for (const auto& b : blocks) bytes += b.Bytes.size();
  // The image goes to path + ".part" first, and the rename makes the finished file appear in one
  // step, replacing any earlier image.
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
