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
// written to the log as well.
class RunLogView final : public ForwardingView {
 public:
  RunLogView(IUpdateView& inner, std::shared_ptr<RunLog> log)
      : ForwardingView(inner), log_(std::move(log)) {}

  void MemoAppend(std::string_view text) override;
  void SetStatusPanel(int panel, std::string_view text) override;
  void SetDeviceField(DeviceField field, std::string_view text) override;
  void SetDownloadList(const std::vector<std::string>& names) override;
  MsgResult MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                       MsgButtons buttons) override;
  void Diagnostic(std::string_view text) override;

 private:
  std::shared_ptr<RunLog> log_;
  std::string panels_[2];  // the ports' panels last logged: a change is logged once
};

}  // namespace mu
