#include "core/Timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/fake/FakeHost.h"

namespace mu {
namespace {

// The form's pool: five window timers of the fake host, drained after each post.
class TimerPoolTest : public ::testing::Test {
 protected:
  struct Posted {
    std::int32_t handle;
    std::uint32_t tick;
    int queuedAtDrain;  // events waiting when the drain began
  };

  TimerPoolTest() {
    std::vector<IWindowTimer*> raw;
    for (int i = 0; i < 5; ++i) {
      owned_.push_back(host.CreateTimer());
      raw.push_back(owned_.back().get());
    }
    pool.InitTimers(raw);
  }

  void Drain() {
    const int queued = events.Pending();
    for (TEvent e = events.GetEvent(); e.Class != EV_NONE; e = events.GetEvent()) {
      EXPECT_EQ(e.Class, EV_TIMER);
      posted.push_back({e.Code, host.TickCount(), queued});
    }
  }
  IWindowTimer& T(int handle) { return *owned_.at(std::size_t(handle - 1)); }
  std::vector<std::int32_t> PostedHandles() const {
    std::vector<std::int32_t> h;
    for (const Posted& p : posted) h.push_back(p.handle);
    return h;
  }

  FakeHost host;
  TEvents events;
  std::vector<Posted> posted;
  TTimerPool pool{events, [this] { Drain(); }};

 private:
  std::vector<std::unique_ptr<IWindowTimer>> owned_;  // destroyed before the host
};

TEST_F(TimerPoolTest, startTimer_handsOutOneToFive_thenSharesAndReArmsTheLast) {
  for (int h = 1; h <= 4; ++h) EXPECT_EQ(pool.StartTimer(60000), h);
  EXPECT_EQ(pool.StartTimer(500), 5);
  for (int h = 1; h <= 5; ++h) {
    EXPECT_TRUE(T(h).Enabled()) << h;
    EXPECT_EQ(T(h).Tag(), h);  // the posted event carries the Tag
  }

  host.Wait(600, /*pump=*/false);  // timer 5's first elapse now waits
  EXPECT_EQ(pool.StartTimer(300), 5);
  EXPECT_EQ(T(5).Interval(), 300);
  EXPECT_TRUE(pool.InUse(5));
  // Re-armed: the new interval counts from the sixth start.
  host.ProcessMessages();
  host.Advance(299);
  EXPECT_TRUE(posted.empty());
  host.Advance(1);
  ASSERT_EQ(PostedHandles(), (std::vector<std::int32_t>{5}));
  EXPECT_EQ(posted[0].tick, 900u);
}

TEST_F(TimerPoolTest, stopTimer_freesHandle_forTheNextStart) {
  for (int i = 0; i < 3; ++i) pool.StartTimer(1000);
  EXPECT_EQ(pool.StopTimer(2), 0);
  EXPECT_FALSE(T(2).Enabled());
  EXPECT_FALSE(pool.InUse(2));
  EXPECT_EQ(pool.StartTimer(1000), 2);
  EXPECT_EQ(pool.StartTimer(1000), 4);
}

TEST_F(TimerPoolTest, handlesZeroAndBelow_areIgnored_andStopAlwaysReturnsZero) {
  for (int i = 0; i < 5; ++i) pool.StartTimer(1000);
  host.Advance(600);
  for (int h : {0, -1}) {
    EXPECT_EQ(pool.StopTimer(h), 0);
    pool.RestartTimer(h);
  }
  for (int h = 1; h <= 5; ++h) EXPECT_TRUE(T(h).Enabled() && pool.InUse(h)) << h;
  host.Advance(400);  // nothing was restarted: all five still elapse at 1000
  EXPECT_EQ(posted.size(), 5u);

  EXPECT_EQ(pool.StopTimer(3), 0);
  EXPECT_EQ(pool.StopTimer(3), 0);  // already free
}

TEST_F(TimerPoolTest, restartTimer_leavesFreeHandleDisabled) {
  const int h = pool.StartTimer(100);
  pool.StopTimer(h);
  pool.RestartTimer(h);
  pool.RestartTimer(4);  // never started
  EXPECT_FALSE(T(h).Enabled());
  EXPECT_FALSE(T(4).Enabled());
  host.Advance(1000);
  EXPECT_TRUE(posted.empty());
}

TEST_F(TimerPoolTest, runningTimer_postsEveryInterval_andDrainsAfterEachPost) {
  const int h = pool.StartTimer(100);
  host.Advance(350);
  ASSERT_EQ(PostedHandles(), (std::vector<std::int32_t>(3, h)));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(posted[i].tick, 100u * (i + 1));
    EXPECT_EQ(posted[i].queuedAtDrain, 1);
  }
}

TEST_F(TimerPoolTest, restartTimer_startsTheFullIntervalAnew) {
  const int h = pool.StartTimer(1000);
  host.Advance(800);
  pool.RestartTimer(h);
  EXPECT_EQ(T(h).Interval(), 1000);
  host.Advance(999);
  EXPECT_TRUE(posted.empty());
  host.Advance(1);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].tick, 1800u);
}

TEST_F(TimerPoolTest, elapseWaitingBeforeStop_postsNothingWhenPumpedAfterIt) {
  const int h = pool.StartTimer(100);
  host.Wait(150, /*pump=*/false);
  ASSERT_EQ(host.Waiting(), 1u);
  pool.StopTimer(h);
  host.ProcessMessages();
  EXPECT_TRUE(posted.empty());
}

// Holder A's time-out fell due during a wait without pumping; A stops it and
// B gets the same handle. B must not see A's time-out as its own.
TEST_F(TimerPoolTest, elapseWaitingBeforeStop_doesNotReachTheNextHolderOfTheHandle) {
  const int a = pool.StartTimer(100);
  host.Wait(150, /*pump=*/false);
  pool.StopTimer(a);
  const int b = pool.StartTimer(1000);
  ASSERT_EQ(b, a);
  host.ProcessMessages();
  host.Advance(999);
  EXPECT_TRUE(posted.empty());
  host.Advance(1);
  EXPECT_EQ(PostedHandles(), (std::vector<std::int32_t>{b}));
}

TEST_F(TimerPoolTest, restartTimer_dropsAnElapseThatWasWaiting) {
  const int h = pool.StartTimer(1000);
  host.Wait(1100, /*pump=*/false);
  pool.RestartTimer(h);  // the meter showed signs of life just in time
  host.ProcessMessages();
  EXPECT_TRUE(posted.empty());
  host.Advance(1000);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].tick, 2100u);
}

TEST_F(TimerPoolTest, timerIntervall_dropsElapseOfDisabledSender) {
  pool.TimerIntervall(T(2));
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(events.Pending(), 0);

  pool.StartTimer(1000);
  pool.StartTimer(1000);
  pool.TimerIntervall(T(2));
  EXPECT_EQ(PostedHandles(), (std::vector<std::int32_t>{2}));
}

TEST_F(TimerPoolTest, setDivisor_shortensStartedIntervals_neverBelowOneMs) {
  struct Case {
    int divisor, interval, expected;
  };
  for (Case c : {Case{4, 1000, 250}, Case{0, 1000, 1000}, Case{-2, 1000, 1000}, Case{4, 2, 1}}) {
    pool.SetDivisor(c.divisor);
    const int h = pool.StartTimer(c.interval);
    EXPECT_EQ(T(h).Interval(), c.expected) << c.divisor << " " << c.interval;
    pool.StopTimer(h);
  }
}

}  // namespace
}  // namespace mu
