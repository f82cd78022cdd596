#include "app/UpdateForm.h"

#include <algorithm>
#include <cstdio>

#include "app/AirPressure.h"
#include "app/AppMessages.h"
#include "app/FileTransfer.h"
#include "app/MeterLink.h"
#include "app/RunLog.h"
#include "app/Texts.h"
#include "app/UpdateMachine.h"
#include "app/UserFolder.h"
#include "platform/ChildProcess.h"
#include "core/Stringunit.h"
#include "loaders/HexLoad.h"
#include "loaders/LoaderTexts.h"

namespace mu {

namespace {
// No valid answer and nothing of the program's own running for this long
// ends an update (every step has a shorter time-out of its own).
constexpr long kWatchdogMs = 120000;

// The watchdog pauses while a box waits for the user.
class BoxPausesWatchdog final : public ForwardingView {
 public:
  BoxPausesWatchdog(IUpdateView& inner, TUpdateForm& form) : ForwardingView(inner), form_(form) {}
  MsgResult MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                       MsgButtons buttons) override {
    const bool paused = form_.PauseWatchdog();
    const MsgResult answer = inner_.MessageBox(text, caption, icon, buttons);
    if (paused) form_.ResumeWatchdog();
    return answer;
  }

 private:
  TUpdateForm& form_;
};
}  // namespace

std::string TUpdateForm::MissingConfigText(std::string_view text, std::string_view file) const {
  // The full path that was looked for: a folder given wrongly shows at once.
  std::error_code ec;
  std::filesystem::path where = std::filesystem::absolute(options_.Folder / file, ec);
  if (ec) where = options_.Folder / file;
  return std::string(text) + "\r\n" + Utf8ToCp1252(where.lexically_normal().string());
}

TUpdateForm::TUpdateForm(Host& host, IUpdateView& view, UpdateFormOptions options)
    : host_(host),
      logView_(options.Log ? std::make_unique<RunLogView>(view, options.Log) : nullptr),
      boxLayer_(std::make_unique<BoxPausesWatchdog>(logView_ ? *logView_ : view, *this)),
      view_(*boxLayer_),
      options_(std::move(options)),
      timers_(events_, [this] { ProcessEvents(); }),
      wait_(host),
      link_(run_, *this, *this, *this, *this, events_, timers_, wait_),
      machine_(run_, *this, *this, *this, *this, *this, events_, timers_, wait_, link_, download_),
      download_(run_, *this, *this, *this, *this, host_, events_, timers_, wait_, link_, machine_,
                airPressure_),
      airPressure_(run_, *this, events_, link_, machine_, download_),
      fileTransfer_(run_, *this, *this, *this, events_, wait_, link_, machine_, download_) {
  wait_.SetEnable(true);
  wait_.SetDividend(options_.DelayDivisor);
  timers_.SetDivisor(static_cast<int>(std::clamp<long>(options_.DelayDivisor, 1, 1000000)));
  debugMode_ = options_.Debug;
}

TUpdateForm::~TUpdateForm() {
  ClosePorts();
  // Timers may still hold handlers into this form; silence them first.
  for (auto& t : pooled_) t->SetEnabled(false);
  if (secTimer_) secTimer_->SetEnabled(false);
  if (titleTimer_) titleTimer_->SetEnabled(false);
  if (watchdog_) watchdog_->SetEnabled(false);
  host_.SetMessageHandler(nullptr);
}

