// The programming paths of the window: the loader drivers and runs wired to
// the form through its services. A path this build does not have says so in
// an error box (ReportMissingPath), never silently.
#include "app/AirPressure.h"
#include "app/AppMessages.h"
#include "app/FileTransfer.h"
#include "app/Texts.h"
#include "app/UpdateMachine.h"
#include "loaders/BasicLoader.h"
#include "loaders/Bsl430.h"
#include "app/VersionImage.h"
#include "loaders/Bsl54xx.h"
#include "loaders/WinCEProg.h"
#include "app/MeterLink.h"
#include "app/UpdateForm.h"

namespace mu {

void TUpdateForm::ReportMissingPath(std::string_view what) {
  view_.MessageBox(WithValue(texts::kMissingPath[language_ == 1], what),
                   texts::kCaptionError[language_ == 1], MsgIcon::Error, MsgButtons::Ok);
}

int TUpdateForm::FindAirPressure() {
  return mu::FindAirPressure(run_.Identity.DeviceNumber, run_.Identity.SerialNumber,
                             run_.Identity.DeviceVersion);
}

namespace {

// The window as the loader drivers see it (Base: the services interface a
// driver asks for).
template <class Base>
class FormServices : public Base {
 public:
  explicit FormServices(TUpdateForm& form) : form_(form) {}
  int Language() const override { return form_.LanguageIndex(); }
  void ShowText(std::string_view text) override { form_.ShowText(text); }
  void LogLine(std::string_view text) override { form_.LogLine(text); }
  std::string ShowProgress(std::string_view prefix, double percent) override {
    return form_.ShowProgress(prefix, percent);
  }
  void SetProgressMax(int max) override { form_.View().SetProgressMax(max); }
  void SetProgressPosition(int position) override { form_.View().SetProgressPosition(position); }
  int ProgressPosition() const override { return form_.View().ProgressPosition(); }
  void MessageBox(std::string_view text, std::string_view caption, LoaderBoxIcon icon) override {
    // A cancelled run (the window closing, a stop signal) asks nothing more.
    if (form_.Cancelled()) return form_.View().MemoAppend(text);
    form_.View().MessageBox(text, caption,
                            icon == LoaderBoxIcon::Error ? MsgIcon::Error : MsgIcon::Information,
                            MsgButtons::Ok);
  }
  void ProcessEvents() override { form_.ProcessEvents(); }
  void WaitForWork(unsigned ms) override { form_.HostRef().PumpOnce(ms); }
  int StartMode() const override { return form_.Run().StartMode; }
  std::string DefaultFileForChip(std::int32_t chip) const override {
    return form_.DownloadOps().DefaultFileForChip(chip).value_or(std::string());
  }
  std::string Folder() const override { return form_.Folder().string(); }
  void LogFailure(std::string_view text) override {
    form_.LogLine(text);
    form_.View().Diagnostic(text);
  }
  void NoteProgress() override { form_.NoteProgress(); }

