// The pool of time-out timers that state machines borrow by small handles.
// A started timer posts EV_TIMER with its handle every interval until it is
// stopped. Handle 0 means "no timer".
//
// Threading: GUI thread only; elapses arrive through the host's message loop.
#pragma once

#include <array>
#include <functional>
#include <span>

#include "core/Events.h"
#include "core/WindowTimer.h"

namespace mu {

class TTimerPool {
 public:
  static constexpr int TIMER_MAX = 20;

  // events: where elapses are posted; drain: drains the queue after a post.
  TTimerPool(TEvents& events, std::function<void()> drain);

  // Takes the timers (at most TIMER_MAX) in order; handle h is timers[h-1].
  // Sets each timer's Tag to its handle and its elapse handler to TimerIntervall.
  void InitTimers(std::span<IWindowTimer* const> timers);

  // Lowest free handle below the count; the last handle when all those are
  // taken, even when it is taken already (both holders then get its events).
  int StartTimer(int intervalMs);
  // Always 0, so callers write `h = StopTimer(h);`.
  int StopTimer(int handle);
  // Starts the full interval anew; free handles and handles <= 0 are ignored.
  void RestartTimer(int handle);
  // Elapse handler of every pooled timer: posts EV_TIMER with the sender's
  // Tag and drains the queue. An elapse after the timer was disabled is dropped.
  void TimerIntervall(IWindowTimer& sender);

  bool InUse(int handle) const { return handle >= 1 && handle <= count_ && inUse_[handle]; }
  int Count() const { return count_; }

  // Divides every interval given to StartTimer (virtual-meter demos and tests).
  void SetDivisor(int divisor) { divisor_ = divisor < 1 ? 1 : divisor; }

 private:
  TEvents& events_;
  std::function<void()> drain_;
  std::array<IWindowTimer*, TIMER_MAX> timers_{};
  std::array<bool, TIMER_MAX + 1> inUse_{};
  int count_ = 0;
  int divisor_ = 1;
};

}  // namespace mu
