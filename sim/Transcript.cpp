#include "Transcript.h"

#include <cstdio>

namespace metersim {

std::string FormatLogLine(std::chrono::nanoseconds sinceStart, char direction,
                          std::string_view text) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%6lld.%03lld %c ", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000), direction);
  return std::string(stamp) + std::string(text);
}

bool Transcript::Open(const std::string& path, std::string& error) {
  out_.open(path, std::ios::out | std::ios::trunc);
  if (!out_) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

void Transcript::Write(char direction, std::string_view text) {
  if (!out_.is_open()) return;
  out_ << FormatLogLine(std::chrono::steady_clock::now() - start_, direction, text) << '\n';
  out_.flush();
}

void Transcript::Write(const std::vector<LogEntry>& entries) {
  for (const auto& e : entries) Write(e.Direction, e.Text);
}

}  // namespace metersim