bool TUpdateForm::Start() {
  // The event core exists with the form; it reports a full queue as an
  // internal error instead of overwriting an unread event.
  events_.SetOverflowHandler([this](const TEvent& e) { ReportOverflow(e); });

  pooled_.clear();
  std::vector<IWindowTimer*> raw;
  for (int i = 0; i < 5; ++i) {
    pooled_.push_back(host_.CreateTimer());
    raw.push_back(pooled_.back().get());
  }
  timers_.InitTimers(raw);
  secTimer_ = host_.CreateTimer();
  secTimer_->SetInterval(500);
  secTimer_->SetOnTimer([this](IWindowTimer&) { SecTimerTimer(); });
  titleTimer_ = host_.CreateTimer();
  titleTimer_->SetInterval(300);
  titleTimer_->SetOnTimer([this](IWindowTimer&) { TitleTimerTimer(); });
  watchdog_ = host_.CreateTimer();
  watchdog_->SetInterval(static_cast<int>(
      std::max<long>(1, kWatchdogMs / std::clamp<long>(options_.DelayDivisor, 1, kWatchdogMs))));
  watchdog_->SetOnTimer([this](IWindowTimer&) { WatchdogTimer(); });
  host_.SetMessageHandler([this](const WindowMessage& m) { Dispatch(m); });

  auto updateIni = ReadUpdateIni(options_.Folder);
  if (!updateIni) {
    view_.MessageBox(MissingConfigText(texts::kConfig1Missing, "Update.ini"),
                     texts::kCaptionErrorFixed, MsgIcon::Error, MsgButtons::Ok);
    SetOutcome(UpdateOutcome::ConfigMissing);
    view_.CloseWindow();
    return false;
  }
  updateIni_ = std::move(*updateIni);
  language_ = updateIni_.LanguageIndex;
  view_.SetMenuChecked("Deutsch", language_ == 0);
  view_.SetMenuChecked("Englisch", language_ == 1);

  auto progDevice = ReadProgDevice(options_.Folder);
  if (!progDevice) {
    view_.MessageBox(MissingConfigText(texts::kConfig2Missing, "ProgDevice.ini"),
                     texts::kCaptionErrorFixed, MsgIcon::Error, MsgButtons::Ok);
    SetOutcome(UpdateOutcome::ConfigMissing);
    view_.CloseWindow();
    return false;
  }
  progDevice_ = std::move(*progDevice);

  run_.MeterPort = -1;
  run_.CalibrationTask = -1;
  run_.StartMode = progDevice_.StartMode;
  run_.LoaderKind = progDevice_.LoaderKind;
  events_.RegisterProcess<&TUpdateMachine::Process>(&machine_);

  ListPorts();
  pumpDepth_ = 0;

  firmware_ = ScanFirmwareFiles(options_.Folder, progDevice_.Devices);
  view_.SetDownloadList(firmware_.ListNames);
  view_.SetMenuVisible("TGZ47rProgramming", firmware_.ProgrammingVisible);
  static constexpr std::array<std::string_view, 4> kDevItems = {"DevMultiZ47r", "DevpHZ47r",
                                                                "DevOxiZ47r", "DevCondZ47r"};
  for (std::size_t i = 0; i < kDevItems.size(); ++i)
    if (firmware_.DevEnabled[i]) view_.SetMenuEnabled(kDevItems[i], true);
  if (firmware_.LabEnabled) view_.SetMenuEnabled("LabXXX", true);

  ShowText(language_ == 1 ? progDevice_.StarttextE : progDevice_.StarttextD);
  // Not through ShowText: a path may hold a placeholder's letters.
  if (options_.UserFolder) view_.MemoAppend(UserFolderText(language_, options_.Folder));
  TranslateWindow();
  if (firmware_.Truncated) ShowText(texts::kTooManyFirmwareFiles[language_ == 1]);
  OpenPorts();
  if (options_.Log) {
    std::string ports;
    for (int com : comNumbers_)
      ports += (ports.empty() ? "COM" : ", COM") + std::to_string(com) + " " +
               portMap_.PathOf(com - 1).value_or("?");
    options_.Log->WriteUtf8("ports", ports.empty() ? "no usable serial port" : ports);
  }
  return true;
}

// ---- ports ---------------------------------------------------------------------------

