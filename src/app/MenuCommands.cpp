// The menu commands and hidden keys of the update window: a download for a
// chosen device type without the automatic identification, the lab path,
// the manuals, the language switch, the version box and the service keys.
#include <filesystem>

#include "app/AppMessages.h"
#include "app/DeviceQuirks.h"
#include "app/Download.h"
#include "app/MeterCommands.h"
#include "app/MeterLink.h"
#include "app/Texts.h"
#include "app/UpdateForm.h"
#include "app/UpdateMachine.h"
#include "core/TextPair.h"
#include "loaders/Bsl430.h"
#include "loaders/Bsl54xx.h"
#include "platform/ChildProcess.h"

namespace mu {

namespace fs = std::filesystem;

namespace {

// Key codes of the hidden commands (the window reports function keys so).
constexpr int kKeyF4 = 0x73, kKeyF6 = 0x75, kKeyF9 = 0x78;
constexpr int kShift = 1, kAlt = 2, kCtrl = 4;

}  // namespace

// ---- downloads started from the menu ---------------------------------------------------

bool TUpdateForm::PrepareFromBlock(int block, bool withDefaultFile) {
  const auto& devices = progDevice_.Devices;
  if (block < 0 || static_cast<std::size_t>(block) >= devices.size()) return false;
  const DeviceBlock& b = devices[static_cast<std::size_t>(block)];
  SetCut(run_.Identity.PcbNumber, b.DeviceNrDef, MeterIdentity::kPcb);
  SetCut(run_.Identity.DeviceNumber, b.DeviceNr, MeterIdentity::kDevice);
  SetCut(run_.Identity.DeviceName, b.DeviceName, MeterIdentity::kName);
  run_.Download.MainFile = b.ProgFile2;
  run_.Download.PreFile = b.ProgFile1;
  run_.Download.SecondaryFile = b.ProgFile3;
  if (withDefaultFile) run_.Download.DefaultFile = b.ProgDefFile;
  if (!download_.PrepareDownload()) return false;
  machine_.NoteIdentified();
  return true;
}

void TUpdateForm::TGZ47rProgrammingClick(int tag) {
  view_.SetMenuEnabled("TGZ47rProgramming", false);
  if (!PrepareFromBlock(tag, true)) return;
  StartMenuDownload(MSG_MENU_PROGRAM);
}

void TUpdateForm::StartMenuDownload(std::int32_t code) {
  SetOutcome(UpdateOutcome::None);  // a new update: its own end is due
  updateStarted_ = true;
  events_.PostEvent(code);
  events_.RegisterProcess<&TUpdateForm::MenuDownloadProcess>(this);
  if (progDevice_.Devices.size() > 1) {
    run_.Identity.DeviceName = "Device";
    view_.SetDeviceField(DeviceField::Name, "Device");
    view_.SetDeviceField(DeviceField::Pcb, "");
  }
  ProcessEvents();
}

void TUpdateForm::LabXXXClick(int tag) {
  view_.SetMenuEnabled("LabXXX", false);
  // A loader that answered "Q" is always the second device type.
  const int block = link_.Reader.BootAnswerByte == 'Q' ? 1 : tag;
  if (!PrepareFromBlock(block, false)) return;
  LabMenuUsed = true;
  StartMenuDownload(MSG_MENU_LAB);
}

TEvent TUpdateForm::MenuDownloadProcess(TEvents& events, TEvent event) {
  if (event.Class != EV_MESSAGE) return event;
  const bool english = language_ == 1;
  switch (event.Code) {
    case 30:
    case MSG_METER_ACK:
      events.RemoveProcess<&TUpdateForm::MenuDownloadProcess>(this);
      events.PostKey(KEY_OK, 0);
      view_.MemoClear();
      break;
    case 920:
      break;
    case MSG_ABORT:
    case MSG_LOADER_FAILED:
      download_.ShowAbort(event.Code);
      break;
    case MSG_MENU_PROGRAM: {
      ShowText(texts::kTextProgramming[english]);
      view_.SetOkEnabled(false);
      if (download_.RunUpdater(run_.Download.DefaultFile) != 0) {
        events.PostEvent(MSG_ABORT);
        break;
      }
      ShowText(texts::kTextStoring[english]);
      StartSecTimer();
      view_.SetProgressPosition(1);
      wait_.DelayTime(9000, true);
      view_.MemoClear();
      download_.StoredData = true;
      events.RemoveProcess<&TUpdateForm::MenuDownloadProcess>(this);
      events.PostKey(KEY_OK, 0);
      break;
    }
    case MSG_MENU_LAB: {
      view_.SetOkEnabled(false);
      const bool f5xx = run_.Device.ProcessorType == quirks::kF5xxChip ||
                        (link_.Reader.BootAnswerByte == 'Q' && link_.Reader.BinaryAnswerSeen);
      run_.Download.MainFile = run_.Download.DefaultFile.size() > 4 ? run_.Download.DefaultFile
                                                                    : "LabXXX.txt";
      TComPort* port = Port(run_.MeterPort >= 0 ? run_.MeterPort : 0);
      bool ok = false;
      if (port) {
        const int saved = run_.MeterPort;
        if (run_.MeterPort < 0) run_.MeterPort = 0;
        ok = RunBslEntry(f5xx, run_.LabPath ? 1 : 0, run_.Download.MainFile, false, 0);
        run_.MeterPort = saved;
      }
      if (ok) {
        ShowText(texts::kTextStoring[english]);
        view_.SetProgressPosition(1);
        port->ChangeV24Parameter(B__4800, S_2, NoParity, true);
        wait_.DelayTime(3000, true);
      } else {
        events.PostEvent(MSG_ABORT);
      }
      events.RemoveProcess<&TUpdateForm::MenuDownloadProcess>(this);
      break;
    }
    default:
      return event;
  }
  return TEvents::ConsumeEvent(event);
}

// ---- help, language, version ----------------------------------------------------------

void TUpdateForm::ReadmeClick() {
  if (RunActive()) return;  // the menu bar is locked; a shortcut may still come
  static constexpr std::array<TextPair, 2> kManuals = {{
      {"Firmwareupdate_Messgeraete.pdf", "Firmwareupdate_meters.pdf"},
      {"Firmwareupdate_KVT_Sensoren.pdf", "Firmwareupdate_KVT_sensors.pdf"},
  }};
  const std::string file =
      (options_.Folder / std::string(kManuals[run_.StartMode >= 2 ? 1 : 0][language_ == 1 ? 1 : 0]))
          .string();
  // Viewers that have ended are let go; a running one stays with the form.
  std::erase_if(viewers_, [](const std::unique_ptr<ChildProcess>& v) { return v->WaitStep(0); });
  auto viewer = std::make_unique<ChildProcess>();
  const fs::path acrobat = options_.Folder / "AcroRd32.exe";
  std::error_code ec;
  const int started = fs::exists(acrobat, ec) ? viewer->Start(acrobat.string(), {file})
                                              : viewer->Start("/usr/bin/xdg-open", {file});
  if (started != 0) {
    view_.MessageBox(texts::kCannotStart, texts::kCaptionError[language_ == 1], MsgIcon::Error,
                     MsgButtons::Ok);
    return;
  }
  viewers_.push_back(std::move(viewer));
}

void TUpdateForm::LanguageClick(int tag) {
  if (RunActive()) return;  // the menu bar is locked; a shortcut may still come
  language_ = tag == 1 ? 1 : 0;
  view_.SetMenuChecked("Deutsch", language_ == 0);
  view_.SetMenuChecked("Englisch", language_ == 1);
  SaveSettings();
  view_.MemoClear();
  ShowText(language_ == 1 ? progDevice_.StarttextE : progDevice_.StarttextD);
  // After the start text, so that a language file that cannot be written
  // stays reported in the log.
  TranslateWindow();
}

int TUpdateForm::SaveSettings() {
  const fs::path dataFolder = FindDataFolder(options_.Folder);
  fs::path file = (dataFolder.empty() ? options_.Folder : dataFolder) / "Update.ini";
  std::error_code ec;
  if (!fs::exists(file, ec)) file = options_.Folder / "Update.ini";
  switch (SaveUpdateIni(file, updateIni_, language_)) {
    case SaveResult::Saved:
      return 0;
    case SaveResult::NotRead:
      view_.MessageBox(texts::kConfig2Missing, texts::kCaptionErrorFixed, MsgIcon::Error,
                       MsgButtons::Ok);
      return -1;
    case SaveResult::NotWritten:
      view_.MessageBox(texts::kSettingsNotSaved[language_ == 1],
                       texts::kCaptionError[language_ == 1], MsgIcon::Error, MsgButtons::Ok);
      return -1;
  }
  return -1;
}

void TUpdateForm::SWVersionClick() {
  if (RunActive()) return;  // the menu bar is locked; a shortcut may still come
  view_.MessageBox("     Version " + updateIni_.Version + std::string(27, ' '), "Info",
                   MsgIcon::Information, MsgButtons::Ok);
}

// ---- the hidden button and keys --------------------------------------------------------

void TUpdateForm::SpeedButton1Click() {
  const std::string_view wake = run_.Kind().WakeFirst;
  if (TComPort* port = Port(0)) port->Write(wake.data(), static_cast<int>(wake.size()), false);
}

void TUpdateForm::FormKeyUp(int key, int shift) {
  // A command typed now would reach the boot loader in the middle of its run.
  if (RunActive()) return;
  const bool ctrl = shift & kCtrl, alt = shift & kAlt;
  if (key == kKeyF9 && (shift & kShift) && !ctrl && !alt) {
    link_.SetMeterClock(1);
  } else if (key == kKeyF4 && ctrl && !alt) {
    debugMode_ = !debugMode_;
    view_.SetInfoText("Debug-Mode", debugMode_);
  } else if (key == kKeyF6 && ctrl && alt) {
    run_.Identity.VersionCheck = !run_.Identity.VersionCheck;
    view_.SetInfoText("Software Vers. ignorieren", !run_.Identity.VersionCheck);
  }
}

}  // namespace mu
