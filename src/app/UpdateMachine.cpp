#include "app/UpdateMachine.h"

#include <algorithm>
#include <array>

#include "app/AppMessages.h"
#include "app/DeviceQuirks.h"
#include "app/Download.h"
#include "app/MeterCommands.h"
#include "app/MeterLink.h"
#include "app/Texts.h"
#include "core/TextPair.h"
#include "core/Timer.h"
#include "loaders/BslDriver.h"
#include "serial/ComPort.h"
#include "serial/Delay.h"

namespace mu {

namespace {

// The text of a reply event (the reader keeps it alive).
const char* TextOf(const TEvent& e) { return e.Data ? reinterpret_cast<const char*>(e.Data) : ""; }

// A command as the log names it: up to its argument or the line's end.
std::string CommandName(std::string_view command) {
  return std::string(command.substr(0, command.find_first_of("#\r\n")));
}

// The text of the serial-number reply the machine posts itself for a meter
// that reports no serial number.
constexpr char kNoSerial[] = " ";
// Meters from software 1.00 on (or "Y.YY") report a serial number.
constexpr std::int32_t kSerialFromVersion = 100;
// A second software above 2.00 is the sensor's, sent by its own transfer.
constexpr std::int32_t kSensorSoftwareAbove = 200;
// The meter's pause to store a value before its clock is set (reply 30),
// and to store a whole firmware from the outside updater.
constexpr int kStoreValueMs = 1000;
constexpr int kStoreFirmwareMs = 12000;

// The steps that program, store or finish, and the abort: never inside a
// run, whose driver still holds the line (and sets what the abort says).
bool WaitsForTheRunsEnd(std::int32_t code) {
  switch (code) {
    case MSG_CHECK_VERSION:
    case MSG_CHECK_VERSION2:
    case MSG_PREPARE_DEVICE:
    case MSG_STORE_DATA:
    case MSG_PROGRAM_BSL:
    case MSG_PROGRAM_BSL_AUTO:
    case MSG_PROGRAM_BSL_PLAIN:
    case MSG_PROGRAM_WINCE:
    case MSG_PROGRAM_BASIC:
    case MSG_RESUME_BSL:
    case MSG_ABORT:
    case MSG_LOADER_FAILED:
    case meter::kReplyStoring:
    case meter::kReplyDone:
      return true;
    default:
      return false;
  }
}

// What still has a meaning once a run has ended: reading the ports (their
// bytes are dropped), a lost line, and an abort, which adds its reason.
bool AfterTheEnd(std::int32_t code) {
  return code == MSG_COM_RECEIVED || code == MSG_LINE_LOST || code == MSG_ABORT ||
         code == MSG_LOADER_FAILED;
}

constexpr char kIgnoredAfterEnd[] = "(the update has ended: answer ignored)";
// The identification's replies in the order the machine asks for them
// (IdentIndex 1..4 once the command went out).
constexpr std::array<meter::ReplyFamily, 5> kFamilyDue = {
    meter::ReplyFamily::None, meter::ReplyFamily::Pcb, meter::ReplyFamily::Device,
    meter::ReplyFamily::Version, meter::ReplyFamily::Serial};
constexpr char kIgnoredPrompt[] = "(! before the identification is complete: ignored)";

}  // namespace

TEvent TUpdateMachine::Process(TEvents&, TEvent event) {
  if (event.Class == EV_KEY) {
    if (event.Code != KEY_OK) return event;
    StartUpdate();
    return TEvents::ConsumeEvent(event);
  }
  if (event.Class == EV_TIMER) {
    if (event.Code != run_.ReplyTimer || run_.ReplyTimer == 0) return event;
    OnReplyTimeout();
    return TEvents::ConsumeEvent(event);
  }
  if (event.Class != EV_MESSAGE) return event;
  if (SetAsideOutsideTheRun(event)) return TEvents::ConsumeEvent(event);

  // Any reply or step of the update is progress; bytes alone are not.
  if (event.Code != MSG_COM_RECEIVED) control_.NoteProgress();
  NoteBootCommandAnswered(event.Code);
  if (const meter::ReplyFamily family = meter::FamilyOf(event.Code);
      family != meter::ReplyFamily::None) {
    OnIdentificationReply(family, event);
    return TEvents::ConsumeEvent(event);
  }
  if (IsPreparedEvent(event.Code)) preparedPending_ = false;
  // The groups share no code; one that none of them takes passes on.
  const bool taken = OnLineMessage(event) || OnMeterReply(event) || OnUpdateStep(event) ||
                     OnLoaderAnswer(event);
  return taken ? TEvents::ConsumeEvent(event) : event;
}

bool TUpdateMachine::SetAsideOutsideTheRun(const TEvent& event) {
  if (control_.RunOver() && !AfterTheEnd(event.Code)) {
    // The run has ended: a late prompt, reply or step of it moves nothing.
    if (meter::FamilyOf(event.Code) != meter::ReplyFamily::None || event.Code == MSG_METER_ACK)
      out_.LogLine(kIgnoredAfterEnd);
    return true;
  }
  if (control_.RunActive() && WaitsForTheRunsEnd(event.Code)) {
    control_.DeferUntilRunEnds(event);
    return true;
  }
  return false;
}

void TUpdateMachine::NoteBootCommandAnswered(std::int32_t code) {
  if (bootCommandSent_ && (meter::IsReplyNumber(code) || code == MSG_METER_ACK)) {
    // The meter answered the boot command.
    bootCommandSent_ = false;
    StopReplyTimer(run_, timers_);
  }
}

void TUpdateMachine::OnIdentificationReply(meter::ReplyFamily family, const TEvent& event) {
  if (link_.CandidateChosen() && !identified_ &&
      family != kFamilyDue[static_cast<std::size_t>(std::clamp(IdentIndex, 0, 4))]) {
    // Not the answer to the command that went out: noise or another
    // device, no part of an identification. Its time runs on.
    out_.LogLine("(reply " + std::to_string(event.Code) + " does not answer " +
                 (link_.LastCommand.empty() ? std::string("a command") : link_.LastCommand) +
                 ": ignored)");
    return;
  }
  if (family == meter::ReplyFamily::Serial)
    OnSerialNumber(TextOf(event));
  else
    OnIdentity(family, event.Code, TextOf(event));
}

bool TUpdateMachine::OnLineMessage(const TEvent& event) {
  switch (event.Code) {
    case MSG_COM_RECEIVED:
      link_.ReadMeterReplies(static_cast<int>(event.Data));
      break;
    case MSG_LINE_LOST:
      OnLineLost(event.Data);
      break;
    case MSG_METER_REJECT:
      // A refusal that answers no boot command is left to the older processes.
      if (!bootCommandSent_) return false;
      OnReject();
      break;
    case MSG_METER_ACK:
      if (preparedPending_) {
        // Read with the last identification reply, before the update's
        // first step: a meter's extra prompt, no step of the update.
        out_.LogLine(kIgnoredPrompt);
        break;
      }
      ++prompts_;
      if (AwaitingRestart) {
        AwaitingRestart = false;
        StopReplyTimer(run_, timers_);
      }
      OnPrompt();
      break;
    case MSG_MENU_PROGRAM:
      OnPrompt();
      break;
    default:
      return false;
  }
  return true;
}

bool TUpdateMachine::OnMeterReply(const TEvent& event) {
  MeterIdentity& id = run_.Identity;
  switch (event.Code) {
    case meter::kReplyStoring:
      if (run_.StartMode == 2) {
        Step = UpdateStep::Done;
        download_.FinishDownload(0);
      } else {
        out_.ShowText(texts::kTextStoring[out_.LanguageIndex() == 1]);
        wait_.DelayTime(kStoreValueMs, true);
        link_.SetMeterClock(1);
      }
      break;
    case meter::kReplyDone:
      Step = UpdateStep::Done;
      download_.FinishDownload(0);
      break;
    case meter::kReplyBasicVariant:
      run_.Device.Variant = TextOf(event)[0];
      if (!paths_.BeginBasicLoaderJournal()) {
        events_.PostEvent(MSG_ABORT);
        break;
      }
      link_.SendCommand(meter::kBasicLoader);
      break;
    case meter::kReplyRs232Link:
      id.Rs232Link = true;
      break;
    case meter::kReplyReadyForCheck:
      if (id.DeviceNumber.find(quirks::kOldDeviceNumber) != std::string::npos &&
          id.DeviceVersion < quirks::kOldDeviceBelowVersion) {
        link_.SendCommand(meter::kOldDevice);
      } else {
        Step = Next(Step);
        events_.PostEvent(MSG_CHECK_VERSION);
        link_.NoMeterAttempts = 0;
      }
      break;
    default:
      return false;
  }
  return true;
}

bool TUpdateMachine::OnUpdateStep(const TEvent& event) {
  switch (event.Code) {
    case MSG_RESUME_BSL:
      OnResumeBsl();
      break;
    case MSG_CHECK_VERSION:
      OnCheckVersion(false);
      break;
    case MSG_CHECK_VERSION2:
      OnCheckVersion(true);
      break;
    case MSG_PREPARE_DEVICE:
      OnPrepareDevice();
      break;
    case MSG_STORE_DATA:
      OnStoreData();
      break;
    case MSG_PROGRAM_BSL:
      OnProgramBsl();
      break;
    case MSG_PROGRAM_BSL_AUTO:
      OnProgramBslAuto();
      break;
    case MSG_PROGRAM_BSL_PLAIN:
      OnProgramBslPlain();
      break;
    case MSG_PROGRAM_WINCE:
      OnProgramWince();
      break;
    case MSG_PROGRAM_BASIC:
      paths_.StartBasicLoader();
      break;
    case MSG_ABORT:
    case MSG_LOADER_FAILED:
      download_.ShowAbort(event.Code);
      break;
    default:
      return false;
  }
  return true;
}

bool TUpdateMachine::OnLoaderAnswer(const TEvent& event) {
  if (event.Code != MSG_BOOT_ANSWER && event.Code != MSG_LAB_ANSWER) return false;
  // Only the probe asks a loader to answer: bytes of a loader after a run
  // (a refused frame, a late acknowledgement) start no download.
  if (!TakeProbeAnswer()) return true;
  StopReplyTimer(run_, timers_);
  if (event.Code == MSG_BOOT_ANSWER) {
    link_.BootLoaderBanner = TextOf(event);
    SetCut(run_.Identity.BootLoaderBanner, TextOf(event), MeterIdentity::kBanner);
    paths_.TGZ47rProgrammingClick(0);
    return true;
  }
  link_.Reader.BootAnswerByte = static_cast<std::uint8_t>(event.Data);
  // A loader where an update was interrupted: it is finished there.
  if (!paths_.ContinueInterruptedUpdate(link_.ProbeBaud == B_38400)) paths_.LabXXXClick(0);
  return true;
}

void TUpdateMachine::AwaitAnswer(std::string_view command) {
  awaited_ = CommandName(command);
  StartReplyTimer(run_, timers_, kAnswerMs);
}

void TUpdateMachine::StopAwaiting() {
  if (awaited_.empty()) return;
  awaited_.clear();
  StopReplyTimer(run_, timers_);
}

bool TUpdateMachine::TakeProbeAnswer() {
  if (!meter::ProbeOutstanding(link_.ProbeState)) return false;
  link_.ProbeState = meter::kNoProbe;
  return true;
}

void TUpdateMachine::Restart() { timers_.RestartTimer(run_.ReplyTimer); }

void TUpdateMachine::SendIdent() {
  link_.SendCommand(meter::kIdentCommands[static_cast<std::size_t>(std::clamp(IdentIndex, 0, 3))]);
}

void TUpdateMachine::StartUpdate() {
  control_.SetOutcome(UpdateOutcome::None);
  ports_.ReopenLostPorts();
  AwaitingRestart = bootCommandSent_ = secondaryProgrammed_ = identified_ = preparedPending_ = false;
  awaited_.clear();
  control_.StartWatchdog();
  if (settings_.UpdateIni().FixedPort) ports_.LimitToFixedPort();
  // Start mode 1: the search itself sends "A.1000".
  Step = run_.StartMode == 1 ? UpdateStep::Identify : UpdateStep::Open;
  link_.StartSearch();
  Finished = false;
  run_.LineErrorSeen = false;
  run_.Identity.Clear();
  run_.Download.Clear();
  run_.Device.Clear();
  IUpdateView& view = out_.View();
  view.SetOkEnabled(false);
  control_.StopSecTimer();
  view.SetProgressPosition(0);
  StartReplyTimer(run_, timers_, kReplyMs);
  view.ShowWaitPanel(true);
  IdentIndex = 0;
  run_.CalibrationTask = -1;
  link_.BaudIndex = -1;
  link_.StepBaudRate(1);
}

void TUpdateMachine::OnReplyTimeout() {
  const bool english = out_.LanguageIndex() == 1;
  if (AwaitingRestart) {
    AwaitingRestart = false;
    StopReplyTimer(run_, timers_);
    control_.SetAbortReason(std::string(texts::kNoRestart[english]));
    events_.PostEvent(MSG_LOADER_FAILED);
    return;
  }
  if (bootCommandSent_ || !awaited_.empty()) {
    const std::string command = bootCommandSent_ ? CommandName(meter::kBoot) : awaited_;
    bootCommandSent_ = false;
    awaited_.clear();
    StopReplyTimer(run_, timers_);
    control_.SetAbortReason(WithValue(texts::kNoAnswerTo[english], command));
    events_.PostEvent(MSG_ABORT);
    return;
  }
  if (link_.CheckingLoader()) {
    link_.LoaderCheckTimedOut();
    return;
  }
  if (link_.CandidateChosen() && !identified_ && !Finished) {
    PassOverCandidate("its identification did not complete (no plausible reply to " +
                      (link_.LastCommand.empty() ? std::string("the search") : link_.LastCommand) +
                      " in time)");
    return;
  }
  if (link_.ProbeState == meter::kProbeSent) {
    // Only the kinds with a repeated wake-up are probed twice.
    if (const std::string_view repeat = run_.Kind().WakeRepeat; !repeat.empty())
      link_.SendToAll(repeat, false);
    link_.ProbeState = meter::kProbeRepeated;
    return;
  }
  link_.StepBaudRate(run_.LineErrorSeen ? 0 : 1);
}

void TUpdateMachine::PassOverCandidate(std::string_view why) {
  link_.PassOverCandidate(why);
  // The search goes on where it was: the other ports get the current
  // rate's start command (or the probe) again, their earlier answers having
  // been dropped while the candidate had the line.
  Step = run_.StartMode == 1 ? UpdateStep::Identify : UpdateStep::Open;
  IdentIndex = 0;
  run_.Identity.Clear();
  StartReplyTimer(run_, timers_, kReplyMs);
  link_.StepBaudRate(0);
}

void TUpdateMachine::OnPrompt() {
  const bool english = out_.LanguageIndex() == 1;
  if (ports_.LoaderHoldsLine()) return;  // the loader's own texts, not the meter's prompts
  if (Step > UpdateStep::Identify && Step < UpdateStep::Done && !identified_) {
    // The identification's replies come without a prompt: a "!" among them
    // (a meter's extra prompt, another device) is no step of the update.
    out_.LogLine(kIgnoredPrompt);
    return;
  }
  if (Step == UpdateStep::Open) {
    link_.SendCommand(meter::kOpen);
    Restart();
  }
  if (Step == UpdateStep::Identify) {
    SendIdent();
    Restart();
    IdentIndex = 1;
  }
  if (Step == UpdateStep::PreProgram && !Finished) {
    if (run_.Download.PreFile.size() < 4) {
      Step = UpdateStep::PrepareDevice;
    } else {
      out_.ShowText(texts::kTextProgramming[english]);
      if (download_.RunUpdater(run_.Download.PreFile) != 0) {
        events_.PostEvent(MSG_ABORT);
      } else {
        ExternalStarted = true;
        control_.StartSecTimer();
      }
      out_.ShowText(texts::kTextStoring[english]);
      out_.View().SetProgressPosition(1);
    }
  }
  // The steps that only post the next part of the update.
  struct Posting {
    UpdateStep step;
    std::int32_t message;
  };
  static constexpr std::array<Posting, 5> kPostings = {{
      {UpdateStep::CheckVersion, MSG_CHECK_VERSION},
      {UpdateStep::PrepareDevice, MSG_PREPARE_DEVICE},
      {UpdateStep::ProgramBsl, MSG_PROGRAM_BSL},
      {UpdateStep::ProgramBasic, MSG_PROGRAM_BASIC},
      {UpdateStep::AfterMain, MSG_PROGRAM_BSL},
  }};
  for (const Posting& p : kPostings)
    if (Step == p.step && !Finished) events_.PostEvent(p.message);
  Step = Next(Step);
}

void TUpdateMachine::OnIdentity(meter::ReplyFamily family, std::int32_t code, const char* text) {
  MeterIdentity& id = run_.Identity;
  if (family == meter::ReplyFamily::Pcb) {
    SetCut(id.PcbNumber, text, MeterIdentity::kPcb);
    Restart();
    SendIdent();
    IdentIndex = 2;
    return;
  }
  if (family == meter::ReplyFamily::Device) {
    SetCut(id.DeviceNumber, text, MeterIdentity::kDevice);
    SendIdent();
    Restart();
    IdentIndex = 3;
    return;
  }
  if (code == meter::kReplySensorVersion && run_.Kind().SensorVersionReply) {
    id.SensorVersion = NumericVersion(text);
    return;
  }
  const std::string_view version(text);
  id.SetSoftwareVersion(version);
  Restart();
  if (id.DeviceVersion >= kSerialFromVersion || version.find("Y.YY") != std::string_view::npos)
    SendIdent();
  else
    events_.PostEvent(meter::kReplyNoSerial, reinterpret_cast<std::intptr_t>(kNoSerial));
  IdentIndex = 4;
}

void TUpdateMachine::OnSerialNumber(const char* text) {
  MeterIdentity& id = run_.Identity;
  SetCut(id.SerialNumber, text, MeterIdentity::kSerial);
  // The whole identification came from this port: it is the meter.
  link_.ConfirmMeterPort();
  run_.CalibrationTask = paths_.FindAirPressure();
  StopReplyTimer(run_, timers_);
  ports_.CloseAllButMeterPort();
  if (download_.PrepareDownload()) {
    identified_ = true;
    preparedPending_ = true;
    events_.PostEvent(run_.Kind().PreparedEvent);
    return;
  }
  paths_.ClearDeviceFields();
  Finished = true;
  out_.View().SetOkEnabled(true);
  link_.SendCommand(run_.Kind().FinalCommand);
  IdentIndex = 0;
  control_.SetOutcome(UpdateOutcome::NoDownload);
}

void TUpdateMachine::OnCheckVersion(bool second) {
  control_.StopSecTimer();
  out_.View().SetProgressPosition(0);
  download_.ShowDownloadTime(second ? 2 : 0);
  if (run_.Identity.MainDue()) {
    link_.SendCommand(second ? std::string_view(meter::kBoot)
                             : std::string_view(link_.BootCommand));
    bootCommandSent_ = true;
    StartReplyTimer(run_, timers_, kAnswerMs);
    return;
  }
  Step = UpdateStep::ProgramBasic;
  events_.PostEvent(MSG_PROGRAM_BSL);
}

void TUpdateMachine::OnPrepareDevice() {
  control_.StopSecTimer();
  out_.View().SetProgressPosition(0);
  const int result = download_.RunUpdater(run_.Download.MainFile);
  events_.PostEvent(result != 0 ? MSG_ABORT : MSG_STORE_DATA);
}

void TUpdateMachine::OnStoreData() {
  if (!run_.Kind().StoresAfterUpdater || run_.StartMode != 0) return;
  out_.ShowText(texts::kTextStoring[out_.LanguageIndex() == 1]);
  wait_.DelayTime(kStoreFirmwareMs, true);
  link_.SetMeterClock(1);
}

void TUpdateMachine::OnProgramBsl() {
  const MeterIdentity& id = run_.Identity;
  DownloadSettings& d = run_.Download;
  if (id.SecondDue() && id.DeviceVersion2 > kSensorSoftwareAbove) {
    paths_.StartSensorSoftware();
    return;
  }
  if (!secondaryProgrammed_ && !id.Rs232Link && !link_.Reader.BinaryAnswerSeen &&
      !id.VersionUnknown && id.DeviceVersion2 < id.FileVersionNum2 && d.SecondaryFile.size() > 4) {
    if (id.PcbNumber.find(quirks::kSlowStoringPcb) != std::string::npos && id.MainDue()) {
      // The bar shows the board's storing time.
      IUpdateView& view = out_.View();
      view.SetProgressMax(100);
      view.SetProgressPosition(0);
      control_.StartSecTimer();
      wait_.DelayTime(quirks::kSlowStoringMs, true);
      control_.StopSecTimer();
      view.SetProgressPosition(0);
    }
    // The restarted meter's prompt (also one during the run's closing
    // pause) comes back here at AfterMain and finishes the update.
    // Set before the run: that prompt may be handled inside it.
    Step = UpdateStep::AfterMain;
    secondaryProgrammed_ = true;
    const int before = prompts_;
    if (paths_.ProgramSecondaryFile()) {
      AwaitRestart(before);
    } else {
      secondaryProgrammed_ = false;
      events_.PostEvent(MSG_LOADER_FAILED);
    }
    return;
  }
  if (d.FileList.empty()) {
    download_.FinishDownload(0);
  } else {
    paths_.StartFileTransfer();
    Step = UpdateStep::Done;
  }
}

void TUpdateMachine::OnProgramBslAuto() {
  Step = UpdateStep::AfterMain;
  download_.ShowDownloadTime(1);
  if (run_.Identity.MainDue()) {
    const int before = prompts_;
    if (paths_.ProgramMainFileBsl(false))
      AwaitRestart(before);
    else
      events_.PostEvent(MSG_ABORT);
  } else {
    events_.PostEvent(MSG_PROGRAM_BSL);
  }
}

void TUpdateMachine::OnProgramBslPlain() {
  out_.View().SetOkEnabled(false);
  run_.Device.DirectBsl = true;
  Step = UpdateStep::AfterMain;
  download_.ShowDownloadTime(1);
  const int before = prompts_;
  if (paths_.ProgramMainFileBsl(true)) {
    out_.ShowText(texts::kTextStoring[out_.LanguageIndex() == 1]);
    control_.StartSecTimer();
    out_.View().SetProgressPosition(1);
    AwaitRestart(before);
  } else {
    events_.PostEvent(MSG_ABORT);
  }
}

void TUpdateMachine::AwaitRestart(int promptsBefore) {
  if (prompts_ != promptsBefore || Finished) return;
  AwaitingRestart = true;
  StartReplyTimer(run_, timers_, kRestartMs);
}

void TUpdateMachine::OnResumeBsl() {
  out_.View().SetOkEnabled(false);
  control_.SetOutcome(UpdateOutcome::None);
  control_.StartWatchdog();
  Finished = false;
  Step = UpdateStep::AfterMain;
  download_.ShowDownloadTime(1);
  const int before = prompts_;
  if (paths_.ResumeBsl()) {
    if (paths_.ResumedSecondary()) secondaryProgrammed_ = true;
    AwaitRestart(before);
  } else
    events_.PostEvent(MSG_ABORT);
}

void TUpdateMachine::OnLineLost(std::intptr_t comNumber) {
  // Another port of the search may die without harm; the meter's port ends
  // the update (a loader driver has taken the message itself).
  if (run_.MeterPort < 0 || ports_.PortIndexOf(static_cast<int>(comNumber)) != run_.MeterPort)
    return;
  // A port that prompted like a meter and then lost its line is reported as
  // such (a cable pulled during the identification), not passed over: the
  // user learns what happened instead of "no meter found".
  if (control_.Outcome() != UpdateOutcome::None) return;
  StopReplyTimer(run_, timers_);
  AwaitingRestart = bootCommandSent_ = false;
  events_.PostEvent(MSG_ABORT);
}

void TUpdateMachine::OnReject() {
  // "?" to the boot command: the meter has no boot loader.
  bootCommandSent_ = false;
  StopReplyTimer(run_, timers_);
  const int lang = out_.LanguageIndex() == 1 ? 1 : 0;
  out_.View().MessageBox(NoLoaderText(lang), texts::kCaptionError[lang], MsgIcon::Error,
                         MsgButtons::Ok);
  events_.PostEvent(MSG_ABORT);
}

void TUpdateMachine::OnProgramWince() {
  Step = UpdateStep::AfterMain;
  download_.ShowDownloadTime(2);
  WinCEPathRan = true;
  MeterIdentity& id = run_.Identity;
  DownloadSettings& d = run_.Download;
  if (id.StartUpVersion <= id.SensorVersion && id.SensorVersion > 0) {
    auto it = std::find_if(d.FileList.begin(), d.FileList.end(), [](const std::string& f) {
      return f.find(quirks::kStartUpProgram) != std::string::npos;
    });
    if (it != d.FileList.end()) d.FileList.erase(it);
  }
  if (id.MainDue() || id.SensorVersion < id.StartUpVersion) {
    if (paths_.ProgramWince()) {
      out_.ShowText(texts::kTextStoring[out_.LanguageIndex() == 1]);
      Step = UpdateStep::AfterMain;
      d.FileList.clear();
      link_.SetMeterClock(0);
    } else {
      events_.PostEvent(MSG_ABORT);
    }
  } else {
    link_.SetMeterClock(0);
  }
}

}  // namespace mu
