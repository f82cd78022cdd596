#include "app/UpdateMachine.h"

#include <algorithm>
#include <array>

#include "app/DeviceQuirks.h"
#include "app/Download.h"
#include "app/MeterCommands.h"
#include "app/MeterLink.h"
#include "app/Texts.h"
#include "app/UpdateForm.h"
#include "core/TextPair.h"
#include "loaders/BslDriver.h"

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

}  // namespace

TEvent TUpdateMachine::Process(TEvents&, TEvent event) {
  if (event.Class == EV_KEY) {
    if (event.Code != KEY_OK) return event;
    StartUpdate();
    return TEvents::ConsumeEvent(event);
  }
  if (event.Class == EV_TIMER) {
    if (event.Code != form_.ReplyTimer || form_.ReplyTimer == 0) return event;
    OnReplyTimeout();
    return TEvents::ConsumeEvent(event);
  }
  if (event.Class != EV_MESSAGE) return event;
  if (form_.RunActive() && WaitsForTheRunsEnd(event.Code)) {
    form_.DeferUntilRunEnds(event);
    return TEvents::ConsumeEvent(event);
  }

  TMeterLink& link = form_.Link();
  MeterIdentity& id = form_.Identity;
  // Any reply or step of the update is progress; bytes alone are not.
  if (event.Code != MSG_COM_RECEIVED) form_.NoteProgress();
  if (bootCommandSent_ && (meter::IsReplyNumber(event.Code) || event.Code == MSG_METER_ACK)) {
    // The meter answered the boot command.
    bootCommandSent_ = false;
    form_.ReplyTimer = form_.Timers().StopTimer(form_.ReplyTimer);
  }
  if (const meter::ReplyFamily family = meter::FamilyOf(event.Code);
      family != meter::ReplyFamily::None) {
    if (family == meter::ReplyFamily::Serial)
      OnSerialNumber(TextOf(event));
    else
      OnIdentity(family, event.Code, TextOf(event));
    return TEvents::ConsumeEvent(event);
  }
  switch (event.Code) {
    case MSG_COM_RECEIVED:
      link.ReadMeterReplies(static_cast<int>(event.Data));
      break;
    case MSG_LINE_LOST:
      OnLineLost(event.Data);
      break;
    case MSG_METER_REJECT:
      if (!bootCommandSent_) return event;
      OnReject();
      break;
    case MSG_RESUME_BSL:
      OnResumeBsl();
      break;
    case MSG_METER_ACK:
      ++prompts_;
      if (AwaitingRestart) {
        AwaitingRestart = false;
        form_.ReplyTimer = form_.Timers().StopTimer(form_.ReplyTimer);
      }
      OnPrompt();
      break;
    case MSG_MENU_PROGRAM:
      OnPrompt();
      break;
    case meter::kReplyStoring:
      if (form_.StartMode == 2) {
        Step = UpdateStep::Done;
        form_.DownloadOps().FinishDownload(0);
      } else {
        form_.ShowText(texts::kTextStoring[form_.LanguageIndex() == 1]);
        form_.Wait().DelayTime(kStoreValueMs, true);
        link.SetMeterClock(1);
      }
      break;
    case meter::kReplyDone:
      Step = UpdateStep::Done;
      form_.DownloadOps().FinishDownload(0);
      break;
    case meter::kReplyBasicVariant:
      form_.Device.Variant = TextOf(event)[0];
      link.SendCommand(meter::kBasicLoader);
      break;
    case meter::kReplyRs232Link:
      id.Rs232Link = true;
      break;
    case meter::kReplyReadyForCheck:
      if (id.DeviceNumber.find(quirks::kOldDeviceNumber) != std::string::npos &&
          id.DeviceVersion < quirks::kOldDeviceBelowVersion) {
        link.SendCommand(meter::kOldDevice);
      } else {
        Step = Next(Step);
        form_.Events().PostEvent(MSG_CHECK_VERSION);
        link.NoMeterAttempts = 0;
      }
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
      form_.StartBasicLoader();
      break;
    case MSG_ABORT:
    case MSG_LOADER_FAILED:
      form_.DownloadOps().ShowAbort(event.Code);
      break;
    case MSG_BOOT_ANSWER:
      // Only the probe asks a loader to answer: bytes of a loader after a
      // run (a refused frame, a late acknowledgement) start no download.
      if (!TakeProbeAnswer()) break;
      form_.ReplyTimer = form_.Timers().StopTimer(form_.ReplyTimer);
      link.BootLoaderBanner = TextOf(event);
      SetCut(id.BootLoaderBanner, TextOf(event), MeterIdentity::kBanner);
      form_.TGZ47rProgrammingClick(0);
      break;
    case MSG_LAB_ANSWER:
      if (!TakeProbeAnswer()) break;
      form_.ReplyTimer = form_.Timers().StopTimer(form_.ReplyTimer);
      link.Reader.BootAnswerByte = static_cast<std::uint8_t>(event.Data);
      form_.LabXXXClick(0);
      break;
    default:
      return event;
  }
  return TEvents::ConsumeEvent(event);
}

