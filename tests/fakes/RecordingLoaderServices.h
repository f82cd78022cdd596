// The window around a loader driver, for tests: it records what the driver
// shows (commands sent, boxes, progress) and waits on the host, so on the
// fake host a driver's "loop until done" moves the virtual clock straight to
// the next arrival or time-out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/Events.h"
#include "loaders/LoaderServices.h"
#include "platform/Host.h"

namespace mu::test {

struct RecordingLoaderServices final : ILoaderServices {
  RecordingLoaderServices(Host& h, TEvents& e, std::string f)
      : host(h), events(e), folder(std::move(f)) {}

  int Language() const override { return language; }
  void ShowText(std::string_view text) override { texts.emplace_back(text); }
  void LogLine(std::string_view text) override { sent.emplace_back(text); }
  std::string ShowProgress(std::string_view, double percent) override {
    lastPercent = percent;
    return {};
  }
  void SetProgressMax(int max) override { maxima.push_back(max); }
  void SetProgressPosition(int position) override { progress = position; }
  int ProgressPosition() const override { return progress; }
  void MessageBox(std::string_view text, std::string_view, LoaderBoxIcon) override {
    boxes.emplace_back(text);
  }
  void ProcessEvents() override {
    for (TEvent e = events.GetEvent(); e.Class != EV_NONE; e = events.GetEvent())
      events.DispatchEvent(e);
  }
  void WaitForWork(unsigned ms) override { host.PumpOnce(ms); }
  int StartMode() const override { return startMode; }
  std::string DefaultFileForChip(std::int32_t) const override { return {}; }
  std::string Folder() const override { return folder; }
  void NoteProgress() override { ++progressNotes; }

  Host& host;
  TEvents& events;
  std::string folder;
  int language = 1;
  int startMode = 0;
  // Lines logged (the commands a driver sends), memo texts, message boxes.
  std::vector<std::string> sent, texts, boxes;
  std::vector<int> maxima;  // every progress maximum set, in order
  int progress = 0;
  double lastPercent = 0;
  int progressNotes = 0;  // answers the driver took as progress
};

}  // namespace mu::test
