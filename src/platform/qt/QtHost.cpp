#include "platform/qt/QtHost.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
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
    if (enabled && !timer_.isActive()) timer_.start();
    else if (!enabled) timer_.stop();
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

QtHost::QtHost() : receiver_(std::make_unique<QObject>()), start_(std::chrono::steady_clock::now()) {}

QtHost::~QtHost() = default;

std::uint32_t QtHost::TickCount() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start_);
  return static_cast<std::uint32_t>(ms.count());
}

void QtHost::SetMessageHandler(MessageHandler handler) { handler_ = std::move(handler); }

void QtHost::PostMessage(const WindowMessage& message) {
  QObject* receiver = receiver_.get();
  QMetaObject::invokeMethod(
      receiver, [this, message] {
        if (handler_) handler_(message);
      },
      Qt::QueuedConnection);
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
  loop.exec();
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
