// The outside updaters: the meter family's updater library on its worker
// thread, or, without it, the programs ZEZIdoz_8O1.exe and
// PIC32_Serial_Bootloader.exe from the program folder. The meter's port is
// closed while they work and reopened after; the GUI thread waits in 200 ms
// steps and handles window messages between them.
#include "app/OutsideUpdaters.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/Download.h"
#include "app/UpdateRun.h"
#include "core/Stringunit.h"
#include "core/TextPair.h"
#include "loaders/HexLoad.h"
#include "platform/ChildProcess.h"
#include "platform/Host.h"
#include "serial/ComPort.h"
#include "serial/Delay.h"

namespace mu {

namespace fs = std::filesystem;

namespace {

// %s: the program's path; %e: why it could not be started.
constexpr TextPair kNotStarted = {"%s konnte nicht gestartet werden: %e",
                                  "%s could not be started: %e"};
// %s: the program's path; %d: its exit status.
constexpr TextPair kFailedStatus = {"%s hat mit dem Status %d geendet.",
                                    "%s ended with status %d."};
constexpr TextPair kPathTooLong = {
    "Der Pfad der Firmwaredatei ist f\xFCr die Updater-Bibliothek zu lang (mehr als 79 Zeichen): %s",
    "The firmware file's path is too long for the updater library (more than 79 characters): %s"};
constexpr TextPair kLibraryFailed = {"Die Updater-Bibliothek meldet einen Fehler.",
                                     "The updater library reported an error."};

// The result of a program that could not be started: no exit status of a
// program can be negative, and any value but 0 makes the caller abort.
constexpr int kNotStartedCode = -1;
constexpr int kMaxRuns = 3;       // while a program exits with 1
constexpr int kWaitStepMs = 200;  // the GUI thread pumps between the steps

// The program is started by its absolute path (never searched), and in its
// own folder.
fs::path AbsoluteFolder(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  return (ec ? folder : absolute).lexically_normal();
}

std::string Replace(std::string text, std::string_view key, std::string_view value) {
  if (std::size_t at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
  return text;
}

}  // namespace

std::vector<std::string> HexProgramArguments(const std::string& fileName, int comNumber,
                                             bool keep9600) {
  return {fileName, "-com" + std::to_string(comNumber),
          keep9600 ? "-baudrate9600" : "-baudrate38400", "-auto", "-exit"};
}

std::vector<std::string> Pic32ProgramArguments(const std::string& fileName, int comNumber) {
  // The COM number in decimal: a single character "1" + index would read
  // ':' for COM10.
  return {"-f" + fileName, "-c" + std::to_string(comNumber), "-b7", "-a"};
}

namespace {

// Runs an outside program up to three times while it exits with 1 and
// returns the last exit status. A program that cannot be started counts as a
// run: it is reported in the memo and ends the runs with kNotStartedCode.
class ProgramRuns {
 public:
  ProgramRuns(IRunOutput& out, IRunControl& control, Host& host, TDelay& wait,
              const fs::path& folder, std::string_view name, std::vector<std::string> args)
      : out_(out),
        control_(control),
        host_(host),
        wait_(wait),
        folder_(AbsoluteFolder(folder)),
        program_((folder_ / name).string()),
        args_(std::move(args)) {}

  // `titleTicks` > 0 shows the title-bar progress while a program runs.
  int Run(double titleTicks, long pauseMs) {
    int last = 0;
    for (int run = 1; run <= kMaxRuns; ++run) {
      if (titleTicks > 0) control_.StartTitleProgress(titleTicks);
      LogStart();
      ChildProcess child;
      // The program works in the program folder, where relative firmware
      // names lie.
      if (const int error = child.Start(program_, args_, folder_.string()); error != 0) {
        control_.StopTitleProgress();
        ReportNotStarted(error);
        return kNotStartedCode;
      }
      while (!child.WaitStep(kWaitStepMs)) host_.ProcessMessages();
      last = child.ExitCode();
      control_.StopTitleProgress();
      wait_.DelayTime(pauseMs, true);
      if (last != 1) break;
    }
    if (last != 0) {
      std::string reason =
          WithValue(kFailedStatus[out_.LanguageIndex() == 1], Utf8ToCp1252(program_));
      KeepAsAbortReason(Replace(std::move(reason), "%d", std::to_string(last)));
    }
    return last;
  }

 private:
  void LogStart() {
    std::string line = Utf8ToCp1252(program_);
    for (const std::string& a : args_) line += " " + a;
    out_.LogLine(line);
  }

  void ReportNotStarted(int error) {
    std::string line = WithValue(kNotStarted[out_.LanguageIndex() == 1], Utf8ToCp1252(program_));
    line = Replace(std::move(line), "%e", std::generic_category().message(error));
    KeepAsAbortReason(std::move(line));
  }

