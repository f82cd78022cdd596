#include "platform/qt/QtHost.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <thread>

namespace mu {

namespace {

class QtWindowTimer final : public IWindowTimer {
 public:
  QtWindowTimer() {
    // Coarse window timers would stretch every time-out; precise ones keep
    // the protocol's waits as specified.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1000);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (handler_) handler_(*this);
    });
  }
  void SetInterval(int ms) override { timer_.setInterval(ms < 1 ? 1 : ms); }
  int Interval() const override { return timer_.interval(); }
  void SetEnabled(bool enabled) override {
    if (enabled && !timer_.isActive())
      timer_.start();
    else if (!enabled)
      timer_.stop();
  }
  bool Enabled() const override { return timer_.isActive(); }
  void SetTag(int tag) override { tag_ = tag; }
  int Tag() const override { return tag_; }
  void SetOnTimer(std::function<void(IWindowTimer&)> handler) override {
    handler_ = std::move(handler);
  }

 private:
  QTimer timer_;
  int tag_ = 0;
  std::function<void(IWindowTimer&)> handler_;
};

}  // namespace

QtHost::QtHost() : start_(std::chrono::steady_clock::now()) {
  // Threads hand messages over through our own queue and wake the GUI thread
  // with a byte on a pipe: nothing but the mutex-guarded queue is shared.
  if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  if (wake_[0] >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(wake_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { DeliverPosted(); });
  }
}

QtHost::~QtHost() {
  notifier_.reset();
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

void QtHost::DeliverPosted() {
  char drain[64];
  while (read(wake_[0], drain, sizeof drain) > 0) {
  }
  // One at a time: a handler may run a nested loop that delivers the next
  // ones, and the order of the posts is kept.
  for (;;) {
    WindowMessage m;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      m = posted_.front();
      posted_.pop_front();
    }
    if (handler_) handler_(m);
  }
}

std::uint32_t QtHost::TickCount() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start_);
  return static_cast<std::uint32_t>(ms.count());
}

void QtHost::SetMessageHandler(MessageHandler handler) { handler_ = std::move(handler); }

void QtHost::PostMessage(const WindowMessage& message) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(message);
  }
  const char wake = 1;
  // A full pipe already holds a wake-up: nothing is lost.
  [[maybe_unused]] auto n = write(wake_[1], &wake, 1);
}

void QtHost::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtHost::Wait(std::uint32_t ms, bool pump) {
  if (ms == 0) {
    if (pump) ProcessMessages();
    return;
  }
  if (!pump) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  QEventLoop loop;
  QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  // Once the application quits, every nested loop returns at once (-1) until
  // the outermost one has ended: the time is slept, not spun, in slices, so
  // that a caller that was told to stop (TDelay disabled) learns it soon.
  if (loop.exec() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 100u)));
}

void QtHost::PumpOnce(std::uint32_t ms) {
  // The timer only guarantees a wake-up; whatever arrives first ends the wait.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(static_cast<int>(ms));
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

std::unique_ptr<IWindowTimer> QtHost::CreateTimer() { return std::make_unique<QtWindowTimer>(); }

}  // namespace mu
