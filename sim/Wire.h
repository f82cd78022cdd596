// Timing of the line in both directions: when each byte the meter writes is
// due, and when each byte the program wrote counts as arrived. Without wire
// pacing (byte time 0) bytes go and arrive at once; with it each byte takes
// its frame time (start + 8 data + stop bits at the line's rate), as on a
// real cable.
//
// Pure: time points come from the caller. Single-threaded.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Line.h"
#include "Session.h"

namespace metersim {

using Clock = std::chrono::steady_clock;

class SendQueue {
 public:
  // Queues a write behind those waiting; it starts its pause after the line
  // is free, but never before `now`.
  void Add(Transmit transmit, Clock::time_point now, std::chrono::nanoseconds byteTime);

  // The bytes of the first waiting write that are due by `now`.
  std::string_view Ready(Clock::time_point now) const;
  // Marks `count` of the ready bytes as written; returns the log texts of
  // the pieces whose first byte was among them.
  std::vector<std::string> Consume(std::size_t count);

  // When the next byte is due; nullopt when nothing waits.
  std::optional<Clock::time_point> NextDue() const;
  bool Empty() const { return items_.empty(); }

 private:
  struct Item {
    Transmit Data;
    Clock::time_point Start;
    std::chrono::nanoseconds ByteTime{0};
    std::size_t Done = 0;
    std::size_t NextMark = 0;
  };
  std::deque<Item> items_;
  Clock::time_point lineFree_{};
};

class ArrivalQueue {
 public:
  struct Run {
    std::string Bytes;
    LineSettings Line;
  };

  // Bytes read from the line at `now`, at the settings the program had set.
  void Add(std::string_view bytes, Clock::time_point now, const LineSettings& line,
           std::chrono::nanoseconds byteTime);
  // The bytes that have arrived by `now`, in runs of equal settings.
  std::vector<Run> TakeArrived(Clock::time_point now);
  std::optional<Clock::time_point> NextDue() const;
  // Bytes read from the line that have not arrived yet.
  std::size_t Pending() const { return bytes_.size(); }

 private:
  struct Byte {
    char Value;
    Clock::time_point At;
    LineSettings Line;
  };
  std::deque<Byte> bytes_;
  Clock::time_point lineFree_{};
};

}  // namespace metersim
