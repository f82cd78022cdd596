// The --log file: one line per line, frame or event on the line, with the
// seconds since start, the direction and the text:
//
//      0.512 < A.2003           a line the meter read (without CR LF)
//      0.512 = A.2003           a command it took in (tests compare these)
//      0.513 > I.23#11010.100   a line or frame it sent; binary as [68 30 30 68 ...]
//      0.513 - ...              a note: faults, unreadable bytes, hand-overs
//
// Each line is flushed at once, so that the file is complete at any moment.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Protocol.h"

namespace metersim {

// "     0.512 < A.2003"
std::string FormatLogLine(std::chrono::nanoseconds sinceStart, char direction,
                          std::string_view text);

class Transcript {
 public:
  Transcript() : start_(std::chrono::steady_clock::now()) {}
  // Without Open nothing is written.
  bool Open(const std::string& path, std::string& error);
  void Write(char direction, std::string_view text);
  void Write(const std::vector<LogEntry>& entries);

 private:
  std::chrono::steady_clock::time_point start_;
  std::ofstream out_;
};

}  // namespace metersim