  // In the memo now, and under the abort text that clears the memo when
  // the run ends: the user sees why every OK ends the same way.
  void KeepAsAbortReason(std::string line) {
    // The line holds a path: no placeholder substitution here.
    out_.View().MemoAppend(line);
    control_.SetAbortReason(std::move(line));
  }

  IRunOutput& out_;
  IRunControl& control_;
  Host& host_;
  TDelay& wait_;
  fs::path folder_;
  std::string program_;
  std::vector<std::string> args_;
};

std::uintmax_t FileSizeIn(const fs::path& folder, const std::string& fileName) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(folder / fileName, ec);
  return ec ? 0 : size;
}

}  // namespace

int TDownload::RunHexLoader(const std::string& fileName) {
  IUpdateView& view = out_.View();
  view.ShowWaitPanel(false);
  if (run_.Download.MainFile.size() <= 4) return 1;

  const int com = ports_.MeterComNumber();
  // The library and the programs open the port themselves.
  if (TComPort* port = ports_.Port(run_.MeterPort)) {
    port->SaveLastV24Parameter();
    port->Close();
  }
  // In title-timer ticks (300 ms): the title shows ticks / duration × 100 %.
  run_.Download.ExpectedDuration =
      static_cast<float>(FileSizeIn(settings_.Folder(), fileName) / 2000);

  int result = 0;
  {
    THexLoad loader(host_, settings_.Folder());
    if (loader.IsLoaded()) {
      view.SetProgressMax(THexLoad::kProgressMax);
      view.SetProgressPosition(0);
      wait_.DelayTime(1000, true);
      // A relative name lies in the program folder, which need not be ours.
      fs::path path(fileName);
      if (path.is_relative()) path = settings_.Folder() / path;
      const std::string libraryPath = path.lexically_normal().string();
      if (!loader.Start(libraryPath, com)) {
        std::string reason = WithValue(kPathTooLong[out_.LanguageIndex() == 1], libraryPath);
        view.MemoAppend(reason);
        control_.SetAbortReason(std::move(reason));
        result = 1;
      } else {
        // Each step ends early when the worker reports progress or its end;
        // the reports are posted messages, handled by the pump.
        while (!loader.WaitForReport(std::chrono::milliseconds(kWaitStepMs)))
          host_.ProcessMessages();
        host_.ProcessMessages();
        // A failed library run is a failed download, never a success.
        if (!loader.Succeeded()) {
          out_.ShowText(kLibraryFailed[out_.LanguageIndex() == 1]);
          control_.SetAbortReason(std::string(kLibraryFailed[out_.LanguageIndex() == 1]));
          result = 1;
        }
      }
      control_.StopTitleProgress();
    } else {
      ProgramRuns runs(out_, control_, host_, wait_, settings_.Folder(), kHexProgram,
                       HexProgramArguments(fileName, com, run_.Download.MainAtMark));
      wait_.DelayTime(1000, true);
      result = runs.Run(std::max(1.0f, run_.Download.ExpectedDuration), 1000);
    }
  }

  if (TComPort* port = ports_.Port(run_.MeterPort)) {
    port->Open(&host_, com - 1, true);
    // After a successful update in start mode 2 the meter's new software
    // talks 9600 baud, 2 stop bits.
    if (run_.StartMode != 2 || result != 0)
      port->LoadLastV24Parameter();
    else
      port->ChangeV24Parameter(B__9600, S_2, NoParity, true);
  }
  wait_.DelayTime(500, false);
  out_.ShowProgress("", -1);
  return result;
}

int TDownload::RunPic32Loader(const std::string& fileName) {
  out_.View().ShowWaitPanel(false);
  if (run_.Download.MainFile.size() <= 4) return 1;

  const int com = ports_.MeterComNumber();
  if (TComPort* port = ports_.Port(run_.MeterPort)) {
    port->SaveLastV24Parameter();
    port->Close();
  }
  wait_.DelayTime(1000, true);
  ProgramRuns runs(out_, control_, host_, wait_, settings_.Folder(), kPic32Program,
                   Pic32ProgramArguments(fileName, com));
  run_.Download.ExpectedDuration =
      static_cast<float>(FileSizeIn(settings_.Folder(), fileName) / 800);
  // The title-bar progress stays off while this program runs.
  const int result = runs.Run(0, 1500);

  if (TComPort* port = ports_.Port(run_.MeterPort)) {
    port->Open(&host_, com - 1, true);
    port->LoadLastV24Parameter();
  }
  wait_.DelayTime(200, true);
  out_.ShowProgress("", -1);
  return result;
}

}  // namespace mu
