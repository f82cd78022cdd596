#include "core/Timer.h"

#include <algorithm>

namespace mu {

TTimerPool::TTimerPool(TEvents& events, std::function<void()> drain)
    : events_(events), drain_(std::move(drain)) {}

void TTimerPool::InitTimers(std::span<IWindowTimer* const> timers) {
  count_ = static_cast<int>(std::min<std::size_t>(timers.size(), TIMER_MAX));
  inUse_.fill(false);
  timers_.fill(nullptr);
  for (int i = 0; i < count_; ++i) {
    timers_[i] = timers[i];
    // The posted event carries the Tag; it must equal the handle.
    timers_[i]->SetTag(i + 1);
    timers_[i]->SetOnTimer([this](IWindowTimer& sender) { TimerIntervall(sender); });
  }
}

int TTimerPool::StartTimer(int intervalMs) {
  if (count_ == 0) return 0;
  int h = count_;
  for (int i = 1; i < count_; ++i) {
    if (!inUse_[i]) {
      h = i;
      break;
    }
  }
  inUse_[h] = true;
  IWindowTimer* t = timers_[h - 1];
  t->SetEnabled(false);
  t->SetInterval(std::max(1, intervalMs / divisor_));
  t->SetEnabled(true);
  return h;
}

int TTimerPool::StopTimer(int handle) {
  if (handle >= 1 && handle <= count_) {
    inUse_[handle] = false;
    timers_[handle - 1]->SetEnabled(false);
  }
  return 0;
}

void TTimerPool::RestartTimer(int handle) {
  if (!InUse(handle)) return;
  IWindowTimer* t = timers_[handle - 1];
  t->SetEnabled(false);
  t->SetInterval(t->Interval());
  t->SetEnabled(true);
}

void TTimerPool::TimerIntervall(IWindowTimer& sender) {
  if (!sender.Enabled()) return;
  events_.PostTimer(sender.Tag(), 0);
  if (drain_) drain_();
}

}  // namespace mu
