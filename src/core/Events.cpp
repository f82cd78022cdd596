#include "core/Events.h"

namespace mu {

bool TEvents::RegisterProcess(TProcessCallback callback, void* object) {
  for (int i = 0; i < processCount_; ++i)
    if (nodes_[i].callback == callback && nodes_[i].object == object) return true;
  if (processCount_ == kMaxProcesses) return false;
  nodes_[processCount_++] = Node{callback, object};
  return true;
}

bool TEvents::RemoveProcess(TProcessCallback callback, void* object) {
  for (int i = 0; i < processCount_; ++i) {
    if (nodes_[i].callback == callback && nodes_[i].object == object) {
      for (int j = i + 1; j < processCount_; ++j) nodes_[j - 1] = nodes_[j];
      nodes_[--processCount_] = Node{};
      return true;
    }
  }
  return false;
}

bool TEvents::Queue(const TEvent& event) {
  if (count_ == kCapacity) {
    // Never overwrite an unread event: refuse the new one and say so.
    if (overflow_) overflow_(event);
    return false;
  }
  ring_[(read_ + count_) % kCapacity] = event;
  ++count_;
  return true;
}

bool TEvents::PostKey(std::int32_t code, std::int32_t param) {
  return Queue(TEvent{EV_KEY, param, code, 0});
}

bool TEvents::PostEvent(std::int32_t code, std::intptr_t data, std::int32_t param) {
  if (code == 0) return false;
  return Queue(TEvent{EV_MESSAGE, param, code, data});
}

bool TEvents::PostTimer(std::int32_t handle, std::int32_t param) {
  if (handle == 0) return false;
  return Queue(TEvent{EV_TIMER, param, handle, 0});
}

TEvent TEvents::GetEvent() {
  if (count_ == 0) return TEvent{};
  TEvent event = ring_[read_];
  ring_[read_] = TEvent{};
  read_ = (read_ + 1) % kCapacity;
  --count_;
  return event;
}

TEvent TEvents::DispatchEvent(TEvent event) {
  // Snapshot of the chain as it stands now: callbacks may register or remove
  // processes (themselves included) while the event travels.
  const std::array<Node, kMaxProcesses> chain = nodes_;
  const int n = processCount_;
  for (int i = n - 1; i >= 0; --i) event = chain[i].callback(chain[i].object, *this, event);
  return event;
}

}  // namespace mu
