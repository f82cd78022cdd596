// TLanguage: translates the captions of a window at run time from a language
// file, and builds language files: a key the file lacks is appended with the
// current text, and a missing file is written back as a template holding
// every key.
//
// It works on an IComponentTree, so the same code translates the Qt window
// (ui/QtComponentTree) and the fake trees of the unit tests. Texts are UTF-16,
// as the captions of a window are; a line break inside a caption is CR LF.
//
// Language file: one entry per line, lines ended by CR LF, no sections, no
// comments. Without a byte-order mark the file is Windows-1252; a file that
// starts with a UTF-8 or UTF-16 (LE/BE) mark is written back in that encoding.
//   [key]text:=translation   a key appended because the file lacked it; with
//                            an empty translation the recorded text is shown
//   [key]=translation        a template line of a new file; while nothing
//                            is filled in, the window keeps its own text
//   [Hint][key]hint:=        a hint, recorded in a new file only
// The translation is the text after the first "=" of the line. Two
// backslashes inside a text stand for a line break.
//
// A component's own text is the one it showed at its first translation
// (the window's design): that text is what an untranslated key shows and
// what a file records, never a caption another language file put there.
// A template holds keys only, each once, so switching languages back and
// forth leaves both files as they are once every key is in them.
//
// Which component kinds are translated: see ComponentKind below; the Qt
// window's classes are mapped onto them in ui/QtComponentTree.h.
//
// Threading: GUI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mu {

// The kinds of component a window holds, named after the classic form
// classes they stand for. Only the kinds listed as translated are touched,
// and a tree must report a kind only for exactly that role: a specialised
// control (a derived class) is Other, so it is left alone.
enum class ComponentKind {
  // Translated: caption, then hint.
  CheckBox,
  Button,
  BitBtn,       // button with a glyph
  SpeedButton,  // tool button
  RadioButton,
  Label,
  StaticText,  // framed label
  Panel,
  GroupBox,
  RadioGroup,
  TabSheet,  // one page of a page control
  // Translated: every tab caption as one text, one tab per line; then hint.
  TabControl,
  // Translated: every menu item below it, depth first.
  MainMenu,
  // Never translated: memos, list and combo boxes, status bars, bevels,
  // progress bars, popup menus, derived classes, ...
  Other,
};

std::string_view to_string(ComponentKind kind);

// One item of a main menu. Items are translated whatever their tag.
class IMenuItem {
 public:
  virtual ~IMenuItem() = default;
  virtual std::u16string Name() const = 0;
  virtual std::u16string Caption() const = 0;
  virtual void SetCaption(std::u16string_view caption) = 0;
  virtual std::u16string Hint() const = 0;
  virtual void SetHint(std::u16string_view hint) = 0;
  // Calls `visit` for each direct child, in menu order.
  virtual void ForEachChild(const std::function<void(IMenuItem&)>& visit) = 0;
};

// A component owned by a window.
class IComponent {
 public:
  virtual ~IComponent() = default;
  virtual std::u16string Name() const = 0;
  virtual ComponentKind Kind() const = 0;
  virtual int Tag() const = 0;
  // The caption (a tab control: its tabs, CR LF between two of them).
  virtual std::u16string Caption() const = 0;
  virtual void SetCaption(std::u16string_view caption) = 0;
  virtual std::u16string Hint() const = 0;
  virtual void SetHint(std::u16string_view hint) = 0;
  // A main menu's invisible root item, whose children are the menu bar's
  // items; null for every other kind.
  virtual IMenuItem* MenuRoot() { return nullptr; }
};

// A window and the components it owns.
class IComponentTree {
 public:
  virtual ~IComponentTree() = default;
  // The window itself: its name is the key of its caption; kind and tag are
  // not looked at.
  virtual IComponent& Form() = 0;
  // Calls `visit` for each component the window owns, in the window's
  // component order (the window itself not included).
  virtual void ForEachComponent(const std::function<void(IComponent&)>& visit) = 0;
};

// ---- the language file ---------------------------------------------------------------

enum class TextEncoding { Cp1252, Utf8Bom, Utf16LeBom, Utf16BeBom };

std::string_view to_string(TextEncoding encoding);

struct LanguageFileText {
  TextEncoding Encoding = TextEncoding::Cp1252;
  std::vector<std::u16string> Lines;
};

// Bytes of a language file to its lines: the encoding follows the byte-order
// mark (none: Windows-1252); CR LF, LF and a lone CR each end a line, and a
// break at the very end adds no empty line. A bad UTF-8 sequence becomes
// U+FFFD; an odd last byte of a UTF-16 file is dropped.
LanguageFileText DecodeLanguageFile(std::string_view bytes);
// Lines to file bytes: the mark of the encoding, then every line ended by
// CR LF. A character that Windows-1252 lacks is written as '?'; a lone
// surrogate in a UTF-8 file as U+FFFD.
std::string EncodeLanguageFile(const LanguageFileText& text);

enum class LanguageSaveResult {
  NotNeeded,  // the table had nothing new: the file was left alone
  Saved,
  WriteFailed,  // the file could not be written; the old one is unchanged
};

std::string_view to_string(LanguageSaveResult result);

// ---- the translation component -------------------------------------------------------

class TLanguage {
 public:
  TLanguage() = default;

  // The file to read and write ("sprache.lng" at first). The classic
  // component publishes it twice, as Dialogfile and OwnDialogFile.
  void SetDialogfile(std::filesystem::path file) { file_ = std::move(file); }
  const std::filesystem::path& Dialogfile() const { return file_; }
  void SetOwnDialogFile(std::filesystem::path file) { SetDialogfile(std::move(file)); }
  const std::filesystem::path& OwnDialogFile() const { return Dialogfile(); }

  // When false, TranslateDialog does nothing.
  bool Enabled = true;
  // Components whose tag equals this value are left untouched.
  int TagNoTranslate = -1;

  // Loads the file, translates the window's caption, then each component by
  // its kind (skipping TagNoTranslate), and saves the table when it has
  // something new. A file that cannot be written is reported in the result;
  // the window is translated all the same.
  LanguageSaveResult TranslateDialog(IComponentTree& form);

  // The text to show for the component `key` whose current text is `text`;
  // the text of the first call for a key is taken as the component's own.
  std::u16string TranslateText(std::u16string_view key, std::u16string_view text);
  // Records the hint line of `key` in new-file mode; hints are not looked up
  // (a window does not show them), so the hint comes back unchanged.
  std::u16string TranslateHintText(std::u16string_view key, std::u16string_view hint);
  // Translates every item below `item`, depth first.
  void TranslateMenuItems(IMenuItem& item);

  // Reads the table from the file; when that fails for any reason, new-file
  // mode is set and the table starts empty (in the encoding of the file
  // read before).
  void LoadTranslateText();
  // Writes the table when new-file mode or changed is set.
  LanguageSaveResult SaveTranslateText();

  // Both describe the file of the last load: new-file mode (the file could
  // not be read: missing keys become template lines) and changed (a key
  // was appended since).
  bool NewFileMode() const { return newFile_; }
  bool Changed() const { return changed_; }
  const std::vector<std::u16string>& Table() const { return table_.Lines; }
  TextEncoding Encoding() const { return table_.Encoding; }

 private:
  std::filesystem::path file_ = "sprache.lng";
  LanguageFileText table_;
  // Key -> the text its component showed when first translated.
  std::map<std::u16string, std::u16string, std::less<>> design_;
  bool newFile_ = false;
  bool changed_ = false;
};

}  // namespace mu