void TUpdateMachine::AwaitAnswer(std::string_view command) {
  awaited_ = CommandName(command);
  form_.ReplyTimer = form_.Timers().StopTimer(form_.ReplyTimer);
  form_.ReplyTimer = form_.Timers().StartTimer(kAnswerMs);
}

void TUpdateMachine::StopAwaiting() {
  if (awaited_.empty()) return;
  awaited_.clear();
  form_.ReplyTimer = form_.Timers().StopTimer(form_.ReplyTimer);
}

bool TUpdateMachine::TakeProbeAnswer() {
  TMeterLink& link = form_.Link();
  if (!meter::ProbeOutstanding(link.ProbeState)) return false;
  link.ProbeState = meter::kNoProbe;
  return true;
}

void TUpdateMachine::Restart() { form_.Timers().RestartTimer(form_.ReplyTimer); }

void TUpdateMachine::SendIdent() {
  form_.Link().SendCommand(
      meter::kIdentCommands[static_cast<std::size_t>(std::clamp(IdentIndex, 0, 3))]);
}

void TUpdateMachine::StartUpdate() {
  form_.SetOutcome(UpdateOutcome::None);
  form_.ReopenLostPorts();
  AwaitingRestart = bootCommandSent_ = secondaryProgrammed_ = false;
  awaited_.clear();
  form_.StartWatchdog();
  if (form_.UpdateIni().FixedPort) form_.LimitToFixedPort();
  // Start mode 1: the search itself sends "A.1000".
  Step = form_.StartMode == 1 ? UpdateStep::Identify : UpdateStep::Open;
  TMeterLink& link = form_.Link();
  link.StartSearch();
  Finished = false;
  form_.LineErrorSeen = false;
  form_.Identity.Clear();
  form_.Download.Clear();
  form_.Device.Clear();
  IUpdateView& view = form_.View();
  view.SetOkEnabled(false);
  form_.StopSecTimer();
  view.SetProgressPosition(0);
  form_.ReplyTimer = form_.Timers().StartTimer(kReplyMs);
  view.ShowWaitPanel(true);
  IdentIndex = 0;
  form_.CalibrationTask = -1;
  link.BaudIndex = -1;
  link.StepBaudRate(1);
}

void TUpdateMachine::OnReplyTimeout() {
  const bool english = form_.LanguageIndex() == 1;
  if (AwaitingRestart) {
    AwaitingRestart = false;
    form_.ReplyTimer = form_.Timers().StopTimer(form_.ReplyTimer);
    form_.SetAbortReason(std::string(texts::kNoRestart[english]));
    form_.Events().PostEvent(MSG_LOADER_FAILED);
    return;
  }
  if (bootCommandSent_ || !awaited_.empty()) {
    const std::string command = bootCommandSent_ ? CommandName(meter::kBoot) : awaited_;
    bootCommandSent_ = false;
    awaited_.clear();
    form_.ReplyTimer = form_.Timers().StopTimer(form_.ReplyTimer);
    form_.SetAbortReason(WithValue(texts::kNoAnswerTo[english], command));
    form_.Events().PostEvent(MSG_ABORT);
    return;
  }
  TMeterLink& link = form_.Link();
  if (link.ProbeState == meter::kProbeSent) {
    // The repeated probe exists for loader kinds 0 and 1 only; the others
    // are not probed twice.
    if (form_.LoaderKind <= 1)
      link.SendToAll(meter::kWakeSequences[static_cast<std::size_t>(form_.LoaderKind + 3)], false);
    link.ProbeState = meter::kProbeRepeated;
    return;
  }
  link.StepBaudRate(form_.LineErrorSeen ? 0 : 1);
}

