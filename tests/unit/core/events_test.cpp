#include "core/Events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace mu {
namespace {

// A process that logs what it is offered and consumes one code.
struct Recorder {
  std::string name;
  std::vector<std::string>* calls = nullptr;
  std::int32_t consumes = -1;
  std::vector<TEvent> seen;

  TEvent Handle(TEvents&, TEvent event) {
    calls->push_back(name);
    seen.push_back(event);
    return event.Code == consumes ? TEvents::ConsumeEvent(event) : event;
  }
};

class EventsTest : public ::testing::Test {
 protected:
  Recorder Make(std::string name, std::int32_t consumes = -1) {
    return Recorder{std::move(name), &calls, consumes, {}};
  }
  bool Register(Recorder& r) { return events.RegisterProcess<&Recorder::Handle>(&r); }
  bool Remove(Recorder& r) { return events.RemoveProcess<&Recorder::Handle>(&r); }
  // The order in which one dispatch reached the processes.
  std::vector<std::string> OrderOfOneDispatch(std::int32_t code = 1) {
    calls.clear();
    events.DispatchEvent(TEvent{EV_MESSAGE, 0, code, 0});
    return calls;
  }
  std::vector<std::int32_t> DrainCodes() {
    std::vector<std::int32_t> codes;
    for (TEvent e = events.GetEvent(); e.Class != EV_NONE; e = events.GetEvent())
      codes.push_back(e.Code);
    return codes;
  }

  TEvents events;
  std::vector<std::string> calls;
};

TEST_F(EventsTest, getEvent_yieldsAllZeroEvent_repeatedly_whenQueueIsEmpty) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(events.GetEvent(), TEvent{});
  EXPECT_EQ(events.Pending(), 0);
  // Still empty after one event came and went.
  events.PostKey(KEY_OK);
  events.GetEvent();
  EXPECT_EQ(events.GetEvent(), TEvent{});
}

TEST_F(EventsTest, posting_fillsEveryField_perKind) {
  const std::intptr_t text = 0x1234;
  events.PostKey(KEY_OK, 7);
  events.PostEvent(MSG_COM_RECEIVED, text, 3);
  events.PostTimer(4);
  EXPECT_EQ(events.GetEvent(), (TEvent{EV_KEY, 7, KEY_OK, 0}));
  EXPECT_EQ(events.GetEvent(), (TEvent{EV_MESSAGE, 3, MSG_COM_RECEIVED, text}));
  EXPECT_EQ(events.GetEvent(), (TEvent{EV_TIMER, 0, 4, 0}));
}

TEST_F(EventsTest, fullRing_refuses51stEvent_reportsIt_andKeepsThe50InOrder) {
  std::vector<TEvent> refused;
  events.SetOverflowHandler([&](const TEvent& e) { refused.push_back(e); });
  for (int i = 1; i <= TEvents::kCapacity; ++i) ASSERT_TRUE(events.PostEvent(i)) << i;

  EXPECT_FALSE(events.PostEvent(999, 5));
  EXPECT_FALSE(events.PostTimer(3));
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0], (TEvent{EV_MESSAGE, 0, 999, 5}));
  EXPECT_EQ(refused[1], (TEvent{EV_TIMER, 0, 3, 0}));

  std::vector<std::int32_t> expected;
  for (int i = 1; i <= TEvents::kCapacity; ++i) expected.push_back(i);
  EXPECT_EQ(DrainCodes(), expected);
}

TEST_F(EventsTest, postingAndReadingAcrossTheRingEnd_keepsPostingOrder) {
  int refused = 0;
  events.SetOverflowHandler([&](const TEvent&) { ++refused; });
  std::vector<std::int32_t> expected;
  int next = 1;
  // Leave the read position mid-ring, then fill it again so the writer wraps.
  for (; next <= 40; ++next) events.PostEvent(next);
  for (int i = 0; i < 25; ++i) expected.push_back(events.GetEvent().Code);
  for (; next <= 75; ++next) ASSERT_TRUE(events.PostEvent(next)) << next;
  EXPECT_EQ(events.Pending(), TEvents::kCapacity);
  EXPECT_FALSE(events.PostEvent(76));  // full again after the wrap

  for (std::int32_t c : DrainCodes()) expected.push_back(c);
  std::vector<std::int32_t> all;
  for (int i = 1; i <= 75; ++i) all.push_back(i);
  EXPECT_EQ(expected, all);
  EXPECT_EQ(refused, 1);
}

TEST_F(EventsTest, codeZeroAndHandleZero_areIgnoredWithoutReport) {
  int refused = 0;
  events.SetOverflowHandler([&](const TEvent&) { ++refused; });
  EXPECT_FALSE(events.PostEvent(0, 42));
  EXPECT_FALSE(events.PostTimer(0));
  EXPECT_EQ(events.Pending(), 0);
  EXPECT_EQ(events.GetEvent(), TEvent{});
  EXPECT_EQ(refused, 0);
}

