// What a loader driver runs in, for tests: the fake host's virtual clock, a
// scripted port, the event core, the timer pool, a disabled delay and the
// recording services, wired as the update window wires them: a port's
// WM_V24_RECEIVED becomes MSG_COM_RECEIVED and the events are drained at
// once, WM_V24_LINELOST becomes MSG_LINE_LOST.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Events.h"
#include "core/Timer.h"
#include "fakes/RecordingLoaderServices.h"
#include "fakes/ScriptedPort.h"
#include "platform/fake/FakeHost.h"
#include "serial/Delay.h"

namespace mu::test {

struct DriverWindow {
  explicit DriverWindow(std::string folder) : services(host, events, std::move(folder)) {
    std::vector<IWindowTimer*> raw;
    for (int i = 0; i < TTimerPool::TIMER_MAX; ++i) {
      windowTimers.push_back(host.CreateTimer());
      raw.push_back(windowTimers.back().get());
    }
    timers.InitTimers(raw);
    host.SetMessageHandler([this](const WindowMessage& m) {
      if (m.Msg == WM_V24_RECEIVED)
        events.PostEvent(MSG_COM_RECEIVED, static_cast<std::intptr_t>(m.WParam));
      else if (m.Msg == WM_V24_LINELOST)
        events.PostEvent(MSG_LINE_LOST, static_cast<std::intptr_t>(m.WParam));
      else
        return;
      services.ProcessEvents();
    });
  }
  DriverWindow(const DriverWindow&) = delete;
  DriverWindow& operator=(const DriverWindow&) = delete;

  FakeHost host;
  ScriptedPort port{host};
  TEvents events;
  RecordingLoaderServices services;
  TTimerPool timers{events, [this] { services.ProcessEvents(); }};
  std::vector<std::unique_ptr<IWindowTimer>> windowTimers;
  TDelay delay{host};  // disabled: the protocols' fixed pauses cost nothing
};

}  // namespace mu::test
