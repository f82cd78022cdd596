// The logic of the main window: start-up, the event core, the timer pool,
// the ports, the output and progress services and the close handler. It talks
// to an IUpdateView, never to widgets, so the Qt window, the console and tests
// drive the same code. It holds the UpdateRun and builds the update's helpers
// (meter link, update machine, download, air pressure, file transfer); each
// gets the run and only the narrow services of UpdateServices.h it uses.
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

#include "app/AirPressure.h"
#include "app/Configuration.h"
#include "app/Download.h"
#include "app/FileTransfer.h"
#include "app/MeterLink.h"
#include "app/UpdateMachine.h"
#include "app/UpdateJournal.h"
#include "app/UpdateRun.h"
#include "app/UpdateServices.h"
#include "app/View.h"
#include "core/Events.h"
#include "core/Timer.h"
#include "lang/Language.h"
#include "loaders/BasicLoader.h"
#include "platform/Host.h"
#include "serial/ComPort.h"
#include "serial/Delay.h"
#include "serial/PortMap.h"

namespace mu {

class ChildProcess;
class RunLog;
class RunLogView;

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
  // Where the update journal is kept (the user's state folder); empty: no
  // journal (a form built by a test).
  std::filesystem::path JournalFolder;
};

class TUpdateForm final : public IRunOutput,
                          public IMeterPorts,
                          public IRunControl,
                          public IRunSettings,
                          public IUpdatePaths {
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
  // A boot-loader run is writing the meter's flash: erasing has begun and the
  // new firmware has not been started. Ending now leaves the meter waiting in
  // its loader with incomplete firmware, so the window asks before it closes.
  bool FlashInProgress() const;
  void Beenden();
  // Ends what runs the way Escape ends a loader run: every fixed wait ends at
  // once, the driver restores the port, the abort text is shown. For window
  // close, Beenden, SIGINT and SIGTERM.
  void Cancel();
  // Escape: ends the update under way as a fault would (the port restored,
  // the reason shown); the window stays and OK goes on.
  void StopUpdate();
  bool Cancelled() const override { return cancelled_; }
  using RunGuard = mu::RunGuard;
  void RunStarted(bool outsideProgram) override;
  void RunEnded(bool outsideProgram) override;
  bool RunActive() const override { return runDepth_ > 0; }
  // A step of the update that comes up inside a run's nested loop (the
  // restarted meter's prompt during the run's closing pause) waits for the
  // run's end, so that nothing is sent before the driver gave the line back.
  void DeferUntilRunEnds(const TEvent& event) override { deferred_.push_back(event); }
  // The meter gave a valid answer (or the program itself is busy): the
  // update watchdog starts its 120 s anew.
  void NoteProgress() override;
  // Shown under the abort text by the next ShowAbort (why the run ended).
  // The first reason given stands: a later cause (the watchdog behind a
  // lost line) does not replace it.
  void SetAbortReason(std::string reason) override {
    if (abortReason_.empty()) abortReason_ = std::move(reason);
  }
  std::string TakeAbortReason() override { return std::exchange(abortReason_, std::string()); }
  void Dispatch(const WindowMessage& message);

  // ---- output and progress services ----
  void ShowText(std::string_view text) override;
  void LogLine(std::string_view text) override;
  std::string SubstitutePlaceholders(std::string text,
                                     std::size_t capacity = kMemoTextCapacity) const override;
  std::string ShowProgress(std::string_view prefix, double percent) override;
  // A progress report of the updater-library thread (WM_HEXLOAD_PROGRESS):
  // the wait progress bar's position and the percentage in title and panel 4.
  void ShowLoaderProgress(int barPosition, double percent);
  void ClearDeviceFields() override;
  TEvent ProcessEvents();
  // Writes to every open port; length -1 sends up to the first 0x00.
  void WriteAllPorts(const char* bytes, int length, bool asynchronous) override;
  void WriteAllPorts(std::string_view text) {
    WriteAllPorts(text.data(), static_cast<int>(text.size()), false);
  }
  // Index in the port table of a COM number: 0 with a fixed port; the number
  // of ports when no port has it.
  int PortIndexOf(int comNumber) const override;
  int PortCount() const override { return portCount_; }
  // The i-th port of the table, or null.
  TComPort* Port(int i) const override;

  // ---- state ----
  TEvents& Events() { return events_; }
  TTimerPool& Timers() { return timers_; }
  TDelay& Wait() { return wait_; }
  IUpdateView& View() override { return view_; }
  Host& HostRef() { return host_; }

  int LanguageIndex() const override { return language_; }
  bool DebugMode() const { return debugMode_; }
  void SetDebugMode(bool on) { debugMode_ = on; }
  const UpdateIniSettings& UpdateIni() const override { return updateIni_; }
  const ProgDeviceSettings& ProgDevice() const override { return progDevice_; }
  const FirmwareScan& Firmware() const override { return firmware_; }
  const std::filesystem::path& Folder() const override { return options_.Folder; }
  std::string LanguageFile() const { return language_ == 1 ? "Update.Eng" : "Update.Deu"; }

  static constexpr int kMaxOpenPorts = 10;

  int MeterComNumber() const override;
  // The 1-based COM number of each usable port.
  const std::vector<int>& ComNumbers() const { return comNumbers_; }

  // The state of the update under way (NAME is Identity.DeviceName, DATEI
  // is Download.MainFile).
  UpdateRun& Run() { return run_; }
  const UpdateRun& Run() const { return run_; }

  TMeterLink& Link() { return link_; }
  TUpdateMachine& Machine() { return machine_; }
  TDownload& DownloadOps() { return download_; }
  TAirPressure& AirPressure() { return airPressure_; }

  void StartSecTimer() override;
  void StopSecTimer() override;
  // The update watchdog: runs from OK until the run ends.
  void StartWatchdog() override;
  void StopWatchdog();
  // Around a box that waits for the user: Pause is true when the watchdog
  // ran; Resume starts it anew unless the run has ended meanwhile.
  bool PauseWatchdog();
  void ResumeWatchdog();
  void ReopenLostPorts() override;
  bool LineLostOnMeterPort() const override;
  // Runs the boot loader again on a meter that waits in it (the file whose
  // run failed last).
  bool ResumeBsl() override;
  void LimitToFixedPort() override;
  void CloseAllButMeterPort() override;
  bool LoaderHoldsLine() const override;

  // ---- programming paths and device operations ----
  int FindAirPressure() override;
  bool ProgramMainFileBsl(bool plain) override;
  bool RunBsl(bool f5xx, int fileIndex, const std::string& file, bool askVector) {
    return RunBslEntry(f5xx, fileIndex, file, askVector, 1);
  }
  bool RunBslEntry(bool f5xx, int fileIndex, const std::string& file, bool askVector,
                   int entryMode);
  bool ProgramSecondaryFile() override;
  // The last boot-loader run (the one ResumeBsl repeats) was the secondary file's.
  bool ResumedSecondary() const override { return lastBslFileIndex_ == 1; }
  bool ProgramWince() override;
  bool BeginBasicLoaderJournal() override;
  void StartBasicLoader() override;
  void StartSensorSoftware() override;
  void StartFileTransfer() override;
  // The processes that answer the meter's prompts after the firmware
  // (file transfer, air pressure) leave when a run ends early.
  void StopMeterTransfers() override;
  // ---- menu commands and hidden keys ----
  void TGZ47rProgrammingClick(int tag) override;
  void LabXXXClick(int tag) override;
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
  void ReleasePorts() override;
  void ReopenPorts() override;
  // Lists and opens the ports anew (none was open); a port that cannot be
  // used and was not named before is named now. True when a port is open.
  bool OpenPortsAgain() override;
  // Ends the run: the window closes and the program ends with `outcome`.
  void EndProgram(UpdateOutcome outcome) override;

  UpdateOutcome Outcome() const override { return outcome_; }
  void SetOutcome(UpdateOutcome outcome) override;
  // Told whenever a run ends (the console leaves its loop on it).
  void SetOnOutcome(std::function<void(UpdateOutcome)> hook) { onOutcome_ = std::move(hook); }

  // Started by the outside-program paths; the title shows ticks / total.
  void StartTitleProgress(double totalTicks) override;
  void StopTitleProgress() override;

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
  // In front of them: a question that waits for the user is not the meter's
  // silence, so the watchdog pauses while a box is open.
  std::unique_ptr<IUpdateView> boxLayer_;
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
  std::vector<int> comNumbers_;                   // 1-based COM number of each usable port
  int portCount_ = 0;
  std::set<std::string> portNotes_;  // the lines NotePortOnce gave
  // The ports whose line was lost and that could not be opened again yet (COM
  // number -> the line's settings then): every OK tries them anew until they
  // open. `reopenReported_` holds those said in the memo since the last OK,
  // so that each OK says it once.
  std::map<int, LineConfig> portsToReopen_;
  std::set<int> reopenReported_;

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
  bool updateStarted_ = false;  // OK or a menu download started an update
  bool closeRequested_ = false;
  int runDepth_ = 0;
  std::vector<TEvent> deferred_;  // posted again when the outermost run ends
  // The last boot-loader run: what ResumeBsl repeats.
  bool lastBslF5xx_ = false;
  int lastBslFileIndex_ = 0;
  std::string lastBslFile_;
  // The vector tables this program left in meters (serial number, file
  // index): a later update of the same chip offers its loader that table.
  std::map<std::pair<std::string, int>, std::array<std::uint8_t, 32>> writtenTables_;
  // Before a boot-loader run: what this program knows of the chip's vector
  // table and the folder's image of the meter's version; after it, what the
  // run left.
  void RecallVectorTable(int fileIndex);
  void RememberVectorTable();

  // ---- the update journal: what the next start needs to finish an update ----
 public:
  // Before a run that changes the meter: the record of the update, written
  // durably. False (with the message shown) when it cannot be written: the
  // run must not begin.
  bool BeginJournal(LoaderFamily family, const std::string& file);
  void NoteJournalStage(JournalStage stage);
  // This run's journal was begun for a loader of `family` (a step before
  // the loader wrote it).
  bool JournalBegun(LoaderFamily family) const { return journal_ && journal_->Family == family; }
  // An open journal of the meter with this serial number: its update was
  // interrupted and is to be finished.
  std::optional<UpdateJournal> JournalOf(const std::string& serial) const;
  bool UpdateInterrupted(const std::string& serial, const std::string& file) const override;
  std::optional<InterruptedLoader> LoaderLeftByAnUpdate() const override;
  std::optional<int> TransferLeftRaised() const override;
  std::string InterruptedUpdateNote() const override;
  bool ContinueInterruptedUpdate(bool at38400) override;

 private:
  std::optional<UpdateJournal> journal_;  // the record this update wrote
  std::optional<std::filesystem::path> journalToEnd_;  // removed when the update completes
  void EndJournal();
  // The rate the journal names for a loader of `family`.
  int JournalBaud(LoaderFamily family) const;
  // The loader password this run learnt or chose and the vectors the
  // firmware reported, into `journal`.
  void NoteWhatTheChipTold(UpdateJournal& journal) const;
  int outsideDepth_ = 0;
  std::string abortReason_;
  std::unique_ptr<IWindowTimer> watchdog_;
  UpdateRun run_;
  // The helpers of an update, each with the services it uses; declared in
  // the order they are built (a helper may hold a later one, not use it).
  TMeterLink link_;
  TUpdateMachine machine_;
  TDownload download_;
  TAirPressure airPressure_;
  TFileTransfer fileTransfer_;
  std::vector<std::unique_ptr<ChildProcess>> viewers_;  // manuals being shown
  UpdateOutcome outcome_ = UpdateOutcome::None;
  std::function<void(UpdateOutcome)> onOutcome_;
  // The Basic-Loader run: started by the update, stopped when the window closes.
  std::unique_ptr<TBasicLoader> basicLoader_;
};

}  // namespace mu