void TUpdateForm::ListPorts() {
  portMap_ = options_.Ports ? PortMap::FromList(*options_.Ports) : PortMap::FromSystem();
  ports_.clear();
  auto first = std::make_unique<TComPort>(portMap_);
  // The first port's properties as the window designer set them.
  V24ParameterTag& record = first->V24.GetParameter(false, "");
  record.DatenBits = D_8;
  record.StopBits = S_2;
  record.Baudrate = B__4800;
  record.TXTimeOut = 10000;
  record.KeinNullZeichen = true;
  first->Datei = "ComData.cfg";
  first->OnErrorBox = [this](const std::string& text, const std::string& caption) {
    view_.MessageBox(text, caption, MsgIcon::Error, MsgButtons::Ok);
  };
  ports_.push_back(std::move(first));

  TComPort& updateCom = *ports_[0];
  portCount_ = updateCom.GetMaxV24Useable();
  comNumbers_.clear();
  for (int i = 0; i < portCount_; ++i) comNumbers_.push_back(updateCom.Get_UseableV24(i) + 1);
}

void TUpdateForm::NotePortOnce(std::string line) {
  if (portNotes_.insert(line).second) view_.MemoAppend(line);
}

bool TUpdateForm::OpenPortsAgain() {
  ClosePorts();
  ListPorts();
  OpenPorts();
  for (int i = 0; i < portCount_; ++i)
    if (TComPort* port = Port(i); port && port->IsOpen()) return true;
  return false;
}

void TUpdateForm::OpenPorts() {
  TComPort& updateCom = *ports_[0];
  // A port that cannot be used: say once which device it is and why. Of the
  // system's own list only devices that exist but may not be opened are
  // named (a PC lists built-in UARTs without hardware); a port the user
  // named is always named.
  const auto& refused = updateCom.RefusedPorts();
  for (int index : portMap_.Indices()) {
    const std::string path = portMap_.PathOf(index).value_or("?");
    OpenResult why = OpenResult::Ok;
    if (auto it = refused.find(index); it != refused.end())
      why = it->second;
    else if (options_.Ports &&
             std::find(comNumbers_.begin(), comNumbers_.end(), index + 1) == comNumbers_.end())
      why = SerialLine::Probe(path);
    if (why != OpenResult::Ok) NotePortOnce(UnusablePortText(index + 1, path, why, language_));
  }
  if (updateIni_.FixedPort) {
    portCount_ = 1;
    comNumbers_.assign(1, updateIni_.FixedPortIndex + 1);
    if (updateCom.Open(&host_, updateIni_.FixedPortIndex, true) > 0) updateCom.LoadV24Parameter();
    view_.SetStatusPanel(0, "Com" + std::to_string(updateIni_.FixedPortIndex + 1));
    return;
  }
  if (portCount_ == 0) {
    // Not after a line that already named a port and why it cannot be used.
    if (portNotes_.empty()) NotePortOnce(std::string(texts::kNoPort[language_ == 1]));
    view_.SetStatusPanel(0, "");
    return;
  }
  portCount_ = std::min(portCount_, kMaxOpenPorts);
  comNumbers_.resize(static_cast<std::size_t>(portCount_));
  std::string panel;
  if (updateCom.Open(&host_, comNumbers_[0] - 1, true) > 0)
    panel = "[Com" + std::to_string(comNumbers_[0]) + "]";
  const LineConfig config = updateCom.LoadV24Parameter();
  for (int i = 1; i < portCount_; ++i) {
    auto port = std::make_unique<TComPort>(portMap_);
    // Every port starts with the first port's record and line configuration.
    port->SetV24(updateCom.V24);
    port->OnErrorBox = updateCom.OnErrorBox;
    if (port->Open(&host_, comNumbers_[static_cast<std::size_t>(i)] - 1, true) > 0) {
      port->SaveV24Parameter(config);
      panel += " [" + std::to_string(comNumbers_[static_cast<std::size_t>(i)]) + "]";
    }
    ports_.push_back(std::move(port));
  }
  view_.SetStatusPanel(0, panel);
}

TComPort* TUpdateForm::Port(int i) const {
  if (i < 0 || i >= portCount_ || static_cast<std::size_t>(i) >= ports_.size()) return nullptr;
  return ports_[static_cast<std::size_t>(i)].get();
}

