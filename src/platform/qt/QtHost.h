// The real host on QtCore's event loop; used by the window and the console.
#pragma once

#include <QObject>
#include <chrono>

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
  class MessageEvent;
  class Receiver;
  // Lives on the GUI thread; messages still queued for it are dropped with it.
  std::unique_ptr<Receiver> receiver_;
  MessageHandler handler_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace mu
