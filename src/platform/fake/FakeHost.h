// A host on a virtual clock for deterministic tests: time moves only when a
// test advances it or when the code under test waits, so a 15 s time-out
// runs in microseconds. Timer elapses and posted messages wait in one queue
// until they are pumped, as on a real message loop.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/Host.h"

namespace mu {

class FakeHost final : public Host {
 public:
  explicit FakeHost(std::uint32_t startTick = 0) : now_(startTick) {}
  ~FakeHost() override;

  std::uint32_t TickCount() const override;
  void SetMessageHandler(MessageHandler handler) override { handler_ = std::move(handler); }
  void PostMessage(const WindowMessage& message) override;
  void ProcessMessages() override;
  void Wait(std::uint32_t ms, bool pump) override;
  void PumpOnce(std::uint32_t ms) override;
  std::unique_ptr<IWindowTimer> CreateTimer() override;

  // Test controls: move the clock, handling elapses at their due times.
  void Advance(std::uint32_t ms) { Wait(ms, true); }
  // Total virtual milliseconds passed since construction.
  std::uint64_t Elapsed() const { return elapsed_; }
  // Messages and elapses waiting for a pump.
  std::size_t Waiting() const;
  // How many times ProcessMessages ran (nested runs included).
  int PumpCount() const { return pumps_; }
  // Called from every ProcessMessages, before the queue runs (tests use it to
  // observe re-entrancy).
  void SetOnPump(std::function<void()> hook) { onPump_ = std::move(hook); }

 private:
  class Timer;
  friend class Timer;

  struct Item {
    bool isTimer = false;
    WindowMessage message;
    Timer* timer = nullptr;
  };

  void MoveClock(std::uint64_t ms, bool pump);
  void Unregister(Timer* t);

  std::uint32_t now_;
  std::uint64_t elapsed_ = 0;
  MessageHandler handler_;
  mutable std::mutex mutex_;  // guards queue_: PostMessage may come from any thread
  std::deque<Item> queue_;
  std::vector<Timer*> timers_;
  int pumps_ = 0;
  std::function<void()> onPump_;
};

}  // namespace mu
