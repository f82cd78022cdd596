#include "platform/fake/FakeHost.h"

#include <algorithm>

namespace mu {

class FakeHost::Timer final : public IWindowTimer {
 public:
  explicit Timer(FakeHost& host) : host_(host) {}
  ~Timer() override { host_.Unregister(this); }

  void SetInterval(int ms) override {
    interval_ = ms < 1 ? 1 : ms;
    if (enabled_) due_ = host_.elapsed_ + std::uint64_t(interval_);
  }
  int Interval() const override { return interval_; }
  void SetEnabled(bool enabled) override {
    if (enabled && !enabled_) due_ = host_.elapsed_ + std::uint64_t(interval_);
    if (!enabled && pending_) {
      // Like a stopped QTimer: an elapse that fell due before the stop is never
      // delivered, not even after a restart (it would reach the next holder).
      std::lock_guard lock(host_.mutex_);
      for (Item& item : host_.queue_)
        if (item.timer == this) item.timer = nullptr;
      pending_ = false;
    }
    enabled_ = enabled;
  }
  bool Enabled() const override { return enabled_; }
  void SetTag(int tag) override { tag_ = tag; }
  int Tag() const override { return tag_; }
  void SetOnTimer(std::function<void(IWindowTimer&)> handler) override {
    handler_ = std::move(handler);
  }

  int interval_ = 1000;
  bool enabled_ = false;
  int tag_ = 0;
  bool pending_ = false;  // an elapse waits in the queue (they coalesce)
  std::uint64_t due_ = 0;
  std::function<void(IWindowTimer&)> handler_;

 private:
  FakeHost& host_;
};

FakeHost::~FakeHost() {
  for (Timer* t : timers_) t->enabled_ = false;
}

std::uint32_t FakeHost::TickCount() const { return now_; }

void FakeHost::PostMessage(const WindowMessage& message) {
  std::lock_guard lock(mutex_);
  queue_.push_back(Item{false, message, nullptr});
}

std::size_t FakeHost::Waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void FakeHost::ProcessMessages() {
  ++pumps_;
  if (onPump_) onPump_();
  // Only what waits now; what handlers post runs on the next pump.
  std::size_t n = Waiting();
  while (n-- > 0) {
    Item item;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      item = queue_.front();
      queue_.pop_front();
    }
    if (item.isTimer) {
      if (item.timer == nullptr) continue;  // destroyed while waiting
      item.timer->pending_ = false;
      if (item.timer->handler_) item.timer->handler_(*item.timer);
    } else if (handler_) {
      handler_(item.message);
    }
  }
}

void FakeHost::MoveClock(std::uint64_t ms, bool pump) {
  const std::uint64_t end = elapsed_ + ms;
  for (;;) {
    std::uint64_t next = end;
    for (Timer* t : timers_)
      if (t->enabled_) next = std::min(next, t->due_);
    next = std::max(next, elapsed_);  // a nested wait may have moved past `end`
    now_ += static_cast<std::uint32_t>(next - elapsed_);
    elapsed_ = next;
    for (Timer* t : timers_) {
      if (t->enabled_ && t->due_ <= elapsed_) {
        t->due_ = elapsed_ + std::uint64_t(t->interval_);
        if (!t->pending_) {
          t->pending_ = true;
          std::lock_guard lock(mutex_);
          queue_.push_back(Item{true, {}, t});
        }
      }
    }
    if (pump) ProcessMessages();
    if (elapsed_ >= end) break;
  }
}

void FakeHost::Wait(std::uint32_t ms, bool pump) { MoveClock(ms, pump); }

void FakeHost::PumpOnce(std::uint32_t ms) {
  if (Waiting() > 0) {
    ProcessMessages();
    return;
  }
  // Nothing waits: the clock moves to the next elapse (or by `ms`).
  std::uint64_t next = elapsed_ + ms;
  for (Timer* t : timers_)
    if (t->enabled_) next = std::min(next, t->due_);
  MoveClock(next > elapsed_ ? next - elapsed_ : 0, true);
}

std::unique_ptr<IWindowTimer> FakeHost::CreateTimer() {
  auto t = std::make_unique<Timer>(*this);
  timers_.push_back(t.get());
  return t;
}

void FakeHost::Unregister(Timer* t) {
  timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
  std::lock_guard lock(mutex_);
  for (Item& item : queue_)
    if (item.timer == t) item.timer = nullptr;
}

}  // namespace mu
