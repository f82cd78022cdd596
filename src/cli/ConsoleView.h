// The update window on a terminal: memo lines to stdout (UTF-8) as they
// appear, progress and status to stderr, message boxes printed and answered
// by --yes/--no or a prompt. The question whether to write firmware the
// meter already holds is answered Yes only with --force: --yes leaves an
// up-to-date meter as it is. Texts that send the user to the window's OK
// button name the command to run again instead (ConsoleAdvice).
//
// Into a pipe or a file every step is one line, named in the run's language
// ("Baud 4800", "Seriennummer: ..."); the title, which repeats the progress
// panel, is not printed. On a terminal the steps share one live line (a bar,
// the step, and for a programming run the time taken and the time left),
// which is cleared before any other line is printed and ended with a newline
// when the run ends; the device fields, the ports and the meter's port stay
// as lines of their own.
//
// Threading: GUI thread only.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "app/View.h"
#include "cli/ConsoleAdvice.h"

namespace mu {

struct ConsoleSettings {
  std::optional<bool> Answer = std::nullopt;  // --yes / --no
  bool Force = false;                         // --force: the re-flash question takes Yes
  // The command the texts name to run the program again (shell-quoted, UTF-8).
  std::string Command = "meterupdate --cli";
  std::FILE* Out = stdout;
  std::FILE* Err = stderr;
  std::istream* In = &std::cin;
  // Whether stderr and the input are terminals, and the terminal's width;
  // asked of the system when not given (tests give them).
  std::optional<bool> ErrIsTerminal = std::nullopt;
  std::optional<bool> InIsTerminal = std::nullopt;
  std::optional<int> Columns = std::nullopt;
  std::function<std::chrono::steady_clock::time_point()> Now = std::chrono::steady_clock::now;
  // Readable when the program is told to stop: a question waiting at the
  // terminal then takes No at once (-1: none).
  int StopFd = -1;
};

class ConsoleView final : public IUpdateView {
 public:
  explicit ConsoleView(ConsoleSettings settings);
  explicit ConsoleView(std::optional<bool> answer)
      : ConsoleView(ConsoleSettings{.Answer = answer}) {}
  ~ConsoleView() override;
  ConsoleView(const ConsoleView&) = delete;
  ConsoleView& operator=(const ConsoleView&) = delete;

  // Ends the live line with a newline; what follows starts on a line of its own.
  void Finish();
  // The program is stopping: every later question takes No without asking.
  void Stop() { stopped_ = true; }

  void MemoAppend(std::string_view text) override;
  void MemoClear() override {}
  void SetStatusPanel(int panel, std::string_view text) override;
  void RepaintStatusBar() override {}
  void SetTitle(std::string_view) override {}
  void SetProgressMax(int max) override { progressMax_ = max > 0 ? max : 1; }
  void SetProgressPosition(int position) override;
  int ProgressPosition() const override { return progress_; }
  void SetDeviceField(DeviceField field, std::string_view text) override;
  void SetDownloadList(const std::vector<std::string>&) override {}
  void SetOkEnabled(bool) override {}
  void SetMenuEnabled(std::string_view, bool) override {}
  void SetMenuVisible(std::string_view, bool) override {}
  // The language menu's check mark is the run's language.
  void SetMenuChecked(std::string_view item, bool checked) override;
  void ShowWaitPanel(bool) override {}
  void ShowStopPanel(bool) override {}
  MsgResult MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                       MsgButtons buttons) override;
  void Diagnostic(std::string_view text) override;
  void CloseWindow() override { closeRequested_ = true; }

  bool CloseRequested() const { return closeRequested_; }

 private:
  // A status line that stays (a line of its own on a terminal too).
  void Line(const std::string& text);
  // A step: the live line on a terminal, a line of its own otherwise.
  void Step(const std::string& text);
  void Progress(const std::string& text);
  void DrawLive();
  void ClearLive();
  std::string Bar() const;

  // Waits for a line at the terminal; false when a stop came first.
  bool ReadAnswer(std::string& line);

  ConsoleSettings settings_;
  ConsoleAdvice advice_;
  bool stopped_ = false;
  bool errIsTerminal_ = false;
  bool inIsTerminal_ = false;
  int columns_ = 80;
  int language_ = 0;
  int progress_ = 0;
  int progressMax_ = 40;
  std::string liveText_;     // the step the live line shows
  bool liveShown_ = false;   // the live line stands on the terminal, unended
  std::string lastLine_[5];  // per panel: the last line printed, not repeated
  // A programming run's percentage: when it began and the last whole percent printed.
  std::optional<std::chrono::steady_clock::time_point> runStart_;
  double lastPercent_ = -1;
  int lastWholePercent_ = -1;
  bool closeRequested_ = false;
};

}  // namespace mu
