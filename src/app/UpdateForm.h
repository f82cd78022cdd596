// The logic of the main window: start-up, the event core, the timer pool,
// the output and progress services and the close handler. It talks to an
// IUpdateView, never to widgets, so the Qt window, the console and tests
// drive the same code.
//
// Threading: everything on the GUI thread. Serial threads reach the form only
// through Host::PostMessage (handled by Dispatch).
#pragma once

#include <filesystem>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "app/Configuration.h"
#include "app/Download.h"
#include "app/Identity.h"
#include "loaders/BasicLoader.h"
#include "loaders/DeviceRecord.h"
#include "app/View.h"
#include "core/Events.h"
#include "core/Timer.h"
#include "lang/Language.h"
#include "platform/Host.h"
#include "serial/ComPort.h"
#include "serial/Delay.h"
#include "serial/PortMap.h"

namespace mu {

class ChildProcess;
class RunLog;
class RunLogView;
class TAirPressure;
class TFileTransfer;
class TMeterLink;
class TUpdateMachine;

struct UpdateFormOptions {
  std::filesystem::path Folder = ".";  // program folder: configuration, firmware, languages
  bool Debug = false;
  long DelayDivisor = 1;
  // COM number -> device; when set, only these ports exist.
  std::optional<std::map<int, std::string>> Ports;
  // --log: the record of the run for service; null for none.
  std::shared_ptr<RunLog> Log;
  // The folder is the user's, chosen because none was given: the memo names it.
  bool UserFolder = false;
};

// How a run ended, for the console's exit status.
enum class UpdateOutcome { None, Completed, NoDownload, Aborted, NoMeter, ConfigMissing };

class TUpdateForm {
 public:
  TUpdateForm(Host& host, IUpdateView& view, UpdateFormOptions options);
  ~TUpdateForm();
  TUpdateForm(const TUpdateForm&) = delete;
  TUpdateForm& operator=(const TUpdateForm&) = delete;

  // The start-up sequence. False when a configuration file is missing: the
  // message box was shown and the window asked to close.
  bool Start();

  // ---- handlers of the window ----
  void OkBitBtnClick();
  // The window asks to close. During a run (a loader driver, the file
  // system's transfer, an outside updater) the run is cancelled first and
  // false returned: the window stays until the run has unwound, then closes
  // by itself. True when the form has closed its ports and may go.
  bool FormClose();
  void Beenden();
  // Ends what runs the way Escape ends a loader run: every fixed wait ends at
  // once, the driver restores the port, the abort text is shown. For window
  // close, Beenden, SIGINT and SIGTERM.
  void Cancel();
  bool Cancelled() const { return cancelled_; }
  // Held while a programming run blocks in a nested loop; a close request
  // waits until the last guard is gone.
  class RunGuard {
   public:
    explicit RunGuard(TUpdateForm& form, bool outsideProgram = false);
    ~RunGuard();
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

   private:
    TUpdateForm& form_;
    bool outside_;
  };
  bool RunActive() const { return runDepth_ > 0; }
  // A step of the update that comes up inside a run's nested loop (the
  // restarted meter's prompt during the run's closing pause) waits for the
  // run's end, so that nothing is sent before the driver gave the line back.
  void DeferUntilRunEnds(const TEvent& event) { deferred_.push_back(event); }
  // The meter gave a valid answer (or the program itself is busy): the
  // update watchdog starts its 120 s anew.
  void NoteProgress();
  // Shown under the abort text by the next ShowAbort (why the run ended).
  void SetAbortReason(std::string reason) { abortReason_ = std::move(reason); }
  std::string TakeAbortReason() { return std::exchange(abortReason_, std::string()); }
  void Dispatch(const WindowMessage& message);

