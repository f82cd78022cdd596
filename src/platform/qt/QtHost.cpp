#include "platform/qt/QtHost.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>

namespace mu {

namespace {

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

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

// A window message on its way to the GUI thread.
class QtHost::MessageEvent final : public QEvent {
 public:
  explicit MessageEvent(const WindowMessage& message) : QEvent(kMessageEvent), Message(message) {}
  WindowMessage Message;
};

// Receives the posted messages on the GUI thread and hands them to the host's handler.
class QtHost::Receiver final : public QObject {
 public:
  explicit Receiver(QtHost& host) : host_(host) {}
  bool event(QEvent* e) override {
    if (e->type() != kMessageEvent) return QObject::event(e);
    if (host_.handler_) host_.handler_(static_cast<MessageEvent*>(e)->Message);
    return true;
  }

 private:
  QtHost& host_;
};

QtHost::QtHost() : receiver_(std::make_unique<Receiver>(*this)), start_(std::chrono::steady_clock::now()) {}

QtHost::~QtHost() = default;

std::uint32_t QtHost::TickCount() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start_);
  return static_cast<std::uint32_t>(ms.count());
}

void QtHost::SetMessageHandler(MessageHandler handler) { handler_ = std::move(handler); }

void QtHost::PostMessage(const WindowMessage& message) {
  // A plain event that Qt's queue owns and the GUI thread deletes: nothing is
  // shared with the posting thread once it is posted.
  QCoreApplication::postEvent(receiver_.get(), std::make_unique<MessageEvent>(message).release());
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
