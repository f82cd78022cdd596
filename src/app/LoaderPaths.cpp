// The programming paths and device operations that this build does not have
// yet. Each says so in an error box and in the log and ends the update with
// the abort text, never silently.
#include "app/AirPressure.h"
#include "app/FileTransfer.h"
#include "app/Texts.h"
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

bool TUpdateForm::ProgramMainFileBsl(bool) {
  ReportMissingPath("MSP430 BSL");
  return false;
}

bool TUpdateForm::ProgramSecondaryFile() {
  ReportMissingPath("MSP430 BSL");
  return false;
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

void TUpdateForm::TGZ47rProgrammingClick(int) {
  ReportMissingPath("Programmieren");
  events_.PostEvent(MSG_ABORT);
}

void TUpdateForm::LabXXXClick(int) {
  ReportMissingPath("Lab XXX");
  events_.PostEvent(MSG_ABORT);
}

}  // namespace mu
