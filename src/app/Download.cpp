#include "app/Download.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/AirPressure.h"
#include "app/AppMessages.h"
#include "app/DeviceQuirks.h"
#include "app/MeterCommands.h"
#include "app/MeterLink.h"
#include "app/Texts.h"
#include "app/UpdateMachine.h"
#include "app/UpdateRun.h"
#include "core/Stringunit.h"
#include "core/TextPair.h"
#include "core/Timer.h"
#include "loaders/ImageErrors.h"
#include "serial/ComPort.h"
#include "serial/Delay.h"

namespace mu {

namespace fs = std::filesystem;

TDownload::TDownload(UpdateRun& run, IRunOutput& out, IMeterPorts& ports, IRunControl& control,
                     const IRunSettings& settings, Host& host, TEvents& events, TTimerPool& timers,
                     TDelay& wait, TMeterLink& link, TUpdateMachine& machine,
                     TAirPressure& airPressure)
    : run_(run),
      out_(out),
      ports_(ports),
      control_(control),
      settings_(settings),
      host_(host),
      events_(events),
      timers_(timers),
      wait_(wait),
      link_(link),
      machine_(machine),
      airPressure_(airPressure) {}

// ---- dialogs of the identity rules -----------------------------------------------

int TDownload::Language() const { return out_.LanguageIndex(); }

MsgResult TDownload::Box(std::string_view text, std::string_view caption, MsgIcon icon,
                         MsgButtons buttons) {
  return out_.View().MessageBox(out_.SubstitutePlaceholders(std::string(text)), caption, icon,
                                buttons);
}

void TDownload::ShowText(std::string_view text) { out_.ShowText(text); }

void TDownload::LogLine(std::string_view text) { out_.LogLine(text); }

void TDownload::ShowIdentity(std::string_view name, std::string_view serial, std::string_view pcb,
                             std::string_view software) {
  IUpdateView& v = out_.View();
  v.SetDeviceField(DeviceField::Name, name);
  v.SetDeviceField(DeviceField::Serial, serial);
  v.SetDeviceField(DeviceField::Pcb, pcb);
  v.SetDeviceField(DeviceField::Software, software);
}

// ---- preparation ---------------------------------------------------------------------

namespace {

std::int32_t EraseValue(const std::string& text) {
  if (text.find("0x") != std::string::npos || text.find("0X") != std::string::npos)
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 16));
  return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// A device block's own installation values over the built-in defaults.
void ApplyInstallation(const DeviceBlock& block, BslInstallation& install) {
  install = BslInstallation{};
  if (!block.BslResetVector1.empty()) install.FirstResetVector = block.BslResetVector1;
  if (!block.BslResetVector2.empty()) install.SecondResetVector = block.BslResetVector2;
  if (!block.BslErasedFill.empty())
    install.ErasedFill =
        static_cast<std::uint8_t>(std::strtoul(block.BslErasedFill.c_str(), nullptr, 0));
  if (!block.Bsl5xxVectors.empty()) install.F5xxVectorText = block.Bsl5xxVectors;
}

// FILE: the main firmware file; KEY: its SWKenn2 value as ProgDevice.ini writes it.
constexpr TextPair kVersionUnreadable = {
    "Die Software-Version der Datei FILE kann nicht gelesen werden (SWKenn2=KEY) !\r\n"
    "Der Download wird nicht ausgef\xFChrt.",
    "The software version of the file FILE cannot be read (SWKenn2=KEY) !\r\n"
    "The download is not carried out."};
constexpr TextPair kDownloadNotCarriedOut = {"Der Download wird nicht ausgef\xFChrt.",
                                             "The download is not carried out."};

// A key's line end as ProgDevice.ini writes it, so the text shows the key
// as it stands in the file.
std::string KeyAsWritten(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// Splits a ProgFile value: the first entry becomes `first` (without a
// trailing "@", which sets `atMark`), the others go to the file list with
// "*.*" patterns expanded.
void TDownload::AddEntries(const std::string& value, std::string& first, bool& atMark) {
  DownloadSettings& d = run_.Download;
  std::size_t start = 0;
  bool isFirst = true;
  auto add = [&](std::string name) {
    if (d.FileList.size() >= DownloadSettings::kMaxFiles) {
      out_.ShowText(texts::kFileListFull[out_.LanguageIndex() == 1]);
      return false;
    }
    d.FileList.push_back(CutTo(std::move(name), DownloadSettings::kNameSize));
    return true;
  };
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    std::string entry =
        value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (isFirst) {
      if (!entry.empty() && entry.back() == '@') {
        entry.pop_back();
        atMark = true;
      }
      first = CutTo(entry, DownloadSettings::kNameSize);
      isFirst = false;
    } else if (std::size_t star = entry.find("*.*"); star != std::string::npos) {
      const std::string prefix = entry.substr(0, star);
      std::vector<std::string> names;
      std::error_code ec;
      for (fs::directory_iterator it(settings_.Folder() / prefix, ec), end; !ec && it != end;
           it.increment(ec))
        if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
      std::sort(names.begin(), names.end());
      for (const auto& n : names)
        if (!add(prefix + n)) break;
    } else if (!entry.empty()) {
      add(entry);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

std::string TDownload::ReadVersion(std::string_view key, const std::string& fileName) {
  const int lang = out_.LanguageIndex() == 1 ? 1 : 0;
  FileVersionRead read = ReadFileVersion(run_.Identity, key, fileName, settings_.Folder());
  if (!read.Cause.Ok())
    out_.View().MessageBox(FileCauseText(fileName, read.Cause, lang), texts::kCaptionError[lang],
                           MsgIcon::Error, MsgButtons::Ok);
  return std::move(read.Version);
}

bool TDownload::PrepareDownload() {
  MeterIdentity& id = run_.Identity;
  DownloadSettings& d = run_.Download;
  run_.StartMode = settings_.ProgDevice().DefaultStartMode;
  id.ForcedDownload = false;
  out_.View().ShowWaitPanel(false);

  const MatchOutcome match = MatchDevice(id, settings_.ProgDevice().Devices,
                                         settings_.Firmware().Files, settings_.Folder(),
                                         run_.StartMode, *this);
  TakeDeviceBlock(match.Block);
  if (!match.Proceed) return false;
  TakeMatchOutcome(match);

  const std::optional<std::string> version = ReadMainVersion();
  if (!version) return false;
  id.FileVersion1 = CutTo(*version, MeterIdentity::kFileVersion + 1);
  std::string panel = "Version " + *version;
  out_.View().SetStatusPanel(3, panel);
  if (!d.FileList.empty()) panel = ReadListedVersions();

  if (std::any_of(quirks::kTerminalLoaderDevices.begin(), quirks::kTerminalLoaderDevices.end(),
                  [&](std::string_view n) { return id.DeviceNumber.find(n) != std::string::npos; }))
    d.SecondaryFile = std::string(quirks::kTerminalLoaderFile);
  ShowOtherVersions(std::move(panel));
  if (FinishesInterruptedUpdate()) return true;
  return DecideVersions(id, *this);
}

void TDownload::TakeDeviceBlock(int block) {
  const auto& devices = settings_.ProgDevice().Devices;
  if (block < 0 || static_cast<std::size_t>(block) >= devices.size()) return;
  DownloadSettings& d = run_.Download;
  const DeviceBlock& b = devices[static_cast<std::size_t>(block)];
  run_.Device.ProcessorType = b.ProzTyp;
  ApplyInstallation(b, run_.Device.Installation);
  AddEntries(b.ProgFile2, d.MainFile, d.MainAtMark);
  d.PreFile = b.ProgFile1;
  AddEntries(b.ProgFile3, d.SecondaryFile, d.SecondaryAtMark);
  d.IdentKey1 = b.SWKenn1;
  d.IdentKey2 = b.SWKenn2;
  d.IdentKey3 = b.SWKenn3;
  d.BootLoaderKey = b.BootLoadKenn;
  d.EraseParam1 = EraseValue(b.FlashErase1);
  d.EraseParam2 = EraseValue(b.FlashErase2);
  d.EraseParam3 = EraseValue(b.FlashErase3);
  const std::size_t defaultBlock = link_.Reader.BootAnswerByte + block == 0x90 ? 0 : 1;
  d.DefaultFile = defaultBlock < devices.size() ? devices[defaultBlock].ProgDefFile : std::string();
  run_.LoaderKind = LoaderKindOf(d.MainFile);
}

void TDownload::TakeMatchOutcome(const MatchOutcome& match) {
  DownloadSettings& d = run_.Download;
  if (match.SecondaryAtMarkFromMain) d.SecondaryAtMark = d.MainAtMark;
  // The boot-loader drivers read the file slots' settings from the device record.
  run_.Device.Keep9600 = {d.MainAtMark, d.SecondaryAtMark};
  run_.Device.EraseTop = {d.EraseParam2, d.EraseParam3};
  run_.StartMode = match.StartMode;
  run_.LabPath = match.LabPath;
  if (!match.BootCommand.empty()) link_.BootCommand = match.BootCommand;
}

std::optional<std::string> TDownload::ReadMainVersion() {
  const DownloadSettings& d = run_.Download;
  FileVersionRead read =
      ReadFileVersion(run_.Identity, d.IdentKey2, d.MainFile, settings_.Folder());
  if (!FileVersionUnreadable(read)) return std::move(read.Version);
  // Without the file's version every meter would look newer than the file.
  const int lang = out_.LanguageIndex() == 1 ? 1 : 0;
  std::string text;
  if (!read.Cause.Ok()) {
    // The file itself cannot be read: its cause, and the update ends as aborted.
    text = FileCauseText(d.MainFile, read.Cause, lang) + "\r\n" +
           std::string(kDownloadNotCarriedOut[lang]);
    control_.SetOutcome(UpdateOutcome::Aborted);
  } else {
    text = kVersionUnreadable[lang];
    // The later placeholder first: a file name that holds "KEY" stays as it is.
    text.replace(text.find("KEY"), 3, KeyAsWritten(d.IdentKey2));
    text.replace(text.find("FILE"), 4, d.MainFile);
  }
  out_.View().MessageBox(text, texts::kCaptionError[lang], MsgIcon::Error, MsgButtons::Ok);
  out_.ShowText(text);
  return std::nullopt;
}

std::string TDownload::ReadListedVersions() {
  MeterIdentity& id = run_.Identity;
  DownloadSettings& d = run_.Download;
  std::string bestText = id.FileVersion1;
  std::int32_t bestNum = id.FileVersionNum1;
  int startUpAt = -1;
  std::size_t i = 0;
  for (;;) {
    id.FileVersion1.clear();
    std::string v = ReadVersion(d.IdentKey2, d.FileList[i]);
    if (id.FileVersionNum1 > bestNum) {
      bestNum = id.FileVersionNum1;
      bestText = v;
    }
    if (d.FileList[i].find(quirks::kStartUpProgram) != std::string::npos) {
      id.StartUpVersion = id.FileVersionNum1;
      startUpAt = static_cast<int>(i);
    }
    if (i + 1 >= d.FileList.size() || !ContainsAny(d.FileList[i + 1], {".exe", ".dll"})) break;
    ++i;
  }
  if (startUpAt > 0) {
    d.StartUpIndex = static_cast<int>(i);
    link_.SendCommand(meter::kStartUp);
    wait_.DelayTime(3000, true);
  }
  std::string panel = "Version " + bestText;
  out_.View().SetStatusPanel(3, panel);
  id.FileVersion1 = bestText;
  id.FileVersionNum1 = bestNum;
  return panel;
}

void TDownload::ShowOtherVersions(std::string panel) {
  const DownloadSettings& d = run_.Download;
  if (!d.IdentKey1.empty()) {
    panel += " / " + ReadVersion(d.IdentKey1, d.PreFile);
    out_.View().SetStatusPanel(3, panel);
  }
  if (!d.IdentKey3.empty()) {
    panel += " / " + ReadVersion(d.IdentKey3, d.SecondaryFile);
    out_.View().SetStatusPanel(3, panel);
  }
}

bool TDownload::FinishesInterruptedUpdate() {
  MeterIdentity& id = run_.Identity;
  // An update of this meter with this file began and did not complete (its
  // firmware may be whole, the steps after it not): it goes in again without
  // the question, and the user is told why. A meter that reports a newer
  // version than the file's gets the usual question.
  if (id.DeviceVersion > id.FileVersionNum1 ||
      !control_.UpdateInterrupted(id.SerialNumber, run_.Download.MainFile))
    return false;
  const int lang = out_.LanguageIndex() == 1 ? 1 : 0;
  std::string text = WithValue(texts::kFinishingInterrupted[lang], id.DeviceName);
  text = WithValue(text, id.SerialNumber);
  out_.ShowText(text);
  id.ForcedDownload = true;
  return true;
}

// ---- time, end, abort ------------------------------------------------------------------

void TDownload::ShowDownloadTime(int mode) {
  const MeterIdentity& id = run_.Identity;
  int minutes = 0;
  if (id.MainDue()) minutes = 2;
  if (mode == 2) minutes = 15;
  if (id.SecondDue()) minutes += 1;
  if (run_.Download.PreFile.size() > 3) minutes += 2;
  if (id.SecondDue() && id.DeviceVersion2 > 200) minutes += 35;
  std::string text(texts::kDownloadTime[out_.LanguageIndex() == 1]);
  if (std::size_t x = text.find('X'); x != std::string::npos)
    text.replace(x, 1, std::to_string(minutes));
  out_.View().MemoClear();
  out_.ShowText(text);
}

void TDownload::FinishDownload(int sendEnd) {
  // One end per run, and a success only for the meter that was identified:
  // a step that comes up after the end, inside the end's own pauses or
  // without an identified meter reports nothing.
  if (control_.RunOver() || finishing_) return;
  if (!machine_.Identified()) {
    control_.SetAbortReason(std::string(texts::kNotIdentified[out_.LanguageIndex() == 1]));
    events_.PostEvent(MSG_ABORT);
    return;
  }
  struct Finishing {
    bool& flag;
    explicit Finishing(bool& f) : flag(f) { flag = true; }
    ~Finishing() { flag = false; }
  } finishing(finishing_);
  machine_.StopAwaiting();
  wait_.DelayTime(3000, true);
  if (control_.RunOver()) return;  // ended during the pause
  TComPort* port = ports_.Port(run_.MeterPort);
  if (run_.StartMode == 2 && port) port->LoadLastV24Parameter();
  // An outstanding air-pressure value is written first; its process comes
  // back here when done.
  if (run_.CalibrationTask >= 0 || run_.CalibrationTask == kAirDefault) {
    airPressure_.Start();
    return;
  }
  // The update has run to its end: the meter's prompt to the final command
  // must not walk on to the next step (after a loader-kind-0 update, step 6
  // would start a Basic-Loader run).
  machine_.Finished = true;
  link_.SendCommand(run_.Kind().FinalCommand);
  out_.ShowText(texts::kDownloadDone[out_.LanguageIndex() == 1]);
  // The end is decided with its text: what the closing pauses bring (a late
  // abort, a lost line) no longer changes it.
  control_.SetOutcome(UpdateOutcome::Completed);
  IUpdateView& view = out_.View();
  view.SetDeviceField(DeviceField::Software, run_.Identity.FileVersion1);
  view.SetOkEnabled(false);
  control_.StopSecTimer();
  view.SetProgressPosition(0);
  out_.ShowProgress("", -1000);
  wait_.DelayTime(1000, true);
  if (sendEnd == 1) {
    if ((port = ports_.Port(run_.MeterPort))) port->Write(meter::kFilesDone.data(), -1, false);
    wait_.DelayTime(2000, true);
  }
  if ((port = ports_.Port(run_.MeterPort))) port->Close();
}

void TDownload::ShowAbort(std::int32_t code) {
  IUpdateView& view = out_.View();
  const bool english = out_.LanguageIndex() == 1;
  if (control_.RunOver()) {
    // One end per update (a failed run and its lost line both end it): a
    // later cause only adds its reason to an abort, and to nothing else.
    std::string reason = control_.TakeAbortReason();
    if (!reason.empty() && control_.Outcome() == UpdateOutcome::Aborted) out_.ShowText(reason);
    return;
  }
  machine_.StopAwaiting();
  control_.StopMeterTransfers();
  StopReplyTimer(run_, timers_);
  machine_.AwaitingRestart = false;
  view.MemoClear();
  const DeviceRecord& device = run_.Device;
  std::string_view abortText =
      english ? settings_.ProgDevice().AbbruchtextE : settings_.ProgDevice().AbbruchtextD;
  // A meter that waits in its loader is not to be switched off: the
  // configured text's later lines (off and on, then OK) would contradict the
  // continuation text below; its first line says what happened.
  if (device.WaitsInLoader) abortText = abortText.substr(0, abortText.find("\\r"));
  out_.ShowText(abortText);
  // Why it ended stays visible under the abort text.
  if (std::string reason = control_.TakeAbortReason(); !reason.empty()) out_.ShowText(reason);
  const bool resume = device.WaitsInLoader && !control_.Cancelled();
  if (device.WaitsInLoader)
    out_.ShowText(device.FirmwareIncomplete ? texts::kResumeIncomplete[english]
                                            : texts::kResumeInLoader[english]);
  view.SetOkEnabled(true);
  // A lost line needs a new search (the port is opened anew on OK) unless the
  // meter waits in its loader, where the update is resumed.
  if ((code == MSG_ABORT && !ports_.LineLostOnMeterPort()) || resume)
    events_.RegisterProcess<&TDownload::RetryAfterAbort>(this);
  control_.SetOutcome(UpdateOutcome::Aborted);
}

TEvent TDownload::RetryAfterAbort(TEvents& events, TEvent event) {
  if (event.Class != EV_KEY || event.Code != KEY_OK) return event;
  events.RemoveProcess<&TDownload::RetryAfterAbort>(this);
  ports_.ReopenLostPorts();
  const DeviceRecord& device = run_.Device;
  // The new firmware went in whole: what is left (its start, the files or
  // values after it) begins with a new search for the running meter, never
  // with the loader again.
  if (!device.WaitsInLoader && device.FirmwareVerified) return event;
  // A run that ended before its meter was identified starts over with a search.
  if (!device.WaitsInLoader && !machine_.Identified()) return event;
  // The update goes on: a new end is due, within the watchdog's time.
  control_.SetOutcome(UpdateOutcome::None);
  control_.StartWatchdog();
  if (device.WaitsInLoader) {
    // The meter waits in its loader: the update goes on there.
    events.PostEvent(MSG_RESUME_BSL);
  } else if (StoredData) {
    events.PostEvent(MSG_PREPARE_DEVICE);
  } else {
    machine_.Step = UpdateStep::PreProgram;
    events.PostEvent(run_.Kind().RetryEvent);
  }
  IUpdateView& view = out_.View();
  view.SetOkEnabled(false);
  view.MemoClear();
  control_.StopSecTimer();
  view.SetProgressPosition(0);
  return TEvents::ConsumeEvent(event);
}

std::optional<std::string> TDownload::DefaultFileForChip(std::int32_t type) const {
  for (const DeviceBlock& block : settings_.ProgDevice().Devices)
    if (block.ProzTyp == type) return block.ProgDefFile;
  return std::nullopt;
}

// ---- outside updaters ----------------------------------------------------------------------

int TDownload::RunUpdater(const std::string& fileName) {
  if (control_.Cancelled()) return 1;
  // An outside updater is never killed mid-flash: a close waits for its end.
  RunGuard guard(control_, true);
  return run_.Kind().Updater == OutsideUpdater::HexLoader ? RunHexLoader(fileName)
                                                         : RunPic32Loader(fileName);
}

}  // namespace mu
