// The record of a run for service (--log FILE): what a technician asks a
// customer for. Every line has its local time and a kind:
//   2025-03-14 09:12:03.481 start   meterupdate 0.1.0, window, folder /home/u/meter
//   2025-03-14 09:12:05.002 memo    Multi Z47r gefunden an COM 1
//   2025-03-14 09:12:09.774 box     Info: Download jetzt starten? -> Yes
// The file is appended to and each line flushed at once, so that a crash or
// a pulled plug leaves what happened before it.
//
// Threading: GUI thread only (the form and its view).
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "app/View.h"

namespace mu {

enum class UpdateOutcome;

class RunLog {
 public:
  // Null with `error` set when `file` cannot be opened for appending.
  static std::shared_ptr<RunLog> Open(const std::filesystem::path& file, std::string& error);

  // `text` in Windows-1252, as the memo holds it; each of its lines (CR LF,
  // CR or LF) becomes a line of the log with the same time and kind.
  void Write(std::string_view kind, std::string_view text);
  // The same for UTF-8 text (paths, the program's own notes).
  void WriteUtf8(std::string_view kind, std::string_view text);

  explicit RunLog(std::ofstream out) : out_(std::move(out)) {}

 private:
  std::ofstream out_;
};

// How a run ended, with the status the console ends with.
std::string OutcomeText(UpdateOutcome outcome);

// The view the form talks to when a run log is kept: everything goes on to
// `inner`; memo lines, boxes with their answers, the loader's diagnostic
// lines, the meter's identity fields and the ports of the status bar are
// written to the log as well. Every method of IUpdateView is passed on, so a
// method added there must be added here.
class RunLogView final : public IUpdateView {
 public:
  RunLogView(IUpdateView& inner, std::shared_ptr<RunLog> log)
      : inner_(inner), log_(std::move(log)) {}

  void MemoAppend(std::string_view text) override;
  void MemoClear() override { inner_.MemoClear(); }
  void SetStatusPanel(int panel, std::string_view text) override;
  void RepaintStatusBar() override { inner_.RepaintStatusBar(); }
  void SetTitle(std::string_view text) override { inner_.SetTitle(text); }
  void SetProgressMax(int max) override { inner_.SetProgressMax(max); }
  void SetProgressPosition(int position) override { inner_.SetProgressPosition(position); }
  int ProgressPosition() const override { return inner_.ProgressPosition(); }
  void SetDeviceField(DeviceField field, std::string_view text) override;
  void SetDownloadList(const std::vector<std::string>& names) override;
  void SetOkEnabled(bool enabled) override { inner_.SetOkEnabled(enabled); }
  void SetMenuEnabled(std::string_view item, bool enabled) override {
    inner_.SetMenuEnabled(item, enabled);
  }
  void SetMenuVisible(std::string_view item, bool visible) override {
    inner_.SetMenuVisible(item, visible);
  }
  void SetMenuChecked(std::string_view item, bool checked) override {
    inner_.SetMenuChecked(item, checked);
  }
  void SetMenusLocked(bool locked) override { inner_.SetMenusLocked(locked); }
  void SetInfoText(std::string_view text, bool visible) override {
    inner_.SetInfoText(text, visible);
  }
  void ShowWaitPanel(bool visible) override { inner_.ShowWaitPanel(visible); }
  void ShowStopPanel(bool visible) override { inner_.ShowStopPanel(visible); }
  MsgResult MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                       MsgButtons buttons) override;
  void Diagnostic(std::string_view text) override;
  void CloseWindow() override { inner_.CloseWindow(); }
  IComponentTree* ComponentTree() override { return inner_.ComponentTree(); }

 private:
  IUpdateView& inner_;
  std::shared_ptr<RunLog> log_;
  std::string panels_[2];  // the ports' panels last logged: a change is logged once
};

}  // namespace mu
