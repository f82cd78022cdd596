// The update window on a terminal: memo lines to stdout (UTF-8) as they
// appear, progress and status to stderr, message boxes printed and answered
// by --yes/--no or a prompt.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "app/View.h"

namespace mu {

class ConsoleView final : public IUpdateView {
 public:
  ConsoleView(std::optional<bool> answer, std::FILE* out = stdout, std::FILE* err = stderr);

  void MemoAppend(std::string_view text) override;
  void MemoClear() override {}
  void SetStatusPanel(int panel, std::string_view text) override;
  void RepaintStatusBar() override {}
  void SetTitle(std::string_view text) override;
  void SetProgressMax(int max) override { progressMax_ = max > 0 ? max : 1; }
  void SetProgressPosition(int position) override;
  int ProgressPosition() const override { return progress_; }
  void SetDeviceField(DeviceField field, std::string_view text) override;
  void SetDownloadList(const std::vector<std::string>&) override {}
  void SetOkEnabled(bool) override {}
  void SetMenuEnabled(std::string_view, bool) override {}
  void SetMenuVisible(std::string_view, bool) override {}
  void SetMenuChecked(std::string_view, bool) override {}
  void ShowWaitPanel(bool) override {}
  void ShowStopPanel(bool) override {}
  MsgResult MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                       MsgButtons buttons) override;
  void Diagnostic(std::string_view text) override;
  void CloseWindow() override { closeRequested_ = true; }

  bool CloseRequested() const { return closeRequested_; }

 private:
  void Status(const std::string& line);

  std::optional<bool> answer_;
  std::FILE* out_;
  std::FILE* err_;
  bool errIsTerminal_ = false;
  bool inTerminal_ = false;
  int progress_ = 0;
  int progressMax_ = 40;
  std::string title_;
  bool closeRequested_ = false;
};

}  // namespace mu