int TUpdateForm::PortIndexOf(int comNumber) const {
  if (updateIni_.FixedPort) return 0;
  for (int i = 0; i < portCount_ && static_cast<std::size_t>(i) < comNumbers_.size(); ++i)
    if (comNumbers_[static_cast<std::size_t>(i)] == comNumber) return i;
  return portCount_;
}

void TUpdateForm::WriteAllPorts(const char* bytes, int length, bool asynchronous) {
  for (int i = 0; i < portCount_; ++i)
    if (TComPort* port = Port(i); port && port->IsOpen()) port->Write(bytes, length, asynchronous);
}

void TUpdateForm::OnComLineError(const WindowMessage& message) {
  run_.LineErrorSeen = true;
  if (TComPort* port = Port(PortIndexOf(static_cast<int>(message.WParam)))) {
    char drop[251];
    port->ReadQueued(drop, sizeof drop, 250);
  }
  if (run_.ReplyTimer > 0) {
    timers_.RestartTimer(run_.ReplyTimer);
    wait_.DelayTime(500, true);
    link_.StepBaudRate(1);
  }
}

void TUpdateForm::ClosePorts() {
  for (auto& port : ports_)
    if (port) port->Close();
  ports_.clear();
  portCount_ = 0;
}

// ---- window handlers --------------------------------------------------------

void TUpdateForm::OkBitBtnClick() {
  // The language is fixed from the first OK on.
  view_.SetMenuEnabled("Sprache", false);
  updateStarted_ = true;
  reopenReported_.clear();  // a port that still cannot be opened is said again
  events_.PostKey(KEY_OK, 0);
  ProcessEvents();
}

bool TUpdateForm::FormClose() {
  if (closing_) return true;
  if (runDepth_ > 0) {
    // A run holds the port in a nested loop: end it first; the window
    // closes once the run has unwound (RunGuard).
    closeRequested_ = true;
    Cancel();
    return false;
  }
  closing_ = true;
  wait_.SetEnable(false);  // nothing waits once the window goes
  view_.ShowStopPanel(true);
  if (basicLoader_) basicLoader_->Stop();
  for (auto& t : pooled_) t->SetEnabled(false);
  if (secTimer_) secTimer_->SetEnabled(false);
  if (titleTimer_) titleTimer_->SetEnabled(false);
  if (watchdog_) watchdog_->SetEnabled(false);
  ClosePorts();
  return true;
}

bool TUpdateForm::FlashInProgress() const {
  // Only a boot-loader run erases flash: the device record says so from the
  // first erase until the new image has been started, and a run of an
  // outside program or the file transfer never sets it (StartUpdate clears
  // the record). Once the program is ending there is nothing left to ask.
  return runDepth_ > 0 && outsideDepth_ == 0 && run_.Device.FirmwareIncomplete && !cancelled_ &&
         !closing_;
}

void TUpdateForm::Beenden() { view_.CloseWindow(); }

void TUpdateForm::StopUpdate() {
  // Escape in the window: the update under way ends the way a fault ends it;
  // the window stays, and the next OK goes on where the meter is.
  if (closing_ || cancelled_ || !updateStarted_ || RunOver()) return;
  SetAbortReason(std::string(texts::kStoppedByUser[language_ == 1]));
  if (runDepth_ > 0) {
    events_.PostKey(KEY_ESCAPE, 0);  // the run's driver ends and restores the port
  } else {
    if (basicLoader_) basicLoader_->Stop();
    StopReplyTimer(run_, timers_);
    events_.PostEvent(MSG_ABORT);
  }
  ProcessEvents();
}

void TUpdateForm::Cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  if (!RunOver()) SetAbortReason(std::string(texts::kStoppedByUser[language_ == 1]));
  wait_.SetEnable(false);
  StopWatchdog();
  if (runDepth_ > 0) {
    // The driver of the run ends the way Escape ends it and restores the port.
    events_.PostKey(KEY_ESCAPE, 0);
    return;
  }
  if (basicLoader_) basicLoader_->Stop();
  StopReplyTimer(run_, timers_);
  if (outcome_ == UpdateOutcome::None) SetOutcome(UpdateOutcome::Aborted);
}

