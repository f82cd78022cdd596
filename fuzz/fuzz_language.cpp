// Language files, read and rewritten: the bytes as a file (any encoding mark
// or none), decoded, encoded and decoded again; then the file translates a
// small window, which appends the keys it lacks, and a second start over the
// rewritten file translates the same window.
// Oracles: decoding what encoding wrote gives the same lines and encoding;
// the rewritten file still holds every line it held, in order, in its own
// encoding; and once every key is in the file a second start leaves it alone
// and shows the same captions.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "fakes/FakeComponentTree.h"
#include "TempFolder.h"
#include "lang/Language.h"

namespace {

using namespace mu;

using test::FakeItem;

// A small window: labels, a button with a hint, a tab control and a label
// with several lines, a two-level menu.
test::FakeTree Window() {
  test::FakeTree t;
  t.components.emplace_back(u"NameLabel", ComponentKind::Label, u"Name:");
  t.components.emplace_back(u"OkBitBtn", ComponentKind::BitBtn, u"OK", u"Start");
  t.components.emplace_back(u"PageTabs", ComponentKind::TabControl, u"Eins\r\nZwei");
  t.components.emplace_back(u"Notes", ComponentKind::Label, u"Zeile\r\n\u00C4nderung \u20AC");
  t.components.emplace_back(u"MainMenu1", ComponentKind::MainMenu, u"");
  t.components.back().menu.children = {
      FakeItem(u"Datei", u"&Datei", {FakeItem(u"Ende", u"&Beenden")})};
  return t;
}

std::vector<std::u16string> Captions(const test::FakeTree& t) {
  std::vector<std::u16string> all{t.form.caption};
  for (const auto& c : t.components) all.push_back(c.caption);
  const FakeItem& file = t.components.back().menu.children[0];
  all.insert(all.end(), {file.caption, file.children[0].caption});
  return all;
}

const fuzz::TempFolder& Folder() {
  static const fuzz::TempFolder folder("mu-fuzz-language");
  return folder;
}

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const LanguageFileText text = DecodeLanguageFile(bytes);
  const LanguageFileText again = DecodeLanguageFile(EncodeLanguageFile(text));
  MU_FUZZ_CHECK(again.Encoding == text.Encoding);
  MU_FUZZ_CHECK(again.Lines == text.Lines);

  const std::filesystem::path file = Folder().Path() / "Update.Eng";
  {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  test::FakeTree first = Window();
  TLanguage language;
  language.SetDialogfile(file);
  MU_FUZZ_CHECK(language.TranslateDialog(first) != LanguageSaveResult::WriteFailed);

  const LanguageFileText rewritten = DecodeLanguageFile(ReadAll(file));
  MU_FUZZ_CHECK(rewritten.Encoding == text.Encoding);
  MU_FUZZ_CHECK(rewritten.Lines.size() >= text.Lines.size());
  MU_FUZZ_CHECK(std::equal(text.Lines.begin(), text.Lines.end(), rewritten.Lines.begin()));

  const std::string before = ReadAll(file);
  test::FakeTree second = Window();
  TLanguage restarted;
  restarted.SetDialogfile(file);
  MU_FUZZ_CHECK(restarted.TranslateDialog(second) == LanguageSaveResult::NotNeeded);
  MU_FUZZ_CHECK(ReadAll(file) == before);
  MU_FUZZ_CHECK(Captions(second) == Captions(first));
  return 0;
}
