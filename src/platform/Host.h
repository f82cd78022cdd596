// What the program needs of its platform: posted window messages, a message
// pump, window timers, a monotonic millisecond clock and blocking waits.
// The Qt host runs the window and the console; the fake host runs unit tests
// on a virtual clock.
//
// Threading: PostMessage may be called from any thread. Everything else is
// for the GUI thread only; message handlers and timer elapses run there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/WindowTimer.h"

namespace mu {

// A window message as the serial threads send it to the form.
struct WindowMessage {
  std::uint32_t Msg = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
};

class Host {
 public:
  using MessageHandler = std::function<void(const WindowMessage&)>;

  virtual ~Host() = default;

  // Milliseconds of a monotonic clock, wrapping at 2^32 like the tick counter.
  virtual std::uint32_t TickCount() const = 0;

  // The receiver of posted messages (the main form). Messages posted while no
  // handler is set are dropped.
  virtual void SetMessageHandler(MessageHandler handler) = 0;
  // Thread-safe; the handler runs later on the GUI thread.
  virtual void PostMessage(const WindowMessage& message) = 0;
  // Handles every window message, timer elapse and posted call waiting now.
  virtual void ProcessMessages() = 0;
  // Blocks the GUI thread for up to `ms` milliseconds without spinning. With
  // `pump` the window stays alive: messages and elapses are handled as they
  // arrive; without it they wait until a later pump. May return early.
  virtual void Wait(std::uint32_t ms, bool pump) = 0;

  // Handles what is waiting now; when nothing is, blocks until a message or a
  // timer elapse arrives or `ms` pass, and handles that. For loops that wait
  // for "done" without spinning.
  virtual void PumpOnce(std::uint32_t ms) = 0;

  // A new, disabled window timer with an interval of 1000 ms.
  virtual std::unique_ptr<IWindowTimer> CreateTimer() = 0;
};

}  // namespace mu
