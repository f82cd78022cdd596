// A periodic window timer as the host provides it: it elapses on the GUI
// thread, through the message loop (nested loops included), every Interval
// milliseconds while enabled.
#pragma once

#include <functional>

namespace mu {

class IWindowTimer {
 public:
  virtual ~IWindowTimer() = default;
  virtual void SetInterval(int ms) = 0;
  virtual int Interval() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetTag(int tag) = 0;
  virtual int Tag() const = 0;
  // The elapse handler; the timer passes itself as the sender.
  virtual void SetOnTimer(std::function<void(IWindowTimer& sender)> handler) = 0;
};

}  // namespace mu