void TUpdateForm::RunStarted(bool outsideProgram) {
  if (runDepth_++ == 0) view_.SetMenusLocked(true);
  if (outsideProgram) ++outsideDepth_;
}

void TUpdateForm::RunEnded(bool outsideProgram) {
  if (outsideProgram) --outsideDepth_;
  if (--runDepth_ > 0) return;
  view_.SetMenusLocked(false);
  // A cancelled or closing window starts no further step; an abort still
  // ends the update (the console waits for that end).
  const bool stopping = cancelled_ || closeRequested_;
  for (const TEvent& e : std::exchange(deferred_, {}))
    if (!stopping || e.Code == MSG_ABORT || e.Code == MSG_LOADER_FAILED)
      events_.PostEvent(e.Code, e.Data, e.Param);
  if (closeRequested_) view_.CloseWindow();
}

void TUpdateForm::StartWatchdog() {
  if (watchdog_ && !cancelled_) {
    watchdog_->SetEnabled(false);
    watchdog_->SetEnabled(true);
  }
}

void TUpdateForm::StopWatchdog() {
  if (watchdog_) watchdog_->SetEnabled(false);
}

bool TUpdateForm::PauseWatchdog() {
  if (!watchdog_ || !watchdog_->Enabled()) return false;
  watchdog_->SetEnabled(false);
  return true;
}

void TUpdateForm::ResumeWatchdog() {
  if (!RunOver()) StartWatchdog();
}

void TUpdateForm::NoteProgress() {
  if (watchdog_ && watchdog_->Enabled()) StartWatchdog();
}

void TUpdateForm::WatchdogTimer() {
  // An outside updater reports its own end; the program's own waits are
  // shorter than the watchdog.
  if (outsideDepth_ > 0) return;
  StopWatchdog();
  const bool english = language_ == 1;
  std::string awaited;
  if (runDepth_ > 0)
    awaited = texts::kAwaitedRunAnswer[english];
  else if (!link_.LastCommand.empty())
    awaited = WithValue(texts::kAwaitedAnswerTo[english], link_.LastCommand);
  else
    awaited = texts::kAwaitedMeter[english];
  std::string text = WithValue(texts::kNoProgress[english], awaited);
  if (auto at = text.find("%d"); at != std::string::npos)
    text.replace(at, 2, std::to_string(ToInt(machine_.Step)));
  // Shown under the abort text once the run has ended.
  SetAbortReason(text);
  if (runDepth_ > 0) {
    events_.PostKey(KEY_ESCAPE, 0);
    return;
  }
  StopReplyTimer(run_, timers_);
  events_.PostEvent(MSG_ABORT);
  ProcessEvents();
}

void TUpdateForm::OnLineLost(const WindowMessage& message) {
  const int com = static_cast<int>(message.WParam);
  if (run_.MeterPort >= 0 && PortIndexOf(com) == run_.MeterPort && outcome_ == UpdateOutcome::None)
    SetAbortReason(LineLostText(com, language_));
  events_.PostEvent(MSG_LINE_LOST, com, 0);
  ProcessEvents();
}

bool TUpdateForm::LineLostOnMeterPort() const {
  const TComPort* port = Port(run_.MeterPort);
  return port && port->LineLost();
}