  // ---- output and progress services ----
  void ShowText(std::string_view text);
  void LogLine(std::string_view text);
  std::string SubstitutePlaceholders(std::string text, std::size_t capacity = 800) const;
  std::string ShowProgress(std::string_view prefix, double percent);
  // A progress report of the updater-library thread (WM_HEXLOAD_PROGRESS):
  // the wait progress bar's position and the percentage in title and panel 4.
  void ShowLoaderProgress(int barPosition, double percent);
  void ClearDeviceFields();
  TEvent ProcessEvents();
  // Writes to every open port; length -1 sends up to the first 0x00.
  void WriteAllPorts(const char* bytes, int length, bool asynchronous);
  void WriteAllPorts(std::string_view text) {
    WriteAllPorts(text.data(), static_cast<int>(text.size()), false);
  }
  // Index in the port table of a COM number: 0 with a fixed port; the number
  // of ports when no port has it.
  int PortIndexOf(int comNumber) const;
  int PortCount() const { return portCount_; }
  // The i-th port of the table, or null.
  TComPort* Port(int i) const;

  // ---- state ----
  TEvents& Events() { return events_; }
  TTimerPool& Timers() { return timers_; }
  TDelay& Wait() { return wait_; }
  IUpdateView& View() { return view_; }
  Host& HostRef() { return host_; }

  int LanguageIndex() const { return language_; }
  bool DebugMode() const { return debugMode_; }
  void SetDebugMode(bool on) { debugMode_ = on; }
  const UpdateIniSettings& UpdateIni() const { return updateIni_; }
  const ProgDeviceSettings& ProgDevice() const { return progDevice_; }
  const FirmwareScan& Firmware() const { return firmware_; }
  const std::filesystem::path& Folder() const { return options_.Folder; }
  std::string LanguageFile() const { return language_ == 1 ? "Update.Eng" : "Update.Deu"; }

  static constexpr int kMaxOpenPorts = 10;

  int MeterPort = -1;          // index of the port on which the meter answered
  int MeterComNumber() const;  // its COM number, 0 while none answered
  int StartMode = 0;           // working start mode (0..3)
  int LoaderKind = 0;          // working loader kind (0..3)
  int ReplyTimer = 0;          // handle of the update's reply timer, 0 when none runs
  bool LineErrorSeen = false;
  std::int32_t CalibrationTask = -1;  // air-pressure state
  bool VersionCheck = true;
  MeterIdentity Identity;       // NAME is Identity.DeviceName
  DownloadSettings Download;    // DATEI is Download.MainFile
  bool LabPath = false;         // lab-path mode (start mode 3 turned into 2)
  DeviceRecord Device;          // what the loader drivers read and write
  std::vector<int> ComNumbers;  // 1-based COM number of each usable port

  TMeterLink& Link() { return *link_; }
  TUpdateMachine& Machine() { return *machine_; }
  TDownload& DownloadOps() { return *download_; }
  TAirPressure& AirPressure() { return *airPressure_; }

  void StartSecTimer();
  void StopSecTimer();
  // The update watchdog: runs from OK until the run ends.
  void StartWatchdog();
  void StopWatchdog();
  // A meter port whose line was lost, or that is closed: opened anew by path.
  void ReopenLostPorts();
  bool LineLostOnMeterPort() const;
  // Runs the boot loader again on a meter that waits in it (the file whose
  // run failed last).
  bool ResumeBsl();
  // With a fixed port the update works on one port.
  void LimitToFixedPort();
  // Once the meter answered, the other ports are closed.
  void CloseAllButMeterPort();

  // ---- programming paths and device operations ----
  int FindAirPressure();
  bool ProgramMainFileBsl(bool plain);
  bool RunBsl(bool f5xx, int fileIndex, const std::string& file, bool askVector) {
    return RunBslEntry(f5xx, fileIndex, file, askVector, 1);
  }
  bool RunBslEntry(bool f5xx, int fileIndex, const std::string& file, bool askVector,
                   int entryMode);
  bool ProgramSecondaryFile();
  // The last boot-loader run (the one ResumeBsl repeats) was the secondary file's.
  bool ResumedSecondary() const { return lastBslFileIndex_ == 1; }
  bool ProgramWince();
  void StartBasicLoader();
  void StartSensorSoftware();
  void StartFileTransfer();
  // The processes that answer the meter's prompts after the firmware
  // (file transfer, air pressure) leave when a run ends early.
  void StopMeterTransfers();
  // ---- menu commands and hidden keys ----
  void TGZ47rProgrammingClick(int tag);
  void LabXXXClick(int tag);
  void ReadmeClick();
  void LanguageClick(int tag);
  void SWVersionClick();
  void SpeedButton1Click();
  // Key released with the shift state (bit 0 shift, 1 alt, 2 ctrl).
  void FormKeyUp(int key, int shift);
  // Translates the window from the language file of the current language.
  void TranslateWindow();
  TLanguage UpdateSprachDialog;  // the window's translation component
  // Rewrites Update.ini with the current language; 0, or -1 after its box.
  int SaveSettings();
  bool LabMenuUsed = false;  // a download was started from "Lab XXX"
  // A path this build does not have: said in an error box and in the log.
  void ReportMissingPath(std::string_view what);