TEST_F(EventsTest, registeringTheSamePairTwice_leavesOneNode_otherObjectOrMethodAddsOne) {
  Recorder x = Make("x"), y = Make("y");
  EXPECT_TRUE(Register(x));
  EXPECT_TRUE(Register(x));
  EXPECT_EQ(events.ProcessCount(), 1);
  EXPECT_EQ(OrderOfOneDispatch(), (std::vector<std::string>{"x"}));

  Register(y);  // same method, other object
  auto other = [](void* o, TEvents& s, TEvent e) {
    return static_cast<Recorder*>(o)->Handle(s, e);
  };
  events.RegisterProcess(+other, &x);  // same object, other method
  EXPECT_EQ(events.ProcessCount(), 3);
  EXPECT_EQ(OrderOfOneDispatch(), (std::vector<std::string>{"x", "y", "x"}));
}

TEST_F(EventsTest, registerProcess_refusesNewPair_whenChainIsFull) {
  std::vector<Recorder> procs;
  procs.reserve(TEvents::kMaxProcesses + 1);
  for (int i = 0; i <= TEvents::kMaxProcesses; ++i) procs.push_back(Make(std::to_string(i)));
  for (int i = 0; i < TEvents::kMaxProcesses; ++i) ASSERT_TRUE(Register(procs[i]));
  EXPECT_FALSE(Register(procs.back()));
  EXPECT_TRUE(Register(procs.front()));  // already there: still the no-op "true"
  EXPECT_EQ(events.ProcessCount(), TEvents::kMaxProcesses);
  auto order = OrderOfOneDispatch();
  ASSERT_EQ(order.size(), std::size_t(TEvents::kMaxProcesses));
  EXPECT_EQ(order.front(), std::to_string(TEvents::kMaxProcesses - 1));
  EXPECT_EQ(order.back(), "0");
}

TEST_F(EventsTest, dispatch_offersNewestFirst_consumedEventReachesOlderAsNone) {
  Recorder older = Make("P1"), newer = Make("P2", /*consumes=*/5);
  Register(older);
  Register(newer);

  const TEvent handled{EV_MESSAGE, 0, 5, 0};
  EXPECT_EQ(events.DispatchEvent(handled), TEvent{});
  EXPECT_EQ(calls, (std::vector<std::string>{"P2", "P1"}));
  EXPECT_EQ(newer.seen.back(), handled);
  EXPECT_EQ(older.seen.back(), TEvent{});

  const TEvent passed{EV_MESSAGE, 2, 6, 77};
  EXPECT_EQ(events.DispatchEvent(passed), passed);
  EXPECT_EQ(older.seen.back(), passed);
}

TEST_F(EventsTest, dispatch_returnsEventItself_whenNoProcessIsRegistered) {
  const TEvent e{EV_TIMER, 0, 3, 0};
  EXPECT_EQ(events.DispatchEvent(e), e);
}

class EventsRemoveTest : public EventsTest, public ::testing::WithParamInterface<int> {};

TEST_P(EventsRemoveTest, removingOneNode_keepsTheOthersInOrder) {
  Recorder p[4] = {Make("A"), Make("B"), Make("C"), Make("D")};
  for (Recorder& r : p) Register(r);
  const int gone = GetParam();

  EXPECT_TRUE(Remove(p[gone]));
  EXPECT_FALSE(Remove(p[gone]));
  std::vector<std::string> expected;
  for (int i = 3; i >= 0; --i)
    if (i != gone) expected.push_back(p[i].name);
  EXPECT_EQ(OrderOfOneDispatch(), expected);
}

INSTANTIATE_TEST_SUITE_P(HeadMiddleTail, EventsRemoveTest, ::testing::Values(0, 1, 3));

TEST_F(EventsTest, removeProcess_reportsFalse_forEmptyListOrUnregisteredPair) {
  Recorder a = Make("A"), b = Make("B");
  EXPECT_FALSE(Remove(a));
  Register(a);
  EXPECT_FALSE(Remove(b));
  EXPECT_EQ(events.ProcessCount(), 1);
}

// A process that changes the chain while it is being called.
struct Mutator {
  std::vector<std::string>* calls;
  std::function<void(TEvents&)> onCall;
  TEvent Handle(TEvents& sender, TEvent event) {
    calls->push_back("M");
    if (onCall) {
      auto once = std::move(onCall);
      onCall = nullptr;
      once(sender);
    }
    return event;
  }
};

TEST_F(EventsTest, chainChangesDuringDispatch_countFromTheNextDispatch) {
  Recorder oldest = Make("O"), late = Make("L");
  Mutator m{&calls, {}};
  Register(oldest);
  events.RegisterProcess<&Mutator::Handle>(&m);
  m.onCall = [&](TEvents& s) {
    s.RemoveProcess<&Mutator::Handle>(&m);  // itself
    s.RemoveProcess<&Recorder::Handle>(&oldest);
    s.RegisterProcess<&Recorder::Handle>(&late);
  };

  // The event in hand still reaches the chain as it stood when it started.
  EXPECT_EQ(OrderOfOneDispatch(), (std::vector<std::string>{"M", "O"}));
  EXPECT_EQ(OrderOfOneDispatch(), (std::vector<std::string>{"L"}));
}

TEST_F(EventsTest, processPostingWhileCalled_queuesForTheNextGet) {
  Mutator m{&calls, [](TEvents& s) { s.PostEvent(MSG_LINE_LOST); }};
  events.RegisterProcess<&Mutator::Handle>(&m);
  events.PostKey(KEY_OK);
  events.DispatchEvent(events.GetEvent());
  EXPECT_EQ(DrainCodes(), (std::vector<std::int32_t>{MSG_LINE_LOST}));
}

}  // namespace
}  // namespace mu
