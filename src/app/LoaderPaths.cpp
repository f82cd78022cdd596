// The programming paths and device operations that this build does not have
// yet. Each says so in an error box and in the log and ends the update with
// the abort text, never silently.
#include "app/AirPressure.h"
#include "app/FileTransfer.h"
#include "app/Texts.h"
#include "app/UpdateMachine.h"
#include "loaders/Bsl430.h"
#include "loaders/Bsl54xx.h"
#include "app/MeterLink.h"
#include "app/UpdateForm.h"

namespace mu {

void TUpdateForm::ReportMissingPath(std::string_view what) {
  std::string text(texts::kMissingPath[language_ == 1]);
  if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, what);
  view_.MessageBox(text, texts::kCaptionError[language_ == 1], MsgIcon::Error, MsgButtons::Ok);
}

int TUpdateForm::FindAirPressure() {
  return mu::FindAirPressure(Identity.DeviceNumber, Identity.SerialNumber, Identity.DeviceVersion);
}

namespace {

// The window as the loader drivers see it.
class FormLoaderServices final : public ILoaderServices {
 public:
  explicit FormLoaderServices(TUpdateForm& form) : form_(form) {}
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
    form_.View().MessageBox(text, caption,
                            icon == LoaderBoxIcon::Error ? MsgIcon::Error : MsgIcon::Information,
                            MsgButtons::Ok);
  }
  void ProcessEvents() override { form_.ProcessEvents(); }
  void WaitForWork(unsigned ms) override { form_.HostRef().PumpOnce(ms); }
  int StartMode() const override { return form_.StartMode; }
  std::string DefaultFileForChip(std::int32_t chip) const override {
    return form_.DownloadOps().DefaultFileForChip(chip).value_or(std::string());
  }
  std::string Folder() const override { return form_.Folder().string(); }

 private:
  TUpdateForm& form_;
};

}  // namespace

bool TUpdateForm::RunBsl(bool f5xx, int fileIndex, const std::string& file, bool askVector) {
  TComPort* port = Port(MeterPort);
  if (!port) return false;
  FormLoaderServices services(*this);
  std::unique_ptr<TBslDriver> driver;
  if (f5xx)
    driver = std::make_unique<T_BSL_54XX_430>(services, language_, wait_, Device, *port, events_, timers_);
  else
    driver = std::make_unique<T_BSL430>(services, language_, wait_, Device, *port, events_, timers_);
  return driver->Program(fileIndex, file, askVector, 1);
}

bool TUpdateForm::ProgramMainFileBsl(bool plain) {
  // The main file is slot 0. The meter is asked for its reset vector (the
  // loader's password) unless it already waits in its boot loader.
  if (plain) return RunBsl(false, 0, Download.MainFile, false);
  return RunBsl(Device.ProcessorType == 0x5438, 0, Download.MainFile, !Device.DirectBsl);
}

bool TUpdateForm::ProgramSecondaryFile() {
  Device.DirectBsl = false;
  Device.SelectByChip = Identity.DeviceVersion2 == 0 && !link_->Reader.BinaryAnswerSeen;
  wait_.DelayTime(3000, true);
  return RunBsl(false, 1, Download.SecondaryFile,
                machine_->WinCEPathRan || !Device.SelectByChip);
}

bool TUpdateForm::ProgramWince() {
  ReportMissingPath("TWinCEProg");
  return false;
}

void TUpdateForm::StartBasicLoader() {
  ReportMissingPath("Basic-Loader");
  events_.PostEvent(MSG_ABORT);
}

void TUpdateForm::StartSensorSoftware() { fileTransfer_->StartSensorSoftware(); }

void TUpdateForm::StartFileTransfer() { fileTransfer_->StartFileTransfer(); }


}  // namespace mu
