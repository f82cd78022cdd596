// The menu commands and hidden keys of the update window.
#include "app/Texts.h"
#include "app/UpdateForm.h"

namespace mu {

void TUpdateForm::TGZ47rProgrammingClick(int) {
  ReportMissingPath("Programmieren");
  events_.PostEvent(MSG_ABORT);
}

void TUpdateForm::LabXXXClick(int) {
  ReportMissingPath("Lab XXX");
  events_.PostEvent(MSG_ABORT);
}

void TUpdateForm::ReadmeClick() {}
void TUpdateForm::LanguageClick(int) {}
void TUpdateForm::SWVersionClick() {}
void TUpdateForm::SpeedButton1Click() {}
void TUpdateForm::FormKeyUp(int, int) {}
void TUpdateForm::TranslateWindow() {}

}  // namespace mu
