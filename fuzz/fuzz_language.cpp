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
#include "TempFolder.h"
#include "lang/Language.h"

namespace {

using namespace mu;

struct Item final : IMenuItem {
  std::u16string name, caption, hint;
  std::vector<Item> children;
  Item(std::u16string n, std::u16string c, std::vector<Item> kids = {})
      : name(std::move(n)), caption(std::move(c)), children(std::move(kids)) {}
  std::u16string Name() const override { return name; }
  std::u16string Caption() const override { return caption; }
  void SetCaption(std::u16string_view c) override { caption = c; }
  std::u16string Hint() const override { return hint; }
  void SetHint(std::u16string_view h) override { hint = h; }
  void ForEachChild(const std::function<void(IMenuItem&)>& visit) override {
    for (auto& child : children) visit(child);
  }
};

struct Component final : IComponent {
  std::u16string name;
  ComponentKind kind;
  std::u16string caption, hint;
  Item menu{u"", u""};
  Component(std::u16string n, ComponentKind k, std::u16string c, std::u16string h = {})
      : name(std::move(n)), kind(k), caption(std::move(c)), hint(std::move(h)) {}
  std::u16string Name() const override { return name; }
  ComponentKind Kind() const override { return kind; }
  int Tag() const override { return 0; }
  std::u16string Caption() const override { return caption; }
  void SetCaption(std::u16string_view c) override { caption = c; }
  std::u16string Hint() const override { return hint; }
  void SetHint(std::u16string_view h) override { hint = h; }
  IMenuItem* MenuRoot() override { return kind == ComponentKind::MainMenu ? &menu : nullptr; }
};

struct Window final : IComponentTree {
  Component form{u"UpdateForm", ComponentKind::Other, u"Download :"};
  std::vector<Component> components;
  Window() {
    components.emplace_back(u"NameLabel", ComponentKind::Label, u"Name:");
    components.emplace_back(u"OkBitBtn", ComponentKind::BitBtn, u"OK", u"Start");
    components.emplace_back(u"PageTabs", ComponentKind::TabControl, u"Eins\r\nZwei");
    components.emplace_back(u"Notes", ComponentKind::Label, u"Zeile\r\n\u00C4nderung \u20AC");
    components.emplace_back(u"MainMenu1", ComponentKind::MainMenu, u"");
    components.back().menu.children = {Item(u"Datei", u"&Datei", {Item(u"Ende", u"&Beenden")})};
  }
  IComponent& Form() override { return form; }
  void ForEachComponent(const std::function<void(IComponent&)>& visit) override {
    for (auto& c : components) visit(c);
  }
  std::vector<std::u16string> Captions() const {
    std::vector<std::u16string> all{form.caption};
    for (const auto& c : components) all.push_back(c.caption);
    const Item& file = components.back().menu.children[0];
    all.insert(all.end(), {file.caption, file.children[0].caption});
    return all;
  }
};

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
  Window first;
  TLanguage language;
  language.SetDialogfile(file);
  MU_FUZZ_CHECK(language.TranslateDialog(first) != LanguageSaveResult::WriteFailed);

  const LanguageFileText rewritten = DecodeLanguageFile(ReadAll(file));
  MU_FUZZ_CHECK(rewritten.Encoding == text.Encoding);
  MU_FUZZ_CHECK(rewritten.Lines.size() >= text.Lines.size());
  MU_FUZZ_CHECK(std::equal(text.Lines.begin(), text.Lines.end(), rewritten.Lines.begin()));

  const std::string before = ReadAll(file);
  Window second;
  TLanguage restarted;
  restarted.SetDialogfile(file);
  MU_FUZZ_CHECK(restarted.TranslateDialog(second) == LanguageSaveResult::NotNeeded);
  MU_FUZZ_CHECK(ReadAll(file) == before);
  MU_FUZZ_CHECK(second.Captions() == first.Captions());
  return 0;
}
