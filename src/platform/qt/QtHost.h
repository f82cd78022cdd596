// The real host on QtCore's event loop; used by the window and the console.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <deque>
#include <mutex>

#include "platform/Host.h"

namespace mu {

class QtHost final : public Host {
 public:
  QtHost();
  ~QtHost() override;

  std::uint32_t TickCount() const override;
  void SetMessageHandler(MessageHandler handler) override;
  void PostMessage(const WindowMessage& message) override;
  void ProcessMessages() override;
  void Wait(std::uint32_t ms, bool pump) override;
  void PumpOnce(std::uint32_t ms) override;
  std::unique_ptr<IWindowTimer> CreateTimer() override;

 private:
  void DeliverPosted();

  std::mutex mutex_;  // guards posted_
  std::deque<WindowMessage> posted_;
  int wake_[2] = {-1, -1};  // pipe: a byte per post wakes the GUI thread
  std::unique_ptr<QSocketNotifier> notifier_;
  MessageHandler handler_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace mu
