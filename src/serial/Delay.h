// Fixed pauses that the meters and their loaders need (200 ms after a baud
// change, up to 32 s after a boot command). The wait blocks on the host's
// clock, never spins; with `processMessages` the window stays alive and
// handlers run inside the wait.
//
// Threading: GUI thread only.
#pragma once

#include <cstdint>

#include "platform/Host.h"

namespace mu {

class TDelay {
 public:
  explicit TDelay(Host& host) : host_(host) {}

  void SetEnable(bool enable) { Enable = enable; }
  // Every requested time is divided by it; values below 1 are stored as 1.
  void SetDividend(long dividend) { Dividend = dividend < 1 ? 1 : dividend; }
  void DelayTime(long ms, bool processMessages);

  bool Enable = false;
  long Dividend = 1;

 private:
  Host& host_;
};

}  // namespace mu
