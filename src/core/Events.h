// The single event queue of the program and its chain of processes.
//
// Threading: GUI thread only. Other threads never touch a TEvents; they post
// window messages that the form turns into events. Nested use on the one
// thread (a process posting while it is called, a drain inside a drain) is
// allowed: no locks and no iterators are held across calls.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace mu {

enum : std::int32_t {
  EV_NONE = 0,
  EV_KEY = 16,
  EV_MESSAGE = 256,
  EV_TIMER = 512,
};

// Keys and the message codes that the ports and the loader drivers post or
// read. Codes below 10000 are reply numbers of the meter or private codes of
// one loader; the update's own steps are the app's (app/AppMessages.h).
enum : std::int32_t {
  KEY_OK = 13,
  KEY_ESCAPE = 27,
  MSG_COM_RECEIVED = 10000,
  MSG_METER_ACK = 10010,
  MSG_METER_ECHO = 10011,
  MSG_METER_REJECT = 10012,
  // The serial line of a port is gone (Data: its COM number): the adapter
  // was pulled or the device vanished.
  MSG_LINE_LOST = 10060,
};

// One event, copied by value. All-zero means "no event" or "handled".
// Data is whatever the message code defines: a COM number, a byte value, or
// the address of a text that the poster keeps alive until the queue is drained.
struct TEvent {
  std::int32_t Class = EV_NONE;
  std::int32_t Param = 0;
  std::int32_t Code = 0;
  std::intptr_t Data = 0;

  bool operator==(const TEvent&) const = default;
};

class TEvents;

// A process: a bound method identified by the pair (callback, object).
using TProcessCallback = TEvent (*)(void* object, TEvents& sender, TEvent event);

class TEvents {
 public:
  static constexpr int kCapacity = 50;      // unread events the ring holds
  static constexpr int kMaxProcesses = 32;  // processes registered at once

  // Called with an event that could not be queued because 50 are unread.
  using OverflowHandler = std::function<void(const TEvent&)>;

  TEvents() = default;
  TEvents(const TEvents&) = delete;
  TEvents& operator=(const TEvents&) = delete;

  void SetOverflowHandler(OverflowHandler handler) { overflow_ = std::move(handler); }

  // Appends the pair at the tail (newest). Registering a pair twice is a no-op.
  // Returns false only when kMaxProcesses are registered already.
  bool RegisterProcess(TProcessCallback callback, void* object);
  // Unlinks the first node of the pair; false when it is not registered.
  bool RemoveProcess(TProcessCallback callback, void* object);

  // Convenience for member functions: RegisterProcess<&T::Method>(this).
  template <auto Method, class T>
  bool RegisterProcess(T* object) {
    return RegisterProcess(&Trampoline<Method, T>, object);
  }
  template <auto Method, class T>
  bool RemoveProcess(T* object) {
    return RemoveProcess(&Trampoline<Method, T>, object);
  }
  template <auto Method, class T>
  static TProcessCallback CallbackOf() {
    return &Trampoline<Method, T>;
  }

  // Each returns false when the event was not queued (code/handle 0 is
  // silently ignored; a full ring is reported through the overflow handler).
  bool PostKey(std::int32_t code, std::int32_t param = 0);
  bool PostEvent(std::int32_t code, std::intptr_t data = 0, std::int32_t param = 0);
  bool PostTimer(std::int32_t handle, std::int32_t param = 0);

  // The oldest queued event, or the all-zero event when the queue is empty.
  TEvent GetEvent();
  int Pending() const { return count_; }

  // Offers the event to the newest process first, then to older ones; returns
  // what the oldest returned. The chain is read before any callback runs, so
  // changes made during a dispatch count from the next one.
  TEvent DispatchEvent(TEvent event);

  int ProcessCount() const { return processCount_; }

  static TEvent ConsumeEvent(const TEvent&) { return TEvent{}; }

 private:
  struct Node {
    TProcessCallback callback = nullptr;
    void* object = nullptr;
  };

  template <auto Method, class T>
  static TEvent Trampoline(void* object, TEvents& sender, TEvent event) {
    return (static_cast<T*>(object)->*Method)(sender, event);
  }

  bool Queue(const TEvent& event);

  std::array<TEvent, kCapacity> ring_{};
  int read_ = 0;
  int count_ = 0;
  std::array<Node, kMaxProcesses> nodes_{};  // [0] = head (oldest)
  int processCount_ = 0;
  OverflowHandler overflow_;
};

}  // namespace mu