void TUpdateForm::ReopenLostPorts() {
  for (int i = 0; i < portCount_; ++i) {
    TComPort* port = Port(i);
    if (!port) continue;
    const int com = comNumbers_[static_cast<std::size_t>(i)];
    if (port->LineLost()) {
      // The adapter may be back under the same name: open the path anew with
      // the settings the line had.
      portsToReopen_.insert_or_assign(com, port->LoadV24Parameter());
      port->Close();
    } else if (port->IsOpen()) {
      portsToReopen_.erase(com);  // opened meanwhile by a new listing of the ports
      continue;
    }
    // A closed port that was never lost was closed on purpose (the meter is
    // on another one); a failed reopening leaves a closed port that is no
    // longer "lost", so it is remembered here until it opens.
    const auto pending = portsToReopen_.find(com);
    if (pending == portsToReopen_.end()) continue;
    if (port->Open(&host_, com - 1, false) > 0) {
      port->SaveV24Parameter(pending->second);
      portsToReopen_.erase(pending);
      continue;
    }
    // Once per OK: the retry after an abort may go on to a new start, which
    // tries again.
    if (!reopenReported_.insert(com).second) continue;
    std::string line = UnusablePortText(com, portMap_.PathOf(com - 1).value_or("?"),
                                        port->LastOpenResult(), language_);
    portNotes_.insert(line);  // a new listing of the ports need not say it again
    view_.MemoAppend(line);
  }
}

void TUpdateForm::Dispatch(const WindowMessage& message) {
  switch (message.Msg) {
    case WM_V24_RECEIVED:
      events_.PostEvent(MSG_COM_RECEIVED, static_cast<std::intptr_t>(message.WParam), 0);
      ProcessEvents();
      break;
    case WM_V24_LINEERROR:
      OnComLineError(message);
      break;
    case WM_V24_LINELOST:
      OnLineLost(message);
      break;
    case WM_HEXLOAD_PROGRESS:
      if (auto p = DecodeHexLoadProgress(message)) ShowLoaderProgress(p->BarPosition, p->Percent);
      break;
    default:
      break;
  }
}

int TUpdateForm::MeterComNumber() const {
  if (run_.MeterPort < 0 || static_cast<std::size_t>(run_.MeterPort) >= comNumbers_.size())
    return 0;
  return comNumbers_[static_cast<std::size_t>(run_.MeterPort)];
}

void TUpdateForm::ReleasePorts() {
  for (int i = 0; i < portCount_; ++i)
    if (TComPort* p = Port(i)) p->Close();
}

void TUpdateForm::ReopenPorts() {
  for (int i = 0; i < portCount_; ++i)
    if (TComPort* p = Port(i)) p->Open(&host_, comNumbers_[static_cast<std::size_t>(i)] - 1, true);
}

void TUpdateForm::EndProgram(UpdateOutcome outcome) {
  SetOutcome(outcome);
  view_.CloseWindow();
}

void TUpdateForm::SetOutcome(UpdateOutcome outcome) {
  if (outcome == UpdateOutcome::None) {
    // A run starts or goes on: its own end is due, for its own reason.
    outcome_ = outcome;
    abortReason_.clear();
    return;
  }
  if (outcome_ != UpdateOutcome::None) {
    // A run has one end: whatever comes after it (a late abort, a success
    // reached through a nested wait) changes nothing, and only the log keeps it.
    if (options_.Log) options_.Log->WriteUtf8("ignored", "a second end: " + OutcomeText(outcome));
    return;
  }
  outcome_ = outcome;
  if (options_.Log) options_.Log->WriteUtf8("end", OutcomeText(outcome));
  // The update is finished: nothing is left for the next start.
  if (outcome == UpdateOutcome::Completed) EndJournal();
  StopWatchdog();
  if (onOutcome_) onOutcome_(outcome);
}

// ---- output and progress ---------------------------------------------------------

void TUpdateForm::ShowText(std::string_view text) {
  view_.MemoAppend(SubstitutePlaceholders(std::string(text)));
}

void TUpdateForm::LogLine(std::string_view text) {
  if (debugMode_) ShowText(text);
}

namespace {

// Replaces every occurrence of `placeholder` once, left to right: a
// replacement that contains the placeholder is not replaced again.
void ReplaceAll(std::string& text, std::string_view placeholder, std::string_view by,
                std::size_t capacity) {
  int from = 1;
  for (;;) {
    int pos = FindText(text, placeholder, from);
    if (pos == 0) return;
    DeleteText(text, pos, static_cast<int>(placeholder.size()));
    InsertText(by, text, pos, capacity);
    from = pos + static_cast<int>(by.size());
  }
}

}  // namespace

