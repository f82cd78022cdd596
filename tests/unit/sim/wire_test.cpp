// Line timing: when written bytes are due and when read bytes count as arrived.
#include <gtest/gtest.h>

#include "Wire.h"

namespace metersim {
namespace {

using namespace std::chrono_literals;

// A fixed reference point; each due time below is an exact offset from it.
const Clock::time_point t0 = Clock::time_point() + 1h;

// Fills Transmit in the order bytes, pause, marks.
Transmit Write(std::string bytes, std::chrono::milliseconds pause = 0ms,
               std::vector<std::pair<std::size_t, std::string>> marks = {}) {
  return {std::move(bytes), pause, std::move(marks)};
}

TEST(Wire, byteTime_countsStartDataAndStopBits) {
  // Start, eight data and stop bits: 11e9 / 4800 is 2291666.67 ns and 10e9 / 9600 is 1041666.67
  // ns, both cut to whole nanoseconds; zero baud gives zero time.
  EXPECT_EQ(ByteTime({4800, 2}), 2291666ns);  // 11 bits
  EXPECT_EQ(ByteTime({9600, 1}), 1041666ns);  // 10 bits
  EXPECT_EQ(ByteTime({0, 1}), 0ns);
}

TEST(Wire, unpaced_writeIsDueWholeAfterItsPause) {
  SendQueue q;
  // A zero per-byte time makes the write unpaced.
  q.Add(Write("A.1111\r\n", 50ms), t0, 0ns);
  EXPECT_EQ(q.NextDue(), t0 + 50ms);
  EXPECT_EQ(q.Ready(t0 + 49ms), "");
  EXPECT_EQ(q.Ready(t0 + 50ms), "A.1111\r\n");
  q.Consume(8);
  EXPECT_TRUE(q.Empty());
  // An empty queue has no due time.
  EXPECT_FALSE(q.NextDue());
}

TEST(Wire, paced_writeReleasesEachByteAfterItsFrameTime) {
  SendQueue q;
  // At 1 ms per byte, each byte is due after its own frame time: "a" at 1 ms, "b" at 2 ms.
  q.Add(Write("abcd"), t0, 1ms);
  EXPECT_EQ(q.Ready(t0 + 999us), "");
  EXPECT_EQ(q.NextDue(), t0 + 1ms);
  EXPECT_EQ(q.Ready(t0 + 2500us), "ab");
  q.Consume(1);
  // Ready counts from what is still unconsumed, so after one byte goes, only "b" is due at 2.5 ms.
  EXPECT_EQ(q.Ready(t0 + 2500us), "b");
  EXPECT_EQ(q.NextDue(), t0 + 2ms);
  q.Consume(1);
  EXPECT_EQ(q.Ready(t0 + 10ms), "cd");
}

TEST(Wire, laterWrite_waitsForTheLine_thenItsPause) {
  SendQueue q;
  q.Add(Write("abcd"), t0, 1ms);            // busy until t0 + 4 ms
  q.Add(Write("ef", 50ms), t0 + 1ms, 1ms);  // starts t0 + 54 ms
  q.Consume(q.Ready(t0 + 4ms).size());
  EXPECT_EQ(q.Ready(t0 + 54ms), "");
  // The line is free at 4 ms, the pause ends at 54 ms, and "e" is due one frame later, at 55 ms.
  EXPECT_EQ(q.Ready(t0 + 55ms), "e");
}

TEST(Wire, consume_logsEachPieceWhenItsFirstByteGoes) {
  SendQueue q;
  q.Add(Write("A.1\r\n!\r\n", 0ms, {{0, "A.1"}, {5, "!"}}), t0, 0ns);
  // Offset 0 goes out with the first byte; the next four bytes hold no mark; bytes 5 to 7 include
  // offset 5.
  EXPECT_EQ(q.Consume(1), std::vector<std::string>{"A.1"});
  EXPECT_EQ(q.Consume(4), std::vector<std::string>{});
  EXPECT_EQ(q.Consume(3), std::vector<std::string>{"!"});
}

TEST(Wire, arrivals_unpacedAtOnce_pacedByteByByte_inRunsOfEqualSettings) {
  ArrivalQueue q;
  // A zero per-byte time makes the bytes count as arrived at once.
  q.Add("ab", t0, {4800, 2}, 0ns);
  auto runs = q.TakeArrived(t0);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Bytes, "ab");

  q.Add("cde", t0, {4800, 2}, 1ms);
  q.Add("fg", t0 + 1ms, {9600, 1}, 1ms);  // behind "cde" on the line
  EXPECT_TRUE(q.TakeArrived(t0 + 999us).empty());
  // "cde" arrives at 1, 2 and 3 ms; "fg" queues behind it, so "f" lands at 4 ms and the runs split
  // where the settings change.
  runs = q.TakeArrived(t0 + 4ms);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].Bytes, "cde");
  EXPECT_EQ(runs[1].Bytes, "f");
  EXPECT_EQ(runs[1].Line, (LineSettings{9600, 1}));
  // "g" is still due, one frame after "f".
  EXPECT_EQ(q.NextDue(), t0 + 5ms);
}

}  // namespace
}  // namespace metersim
