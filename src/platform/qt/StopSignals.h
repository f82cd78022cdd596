// SIGINT and SIGTERM as an event of the Qt loop: the handler only writes a
// byte to a pipe, the loop calls the owner's function. One instance at a
// time; the previous handlers come back when it ends.
//
// Threading: construct and destroy on the GUI thread; the function runs there.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace mu {

class StopSignals {
 public:
  explicit StopSignals(std::function<void()> onStop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the pipe could not be made (the default handlers stay).
  bool Installed() const { return installed_; }
  // Readable from a stop signal until the Qt loop has taken it: code that
  // blocks the loop (a question at the terminal) polls it beside its input.
  int PendingFd() const;

 private:
  std::function<void()> onStop_;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool installed_ = false;
};

}  // namespace mu