std::string TUpdateForm::SubstitutePlaceholders(std::string text, std::size_t capacity) const {
  ReplaceAll(text, "DATEI", run_.Download.MainFile, capacity);
  ReplaceAll(text, "NAME",
             run_.Identity.DeviceName.empty() ? texts::kDeviceFallback[language_ == 1]
                                              : std::string_view(run_.Identity.DeviceName),
             capacity);
  ReplaceAll(text, "COM X", "COM " + std::to_string(MeterComNumber()), capacity);
  ReplaceAll(text, "\\r", "\r\n", capacity);
  return text;
}

std::string TUpdateForm::ShowProgress(std::string_view prefix, double percent) {
  percent = std::min(percent, 100.0);
  char formatted[32];
  std::snprintf(formatted, sizeof formatted, " %3.1f %%", percent);
  if (percent > -2 && percent < 0) {
    view_.SetTitle("Update");
    view_.SetStatusPanel(4, "");
  } else if (percent < -999) {
    view_.SetStatusPanel(4, texts::kUpdateReady[language_ == 1]);
    view_.SetTitle(texts::kUpdateReady[language_ == 1]);
  } else {
    view_.SetStatusPanel(4, std::string(prefix) + formatted);
    view_.RepaintStatusBar();
    view_.SetTitle(std::string("Update [") + formatted + "]");
  }
  return formatted;
}

void TUpdateForm::ShowLoaderProgress(int barPosition, double percent) {
  view_.SetProgressPosition(barPosition);
  ShowProgress("", percent);
}

void TUpdateForm::ClearDeviceFields() {
  for (DeviceField f :
       {DeviceField::Name, DeviceField::Serial, DeviceField::Pcb, DeviceField::Software})
    view_.SetDeviceField(f, "");
}

TEvent TUpdateForm::ProcessEvents() {
  // Services the window after every second event; a drain inside that
  // servicing skips it until ten skips have passed.
  TEvent event = events_.GetEvent();
  for (;;) {
    if (event.Class != EV_NONE) events_.DispatchEvent(event);
    event = events_.GetEvent();
    if (event.Class == EV_NONE) break;
    events_.DispatchEvent(event);
    if (pumpDepth_ == 0) {
      pumpDepth_ = 1;
      host_.ProcessMessages();
      pumpDepth_ = 0;
    } else if (++pumpDepth_ > 10) {
      pumpDepth_ = 0;
    }
    event = events_.GetEvent();
  }
  return event;
}

void TUpdateForm::ReportOverflow(const TEvent& event) {
  char line[128];
  std::snprintf(line, sizeof line, texts::kEventQueueFull[language_ == 1].data(), event.Code);
  view_.MemoAppend(line);
}

// ---- timers ------------------------------------------------------------------------

void TUpdateForm::SecTimerTimer() { view_.SetProgressPosition(view_.ProgressPosition() + 1); }

void TUpdateForm::TitleTimerTimer() {
  ++titleTicks_;
  ShowProgress("", titleTicks_ / (titleTotal_ > 0 ? titleTotal_ : 1) * 100.0);
}

void TUpdateForm::StartSecTimer() { secTimer_->SetEnabled(true); }
void TUpdateForm::StopSecTimer() { secTimer_->SetEnabled(false); }

void TUpdateForm::LimitToFixedPort() { portCount_ = std::min(portCount_, 1); }

void TUpdateForm::CloseAllButMeterPort() {
  for (int i = 0; i < portCount_; ++i)
    if (i != run_.MeterPort)
      if (TComPort* p = Port(i)) p->Close();
}

void TUpdateForm::StartTitleProgress(double totalTicks) {
  titleTicks_ = 0;
  titleTotal_ = totalTicks;
  titleTimer_->SetEnabled(true);
}

void TUpdateForm::StopTitleProgress() { titleTimer_->SetEnabled(false); }

}  // namespace mu