void TUpdateMachine::OnPrompt() {
  TMeterLink& link = form_.Link();
  const bool english = form_.LanguageIndex() == 1;
  if (Step == UpdateStep::Open) {
    link.SendCommand(meter::kOpen);
    Restart();
  }
  if (Step == UpdateStep::Identify) {
    SendIdent();
    Restart();
    IdentIndex = 1;
  }
  if (Step == UpdateStep::PreProgram && !Finished) {
    if (form_.Download.PreFile.size() < 4) {
      Step = UpdateStep::PrepareDevice;
    } else {
      form_.ShowText(texts::kTextProgramming[english]);
      if (form_.DownloadOps().RunUpdater(form_.Download.PreFile) != 0) {
        form_.Events().PostEvent(MSG_ABORT);
      } else {
        ExternalStarted = true;
        form_.StartSecTimer();
      }
      form_.ShowText(texts::kTextStoring[english]);
      form_.View().SetProgressPosition(1);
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
    if (Step == p.step && !Finished) form_.Events().PostEvent(p.message);
  Step = Next(Step);
}

void TUpdateMachine::OnIdentity(meter::ReplyFamily family, std::int32_t code, const char* text) {
  MeterIdentity& id = form_.Identity;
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
  if (code == meter::kReplySensorVersion && form_.LoaderKind == 2) {
    id.SensorVersion = NumericVersion(text);
    return;
  }
  const std::string_view version(text);
  id.SetSoftwareVersion(version);
  Restart();
  if (id.DeviceVersion >= kSerialFromVersion || version.find("Y.YY") != std::string_view::npos)
    SendIdent();
  else
    form_.Events().PostEvent(meter::kReplyNoSerial, reinterpret_cast<std::intptr_t>(kNoSerial));
  IdentIndex = 4;
}

void TUpdateMachine::OnSerialNumber(const char* text) {
  MeterIdentity& id = form_.Identity;
  SetCut(id.SerialNumber, text, MeterIdentity::kSerial);
  form_.CalibrationTask = form_.FindAirPressure();
  form_.ReplyTimer = form_.Timers().StopTimer(form_.ReplyTimer);
  form_.CloseAllButMeterPort();
  if (form_.DownloadOps().PrepareDownload()) {
    form_.Events().PostEvent(
        meter::kPreparedEvents[static_cast<std::size_t>(std::clamp(form_.LoaderKind, 0, 3))]);
    return;
  }
  form_.ClearDeviceFields();
  Finished = true;
  form_.View().SetOkEnabled(true);
  form_.Link().SendCommand(
      meter::kFinalCommands[static_cast<std::size_t>(std::clamp(form_.LoaderKind, 0, 3))]);
  IdentIndex = 0;
  form_.SetOutcome(UpdateOutcome::NoDownload);
}

void TUpdateMachine::OnCheckVersion(bool second) {
  form_.StopSecTimer();
  form_.View().SetProgressPosition(0);
  form_.DownloadOps().ShowDownloadTime(second ? 2 : 0);
  if (form_.Identity.MainDue()) {
    form_.Link().SendCommand(second ? std::string_view(meter::kBoot)
                                    : std::string_view(form_.Link().BootCommand));
    bootCommandSent_ = true;
    form_.ReplyTimer = form_.Timers().StopTimer(form_.ReplyTimer);
    form_.ReplyTimer = form_.Timers().StartTimer(kAnswerMs);
    return;
  }
  Step = UpdateStep::ProgramBasic;
  form_.Events().PostEvent(MSG_PROGRAM_BSL);
}

void TUpdateMachine::OnPrepareDevice() {
  form_.StopSecTimer();
  form_.View().SetProgressPosition(0);
  const int result = form_.DownloadOps().RunUpdater(form_.Download.MainFile);
  form_.Events().PostEvent(result != 0 ? MSG_ABORT : MSG_STORE_DATA);
}

void TUpdateMachine::OnStoreData() {
  if (form_.LoaderKind != 0 || form_.StartMode != 0) return;
  form_.ShowText(texts::kTextStoring[form_.LanguageIndex() == 1]);
  form_.Wait().DelayTime(kStoreFirmwareMs, true);
  form_.Link().SetMeterClock(1);
}

void TUpdateMachine::OnProgramBsl() {
  const MeterIdentity& id = form_.Identity;
  DownloadSettings& d = form_.Download;
  if (id.SecondDue() && id.DeviceVersion2 > kSensorSoftwareAbove) {
    form_.StartSensorSoftware();
    return;
  }
  if (!secondaryProgrammed_ && !id.Rs232Link && !form_.Link().Reader.BinaryAnswerSeen &&
      !id.VersionUnknown && id.DeviceVersion2 < id.FileVersionNum2 && d.SecondaryFile.size() > 4) {
    if (id.PcbNumber.find(quirks::kSlowStoringPcb) != std::string::npos && id.MainDue()) {
      // The bar shows the board's storing time.
      IUpdateView& view = form_.View();
      view.SetProgressMax(100);
      view.SetProgressPosition(0);
      form_.StartSecTimer();
      form_.Wait().DelayTime(quirks::kSlowStoringMs, true);
      form_.StopSecTimer();
      view.SetProgressPosition(0);
    }
    // The restarted meter's prompt (also one during the run's closing
    // pause) comes back here at AfterMain and finishes the update.
    // Set before the run: that prompt may be handled inside it.
    Step = UpdateStep::AfterMain;
    secondaryProgrammed_ = true;
    const int before = prompts_;
    if (form_.ProgramSecondaryFile()) {
      AwaitRestart(before);
    } else {
      secondaryProgrammed_ = false;
      form_.Events().PostEvent(MSG_LOADER_FAILED);
    }
    return;
  }
  if (d.FileList.empty()) {
    form_.DownloadOps().FinishDownload(0);
  } else {
    form_.StartFileTransfer();
    Step = UpdateStep::Done;
  }
}

void TUpdateMachine::OnProgramBslAuto() {
  Step = UpdateStep::AfterMain;
  form_.DownloadOps().ShowDownloadTime(1);
  if (form_.Identity.MainDue()) {
    const int before = prompts_;
    if (form_.ProgramMainFileBsl(false))
      AwaitRestart(before);
    else
      form_.Events().PostEvent(MSG_ABORT);
  } else {
    form_.Events().PostEvent(MSG_PROGRAM_BSL);
  }
}

void TUpdateMachine::OnProgramBslPlain() {
  form_.View().SetOkEnabled(false);
  form_.Device.DirectBsl = true;
  Step = UpdateStep::AfterMain;
  form_.DownloadOps().ShowDownloadTime(1);
  const int before = prompts_;
  if (form_.ProgramMainFileBsl(true)) {
    form_.ShowText(texts::kTextStoring[form_.LanguageIndex() == 1]);
    form_.StartSecTimer();
    form_.View().SetProgressPosition(1);
    AwaitRestart(before);
  } else {
    form_.Events().PostEvent(MSG_ABORT);
  }
}

void TUpdateMachine::AwaitRestart(int promptsBefore) {
  if (prompts_ != promptsBefore || Finished) return;
  AwaitingRestart = true;
  form_.ReplyTimer = form_.Timers().StopTimer(form_.ReplyTimer);
  form_.ReplyTimer = form_.Timers().StartTimer(kRestartMs);
}

void TUpdateMachine::OnResumeBsl() {
  form_.View().SetOkEnabled(false);
  form_.SetOutcome(UpdateOutcome::None);
  form_.StartWatchdog();
  Finished = false;
  Step = UpdateStep::AfterMain;
  form_.DownloadOps().ShowDownloadTime(1);
  const int before = prompts_;
  if (form_.ResumeBsl()) {
    if (form_.ResumedSecondary()) secondaryProgrammed_ = true;
    AwaitRestart(before);
  } else
    form_.Events().PostEvent(MSG_ABORT);
}

void TUpdateMachine::OnLineLost(std::intptr_t comNumber) {
  // Another port of the search may die without harm; the meter's port ends
  // the update (a loader driver has taken the message itself).
  if (form_.MeterPort < 0 || form_.PortIndexOf(static_cast<int>(comNumber)) != form_.MeterPort)
    return;
  if (form_.Outcome() != UpdateOutcome::None) return;
  form_.ReplyTimer = form_.Timers().StopTimer(form_.ReplyTimer);
  AwaitingRestart = bootCommandSent_ = false;
  form_.Events().PostEvent(MSG_ABORT);
}

void TUpdateMachine::OnReject() {
  // "?" to the boot command: the meter has no boot loader.
  bootCommandSent_ = false;
  form_.ReplyTimer = form_.Timers().StopTimer(form_.ReplyTimer);
  const int lang = form_.LanguageIndex() == 1 ? 1 : 0;
  form_.View().MessageBox(NoLoaderText(lang), texts::kCaptionError[lang], MsgIcon::Error,
                          MsgButtons::Ok);
  form_.Events().PostEvent(MSG_ABORT);
}

void TUpdateMachine::OnProgramWince() {
  Step = UpdateStep::AfterMain;
  form_.DownloadOps().ShowDownloadTime(2);
  WinCEPathRan = true;
  MeterIdentity& id = form_.Identity;
  DownloadSettings& d = form_.Download;
  if (id.StartUpVersion <= id.SensorVersion && id.SensorVersion > 0) {
    auto it = std::find_if(d.FileList.begin(), d.FileList.end(), [](const std::string& f) {
      return f.find(quirks::kStartUpProgram) != std::string::npos;
    });
    if (it != d.FileList.end()) d.FileList.erase(it);
  }
  if (id.MainDue() || id.SensorVersion < id.StartUpVersion) {
    if (form_.ProgramWince()) {
      form_.ShowText(texts::kTextStoring[form_.LanguageIndex() == 1]);
      Step = UpdateStep::AfterMain;
      d.FileList.clear();
      form_.Link().SetMeterClock(0);
    } else {
      form_.Events().PostEvent(MSG_ABORT);
    }
  } else {
    form_.Link().SetMeterClock(0);
  }
}

}  // namespace mu