  // Closes every port (the boot-loader hint may ask for it) and opens them again.
  void ReleasePorts();
  void ReopenPorts();
  // Lists and opens the ports anew (none was open); a port that cannot be
  // used and was not named before is named now. True when a port is open.
  bool OpenPortsAgain();
  // Ends the run: the window closes and the program ends with `outcome`.
  void EndProgram(UpdateOutcome outcome);

  UpdateOutcome Outcome() const { return outcome_; }
  void SetOutcome(UpdateOutcome outcome);
  // Told whenever a run ends (the console leaves its loop on it).
  void SetOnOutcome(std::function<void(UpdateOutcome)> hook) { onOutcome_ = std::move(hook); }

  // Started by the outside-program paths; the title shows ticks / total.
  void StartTitleProgress(double totalTicks);
  void StopTitleProgress();

 private:
  void SecTimerTimer();
  void WatchdogTimer();
  void OnLineLost(const WindowMessage& message);
  void TitleTimerTimer();
  void ReportOverflow(const TEvent& event);
  bool PrepareFromBlock(int block, bool withDefaultFile);
  void StartMenuDownload(std::int32_t code);
  TEvent MenuDownloadProcess(TEvents& sender, TEvent event);
  void ListPorts();
  void OpenPorts();
  // A line about the ports in the memo, each only once.
  void NotePortOnce(std::string line);
  // A missing configuration file's text and the path that was looked for.
  std::string MissingConfigText(std::string_view text, std::string_view file) const;
  void OnComLineError(const WindowMessage& message);
  void ClosePorts();

  Host& host_;
  std::unique_ptr<RunLogView> logView_;  // between the form and the view when a run log is kept
  IUpdateView& view_;
  UpdateFormOptions options_;

  TEvents events_;
  TTimerPool timers_;
  std::vector<std::unique_ptr<IWindowTimer>> pooled_;  // Timer1 .. Timer5
  std::unique_ptr<IWindowTimer> secTimer_;
  std::unique_ptr<IWindowTimer> titleTimer_;
  TDelay wait_;

  PortMap portMap_;
  std::vector<std::unique_ptr<TComPort>> ports_;  // [0] is UpdateCom
  int portCount_ = 0;
  std::set<std::string> portNotes_;  // the lines NotePortOnce gave

  UpdateIniSettings updateIni_;
  ProgDeviceSettings progDevice_;
  FirmwareScan firmware_;

  int language_ = 0;
  bool debugMode_ = false;
  int pumpDepth_ = 0;
  int titleTicks_ = 0;
  double titleTotal_ = 1;
  bool closing_ = false;
  bool cancelled_ = false;
  bool closeRequested_ = false;
  int runDepth_ = 0;
  std::vector<TEvent> deferred_;  // posted again when the outermost run ends
  // The last boot-loader run: what ResumeBsl repeats.
  bool lastBslF5xx_ = false;
  int lastBslFileIndex_ = 0;
  std::string lastBslFile_;
  int outsideDepth_ = 0;
  std::string abortReason_;
  std::unique_ptr<IWindowTimer> watchdog_;
  std::unique_ptr<TMeterLink> link_;
  std::unique_ptr<TUpdateMachine> machine_;
  std::unique_ptr<TDownload> download_;
  std::unique_ptr<TAirPressure> airPressure_;
  std::unique_ptr<TFileTransfer> fileTransfer_;
  std::vector<std::unique_ptr<ChildProcess>> viewers_;  // manuals being shown
  UpdateOutcome outcome_ = UpdateOutcome::None;
  std::function<void(UpdateOutcome)> onOutcome_;
  // The Basic-Loader run: started by the update, stopped when the window closes.
  std::unique_ptr<TBasicLoader> basicLoader_;
};

}  // namespace mu
