// The translation of the window: the language file of the current language
// ("Update.Deu" or "Update.Eng" in the program folder) applied to the view's
// components. A view without components (the console) is not translated.
#include "app/UpdateForm.h"
#include "core/Stringunit.h"
#include "core/TextPair.h"

namespace mu {

namespace {

// Not in the program's text tables on purpose: the file name is inserted
// as it is, without the placeholder substitution of ShowText.
constexpr TextPair kLanguageFileNotWritten = {"Die Sprachdatei %s konnte nicht geschrieben werden.",
                                              "The language file %s could not be written."};

}  // namespace

void TUpdateForm::TranslateWindow() {
  IComponentTree* tree = view_.ComponentTree();
  if (tree == nullptr) return;
  const std::filesystem::path file = options_.Folder / LanguageFile();
  UpdateSprachDialog.SetDialogfile(file);
  // A missing file is not reported: the translation writes it as a template.
  if (UpdateSprachDialog.TranslateDialog(*tree) != LanguageSaveResult::WriteFailed) return;
  view_.MemoAppend(
      WithValue(kLanguageFileNotWritten[language_ == 1 ? 1 : 0], Utf8ToCp1252(file.string())));
}

}  // namespace mu
