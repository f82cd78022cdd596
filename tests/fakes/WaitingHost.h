// A host that records posted window messages and lets a test block until
// they arrive (a port's threads post them, a scripted port at once); timers
// and pumps are the fake host's.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/fake/FakeHost.h"

namespace mu::test {

class WaitingHost final : public Host {
 public:
  std::uint32_t TickCount() const override { return inner_.TickCount(); }
  void SetMessageHandler(MessageHandler handler) override {
    inner_.SetMessageHandler(std::move(handler));
  }
  void PostMessage(const WindowMessage& message) override {
    // Queued first, counted second: a test woken by the count finds the
    // message waiting for its pump.
    inner_.PostMessage(message);
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(message);
    }
    cv_.notify_all();
  }
  void ProcessMessages() override { inner_.ProcessMessages(); }
  void Wait(std::uint32_t ms, bool pump) override { inner_.Wait(ms, pump); }
  void PumpOnce(std::uint32_t ms) override { inner_.PumpOnce(ms); }
  std::unique_ptr<IWindowTimer> CreateTimer() override { return inner_.CreateTimer(); }

  // Blocks until `count` messages have been posted in all, or `timeout`.
  bool WaitForPosted(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return posted_.size() >= count; });
  }
  std::vector<WindowMessage> Posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  FakeHost& Inner() { return inner_; }

 private:
  FakeHost inner_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<WindowMessage> posted_;
};

}  // namespace mu::test
