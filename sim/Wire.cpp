#include "Wire.h"

#include <algorithm>

namespace metersim {

void SendQueue::Add(Transmit transmit, Clock::time_point now, std::chrono::nanoseconds byteTime) {
  if (transmit.Bytes.empty()) return;
  Clock::time_point start = std::max(now, lineFree_) + transmit.PauseBefore;
  lineFree_ = start + byteTime * static_cast<long>(transmit.Bytes.size());
  items_.push_back({std::move(transmit), start, byteTime});
}

std::string_view SendQueue::Ready(Clock::time_point now) const {
  if (items_.empty()) return {};
  const Item& item = items_.front();
  if (now < item.Start) return {};
  std::size_t due = item.Data.Bytes.size();
  if (item.ByteTime.count() > 0) {
    // A byte counts once its last bit has left: byte i ends at Start + (i + 1) * ByteTime.
    auto ended = static_cast<std::size_t>((now - item.Start) / item.ByteTime);
    due = std::min(due, ended);
  }
  if (due <= item.Done) return {};
  return std::string_view(item.Data.Bytes).substr(item.Done, due - item.Done);
}

std::vector<std::string> SendQueue::Consume(std::size_t count) {
  std::vector<std::string> log;
  if (items_.empty()) return log;
  Item& item = items_.front();
  item.Done = std::min(item.Data.Bytes.size(), item.Done + count);
  auto& marks = item.Data.Marks;
  while (item.NextMark < marks.size() && marks[item.NextMark].first < item.Done)
    log.push_back(std::move(marks[item.NextMark++].second));
  if (item.Done == item.Data.Bytes.size()) items_.pop_front();
  return log;
}

std::optional<Clock::time_point> SendQueue::NextDue() const {
  if (items_.empty()) return std::nullopt;
  const Item& item = items_.front();
  return item.Start + item.ByteTime * static_cast<long>(item.Done + 1);
}

void ArrivalQueue::Add(std::string_view bytes, Clock::time_point now, const LineSettings& line,
                       std::chrono::nanoseconds byteTime) {
  Clock::time_point at = std::max(now, lineFree_);
  for (char b : bytes) {
    at += byteTime;
    bytes_.push_back({b, at, line});
  }
  lineFree_ = at;
}

std::vector<ArrivalQueue::Run> ArrivalQueue::TakeArrived(Clock::time_point now) {
  std::vector<Run> runs;
  while (!bytes_.empty() && bytes_.front().At <= now) {
    const Byte& b = bytes_.front();
    if (runs.empty() || !(runs.back().Line == b.Line)) runs.push_back({{}, b.Line});
    runs.back().Bytes += b.Value;
    bytes_.pop_front();
  }
  return runs;
}

std::optional<Clock::time_point> ArrivalQueue::NextDue() const {
  if (bytes_.empty()) return std::nullopt;
  return bytes_.front().At;
}

}  // namespace metersim
