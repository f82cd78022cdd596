/*
 * Tests TDelay's waiting against a fake host. A disabled delay returns at once. An enabled one
 * waits the time divided by Dividend and keeps waiting when the host returns early. It runs
 * messages and timers only when asked, and it ends on time across the 32-bit tick wrap.
 * CountingHost sits between TDelay and FakeHost, counting Wait calls and capping each step by
 * maxStep, while the fixture enables its delay in the constructor so most tests start from a
 * running delay.
 */
#include "serial/Delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "platform/fake/FakeHost.h"

namespace mu {
namespace {

// Forwards to a fake host and counts the waits; a delay that keeps waiting
// (spins, or never sees its end) is stopped instead of hanging the test.
class CountingHost final : public Host {
 public:
  explicit CountingHost(FakeHost& fake) : fake_(fake) {}

  std::uint32_t TickCount() const override { return fake_.TickCount(); }
  void SetMessageHandler(MessageHandler handler) override {
    fake_.SetMessageHandler(std::move(handler));
  }
  void PostMessage(const WindowMessage& message) override { fake_.PostMessage(message); }
  void ProcessMessages() override { fake_.ProcessMessages(); }
  void Wait(std::uint32_t ms, bool pump) override {
    // More than 10000 waits throw, so a delay that spins or misses its end fails the test instead
    // of hanging it; the wrap test asserts that no throw happens.
    if (++waits > 10000) throw std::runtime_error("delay does not end");
    // Capping the step forces many short waits; with maxStep 100 a 1000 ms delay needs 10 calls,
    // which the early-return test checks.
    fake_.Wait(std::min(ms, maxStep), pump);  // Host::Wait may return early
  }
  void PumpOnce(std::uint32_t ms) override { fake_.PumpOnce(ms); }
  std::unique_ptr<IWindowTimer> CreateTimer() override { return fake_.CreateTimer(); }

  int waits = 0;
  // UINT32_MAX means no cap, so by default one Wait can cover the whole delay.
  std::uint32_t maxStep = UINT32_MAX;

 private:
  FakeHost& fake_;
};

class DelayTest : public ::testing::Test {
 protected:
  // startTick lets DelayWrapTest start the fake clock just below the wrap.
  explicit DelayTest(std::uint32_t startTick = 0) : fake(startTick) { delay.SetEnable(true); }

  FakeHost fake;
  // Member order matters: fake is built before host, and host before delay, because each refers to
  // the one before it.
  CountingHost host{fake};
  TDelay delay{host};
};

TEST_F(DelayTest, newDelay_isDisabledWithDividendOne) {
  TDelay fresh{host};
  EXPECT_FALSE(fresh.Enable);
  EXPECT_EQ(fresh.Dividend, 1);
}

TEST_F(DelayTest, disabledDelay_returnsAtOnceWithoutPumping) {
  delay.SetEnable(false);
  fake.PostMessage({1, 0, 0});
  delay.DelayTime(5000, true);
  EXPECT_EQ(fake.Elapsed(), 0u);
  EXPECT_EQ(host.waits, 0);
  // The posted message is still queued, which shows that nothing was pumped.
  EXPECT_EQ(fake.Waiting(), 1u);
}

TEST_F(DelayTest, delayTime_waitsTimeDividedByDividend_inOneBlockingWait) {
  struct Case {
    long dividend, ms;
    std::uint64_t expected;
  };
  // Integer division truncates: 1000 / 3 gives 333, and 3 / 4 gives 0, so there is no wait at all;
  // zero and negative times also wait nothing.
  const Case cases[] = {
      {1, 1000, 1000}, {4, 1000, 250}, {3, 1000, 333}, {1, 32000, 32000},
      {4, 3, 0},       {1, 0, 0},      {1, -5, 0},
  };
  for (const Case& c : cases) {
    FakeHost f;
    CountingHost h{f};
    TDelay d{h};
    d.SetEnable(true);
    d.SetDividend(c.dividend);
    d.DelayTime(c.ms, false);
    EXPECT_EQ(f.Elapsed(), c.expected) << c.ms << " / " << c.dividend;
    // A positive time takes exactly one Wait when the host never returns early.
    EXPECT_EQ(h.waits, c.expected > 0 ? 1 : 0) << c.ms << " / " << c.dividend;
  }
}

TEST_F(DelayTest, setDividend_storesOne_forZeroOrNegative) {
  for (long v : {0L, -3L}) {
    delay.SetDividend(7);
    // Setting 7 first shows that 0 or -3 store 1 rather than leaving the old value.
    delay.SetDividend(v);
    EXPECT_EQ(delay.Dividend, 1) << v;
  }
}

TEST_F(DelayTest, delayTime_waitsTheFullTime_whenHostWaitReturnsEarly) {
  host.maxStep = 100;
  delay.DelayTime(1000, false);
  EXPECT_EQ(fake.Elapsed(), 1000u);
  EXPECT_EQ(host.waits, 10);
}

TEST_F(DelayTest, processMessages_decidesWhetherHandlersRunInsideTheWait) {
  for (bool pump : {false, true}) {
    FakeHost f;
    CountingHost h{f};
    TDelay d{h};
    d.SetEnable(true);
    int handled = 0, elapses = 0;
    f.SetMessageHandler([&](const WindowMessage&) { ++handled; });
    auto timer = f.CreateTimer();
    timer->SetOnTimer([&](IWindowTimer&) { ++elapses; });
    timer->SetInterval(100);
    timer->SetEnabled(true);
    f.PostMessage({1, 0, 0});

    d.DelayTime(1000, pump);

    EXPECT_EQ(f.Elapsed(), 1000u) << pump;
    if (pump) {
      EXPECT_EQ(handled, 1);
      // A 100 ms timer over a 1000 ms pumped wait fires 10 times.
      EXPECT_EQ(elapses, 10);
      EXPECT_EQ(f.Waiting(), 0u);
    } else {
      EXPECT_EQ(handled, 0);
      EXPECT_EQ(elapses, 0);
      EXPECT_EQ(f.Waiting(), 2u);  // the message and one coalesced elapse
    }
  }
}

class DelayWrapTest : public DelayTest, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  DelayWrapTest() : DelayTest(GetParam()) {}
};

TEST_P(DelayWrapTest, waitAcrossTheTickCounterWrap_endsOnTime) {
  const std::uint32_t start = GetParam();
  ASSERT_NO_THROW(delay.DelayTime(1000, true));
  EXPECT_EQ(fake.Elapsed(), 1000u);
  // The end wraps modulo 2^32: 0xFFFFFF00 + 1000 gives 0x2E8, and 0xFFFFFC18 + 1000 lands exactly
  // on 0.
  EXPECT_EQ(fake.TickCount(), start + 1000u);
}

INSTANTIATE_TEST_SUITE_P(StartTicks, DelayWrapTest,
                         ::testing::Values(0xFFFFFF00u, 0xFFFFFC18u, 0xFFFFFFFFu, 0x7FFFFFFFu));

}  // namespace
}  // namespace mu
