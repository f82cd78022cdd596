#include "platform/fake/FakeHost.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mu {
namespace {

class FakeHostTest : public ::testing::Test {
 protected:
  FakeHostTest() {
    host.SetMessageHandler([this](const WindowMessage& m) { received.push_back(m.Msg); });
  }
  FakeHost host;
  std::vector<std::uint32_t> received;
};

TEST_F(FakeHostTest, messagesPostedFromAnotherThread_arriveInOrderOnTheNextPump) {
  constexpr std::uint32_t kCount = 200;
  std::thread poster([this] {
    for (std::uint32_t i = 1; i <= kCount; ++i) host.PostMessage({i, 0, 0});
  });
  poster.join();
  EXPECT_TRUE(received.empty());  // nothing runs outside a pump
  EXPECT_EQ(host.Waiting(), kCount);

  host.ProcessMessages();
  ASSERT_EQ(received.size(), kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(received[i], i + 1);
}

TEST_F(FakeHostTest, messagePostedByAHandler_waitsForTheNextPump) {
  host.SetMessageHandler([this](const WindowMessage& m) {
    received.push_back(m.Msg);
    if (m.Msg == 1) host.PostMessage({2, 0, 0});
  });
  host.PostMessage({1, 0, 0});
  host.ProcessMessages();
  EXPECT_EQ(received, (std::vector<std::uint32_t>{1}));
  host.ProcessMessages();
  EXPECT_EQ(received, (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(FakeHostTest, advance_runsEachElapseAtItsDueTick) {
  auto timer = host.CreateTimer();
  EXPECT_FALSE(timer->Enabled());
  EXPECT_EQ(timer->Interval(), 1000);
  std::vector<std::uint32_t> ticks;
  timer->SetOnTimer([&](IWindowTimer& sender) {
    EXPECT_EQ(&sender, timer.get());
    ticks.push_back(host.TickCount());
  });
  timer->SetInterval(300);
  timer->SetEnabled(true);
  host.Advance(1000);
  EXPECT_EQ(ticks, (std::vector<std::uint32_t>{300, 600, 900}));
  EXPECT_EQ(host.TickCount(), 1000u);
}

TEST_F(FakeHostTest, waitWithoutPump_leavesOneCoalescedElapseWaiting) {
  auto timer = host.CreateTimer();
  int elapses = 0;
  timer->SetOnTimer([&](IWindowTimer&) { ++elapses; });
  timer->SetInterval(100);
  timer->SetEnabled(true);
  host.Wait(1000, /*pump=*/false);
  EXPECT_EQ(elapses, 0);
  EXPECT_EQ(host.Waiting(), 1u);
  host.ProcessMessages();
  EXPECT_EQ(elapses, 1);
}

TEST_F(FakeHostTest, disablingATimer_dropsItsWaitingElapse_evenWhenReEnabled) {
  auto timer = host.CreateTimer();
  int elapses = 0;
  timer->SetOnTimer([&](IWindowTimer&) { ++elapses; });
  timer->SetInterval(100);
  timer->SetEnabled(true);
  host.Wait(150, /*pump=*/false);
  timer->SetEnabled(false);
  timer->SetEnabled(true);
  host.ProcessMessages();
  EXPECT_EQ(elapses, 0);
  host.Advance(100);
  EXPECT_EQ(elapses, 1);
}

TEST_F(FakeHostTest, timerDestroyedWhileItsElapseWaits_isSkippedByThePump) {
  auto timer = host.CreateTimer();
  timer->SetInterval(100);
  timer->SetEnabled(true);
  host.Wait(100, /*pump=*/false);
  host.PostMessage({7, 0, 0});
  timer.reset();
  host.ProcessMessages();  // must not touch the destroyed timer
  EXPECT_EQ(received, (std::vector<std::uint32_t>{7}));
}

TEST_F(FakeHostTest, nestedWaitInsideAnElapse_movesTheClockOnlyForward) {
  auto timer = host.CreateTimer();
  std::vector<std::uint32_t> ticks;
  timer->SetOnTimer([&](IWindowTimer& t) {
    ticks.push_back(host.TickCount());
    t.SetEnabled(false);
    host.Wait(1100, true);  // longer than what is left of the outer wait
  });
  timer->SetInterval(100);
  timer->SetEnabled(true);
  host.Advance(1000);
  EXPECT_EQ(ticks, (std::vector<std::uint32_t>{100}));
  EXPECT_EQ(host.Elapsed(), 1200u);
  EXPECT_EQ(host.TickCount(), 1200u);
}

TEST_F(FakeHostTest, tickCount_wrapsAt32Bits_whileElapsedKeepsCounting) {
  FakeHost late(0xFFFFFFF0u);
  EXPECT_EQ(late.TickCount(), 0xFFFFFFF0u);
  late.Advance(0x20);
  EXPECT_EQ(late.TickCount(), 0x10u);
  EXPECT_EQ(late.Elapsed(), 0x20u);
}

}  // namespace
}  // namespace mu