 protected:
  TUpdateForm& form_;
};

class FormLoaderServices final : public FormServices<ILoaderServices> {
 public:
  using FormServices::FormServices;
  void NoteStage(Stage stage) override {
    static constexpr JournalStage kStages[] = {JournalStage::Erasing, JournalStage::Erased,
                                               JournalStage::Written, JournalStage::Verified,
                                               JournalStage::Begun};
    form_.NoteJournalStage(kStages[static_cast<std::size_t>(stage)]);
  }
};

// The window as the Basic-Loader run sees it; it lives as long as the run.
class FormBasicLoaderWindow final : public FormServices<IBasicLoaderWindow> {
 public:
  using FormServices::FormServices;
  void ClearMemo() override { form_.View().MemoClear(); }
  void ClearStatusPanel() override { form_.View().SetStatusPanel(4, ""); }
  // The view has no sound yet; the success text and the progress end say it.
  void Beep() override {}
  void RunEnded(bool success) override {
    form_.SetOutcome(success ? UpdateOutcome::Completed : UpdateOutcome::Aborted);
  }
};

}  // namespace

bool TUpdateForm::RunBslEntry(bool f5xx, int fileIndex, const std::string& file, bool askVector,
                              int entryMode) {
  TComPort* port = Port(run_.MeterPort);
  if (!port || cancelled_) return false;
  RunGuard guard(*this);
  lastBslF5xx_ = f5xx;
  lastBslFileIndex_ = fileIndex;
  lastBslFile_ = file;
  FormLoaderServices services(*this);
  RecallVectorTable(fileIndex);
  // Nothing is erased before the record of the update is safe.
  if (!BeginJournal(f5xx ? LoaderFamily::F5xx : LoaderFamily::Classic, file)) return false;
  std::unique_ptr<TBslDriver> driver;
  if (f5xx)
    driver = std::make_unique<T_BSL_54XX_430>(services, language_, wait_, run_.Device, *port,
                                              events_, timers_);
  else
    driver = std::make_unique<T_BSL430>(services, language_, wait_, run_.Device, *port, events_,
                                        timers_);
  const bool done = driver->Program(fileIndex, file, askVector, entryMode);
  RememberVectorTable();
  return done;
}

void TUpdateForm::RecallVectorTable(int fileIndex) {
  DeviceRecord& device = run_.Device;
  const std::string& serial = run_.Identity.SerialNumber;
  if (!device.LoaderPasswordValid && !serial.empty()) {
    if (auto it = writtenTables_.find({serial, fileIndex}); it != writtenTables_.end()) {
      device.LoaderPassword = it->second;
      device.LoaderPasswordValid = true;
      device.LoaderPasswordFile = fileIndex;
    }
  }
  device.VersionImageTable.reset();
  if (fileIndex != 0 || run_.Identity.VersionUnknown) return;
  const auto image = FindVersionImage(options_.Folder, run_.Download.MainFile,
                                      run_.Download.IdentKey2, run_.Identity.DeviceVersion,
                                      device.Installation.ErasedFill);
  if (!image) return;
  device.VersionImageTable = image->Table;
  View().Diagnostic("(vector table of version " + run_.Identity.SoftwareVersion + ": " +
                    image->File + ")");
}

void TUpdateForm::RememberVectorTable() {
  const DeviceRecord& device = run_.Device;
  const std::string& serial = run_.Identity.SerialNumber;
  if (serial.empty()) return;
  const std::pair<std::string, int> key{serial, device.LoaderPasswordFile};
  if (device.LoaderPasswordValid)
    writtenTables_[key] = device.LoaderPassword;
  else
    writtenTables_.erase(key);
}

bool TUpdateForm::ProgramMainFileBsl(bool plain) {
  // The main file is slot 0. The meter is asked for its reset vector (the
  // loader's password) unless it already waits in its boot loader.
  const bool f5xx = run_.Device.ProcessorType == 0x5438;
  if (plain) return RunBsl(f5xx, 0, run_.Download.MainFile, false);
  return RunBsl(f5xx, 0, run_.Download.MainFile, !run_.Device.DirectBsl);
}

bool TUpdateForm::ResumeBsl() {
  run_.Device.DirectBsl = true;
  const std::string file = lastBslFile_.empty() ? run_.Download.MainFile : lastBslFile_;
  return RunBsl(lastBslF5xx_, lastBslFileIndex_, file, false);
}

bool TUpdateForm::ProgramSecondaryFile() {
  run_.Device.DirectBsl = false;
  run_.Device.SelectByChip = run_.Identity.DeviceVersion2 == 0 && !link_.Reader.BinaryAnswerSeen;
  wait_.DelayTime(3000, true);
  return RunBsl(false, 1, run_.Download.SecondaryFile,
                machine_.WinCEPathRan || !run_.Device.SelectByChip);
}

bool TUpdateForm::ProgramWince() {
  TComPort* port = Port(run_.MeterPort);
  if (!port || cancelled_) return false;
  RunGuard guard(*this);
  FormLoaderServices services(*this);
  if (!BeginJournal(LoaderFamily::FileSystem, run_.Download.MainFile)) return false;
  TWinCEProg driver(services, language_, wait_,
                    WinCEDevice{run_.Identity.SensorVersion, run_.Download.FileList}, *port,
                    events_, timers_);
  return driver.Program(0, run_.Download.MainFile, run_.Identity.ForcedDownload);
}

bool TUpdateForm::BeginBasicLoaderJournal() {
  return BeginJournal(LoaderFamily::BasicLoader, std::string(BasicLoaderFile(run_.Device.Variant)));
}

void TUpdateForm::StartBasicLoader() {
  TComPort* port = Port(run_.MeterPort);
  if (!port) {
    events_.PostEvent(MSG_ABORT);
    return;
  }
  if (!JournalBegun(LoaderFamily::BasicLoader) && !BeginBasicLoaderJournal()) {
    events_.PostEvent(MSG_ABORT);
    return;
  }
  // A run of an earlier update in this window gives way to the new one.
  if (basicLoader_) basicLoader_->Stop();
  basicLoader_ = std::make_unique<TBasicLoader>(std::make_unique<FormBasicLoaderWindow>(*this),
                                                run_.Device, events_, *port, language_);
  if (!basicLoader_->Start()) {
    events_.PostEvent(MSG_ABORT);
    return;
  }
  // The loader's start script may have come while the update's steps still
  // ran (at a real pace it does): what the dialogue read of it goes on to
  // the run, so that its "ready" is not lost.
  basicLoader_->TakeEarlierText(link_.RecentText());
}

bool TUpdateForm::LoaderHoldsLine() const {
  return basicLoader_ && basicLoader_->HoldsLine() && !RunOver();
}

void TUpdateForm::StartSensorSoftware() {
  if (!JournalBegun(LoaderFamily::FileSystem) &&
      !BeginJournal(LoaderFamily::FileSystem, run_.Download.MainFile)) {
    events_.PostEvent(MSG_ABORT);
    return;
  }
  fileTransfer_.StartSensorSoftware();
}

void TUpdateForm::StartFileTransfer() {
  if (!JournalBegun(LoaderFamily::FileSystem) &&
      !BeginJournal(LoaderFamily::FileSystem, run_.Download.MainFile)) {
    events_.PostEvent(MSG_ABORT);
    return;
  }
  fileTransfer_.StartFileTransfer();
}

void TUpdateForm::StopMeterTransfers() {
  fileTransfer_.Stop();
  airPressure_.Stop();
}

}  // namespace mu
