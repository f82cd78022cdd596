#include "lang/Language.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/Stringunit.h"

namespace mu {

namespace fs = std::filesystem;

std::string_view to_string(ComponentKind kind) {
  switch (kind) {
    case ComponentKind::CheckBox:
      return "CheckBox";
    case ComponentKind::Button:
      return "Button";
    case ComponentKind::BitBtn:
      return "BitBtn";
    case ComponentKind::SpeedButton:
      return "SpeedButton";
    case ComponentKind::RadioButton:
      return "RadioButton";
    case ComponentKind::Label:
      return "Label";
    case ComponentKind::StaticText:
      return "StaticText";
    case ComponentKind::Panel:
      return "Panel";
    case ComponentKind::GroupBox:
      return "GroupBox";
    case ComponentKind::RadioGroup:
      return "RadioGroup";
    case ComponentKind::TabSheet:
      return "TabSheet";
    case ComponentKind::TabControl:
      return "TabControl";
    case ComponentKind::MainMenu:
      return "MainMenu";
    case ComponentKind::Other:
      return "Other";
  }
  return "?";
}

std::string_view to_string(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Cp1252:
      return "Windows-1252";
    case TextEncoding::Utf8Bom:
      return "UTF-8 with BOM";
    case TextEncoding::Utf16LeBom:
      return "UTF-16LE with BOM";
    case TextEncoding::Utf16BeBom:
      return "UTF-16BE with BOM";
  }
  return "?";
}

std::string_view to_string(LanguageSaveResult result) {
  switch (result) {
    case LanguageSaveResult::NotNeeded:
      return "not needed";
    case LanguageSaveResult::Saved:
      return "saved";
    case LanguageSaveResult::WriteFailed:
      return "write failed";
  }
  return "?";
}

// ---- encodings -----------------------------------------------------------------------

namespace {

constexpr std::string_view kBomUtf8 = "\xEF\xBB\xBF";
constexpr std::string_view kBomUtf16Le = "\xFF\xFE";
constexpr std::string_view kBomUtf16Be = "\xFE\xFF";
constexpr char16_t kReplacement = 0xFFFD;

void AppendCodePoint(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
    return;
  }
  c -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

// Strict UTF-8: overlong forms, encoded surrogates and values past U+10FFFF
// are bad; each bad byte gives one U+FFFD and decoding goes on after it.
std::u16string DecodeUtf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
      c = lead & 0x1F;
      min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      c = lead & 0x0F;
      min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
      c = lead & 0x07;
      min = 0x10000;
    }
    bool ok = len != 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cont = static_cast<unsigned char>(bytes[i + k]);
      ok = (cont & 0xC0) == 0x80;
      c = (c << 6) | (cont & 0x3F);
    }
    ok = ok && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (!ok) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    AppendCodePoint(out, c);
    i += len;
  }
  return out;
}

std::string EncodeUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    out.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
  }
  return out;
}

void AppendUtf16(std::string& out, std::u16string_view text, bool bigEndian) {
  for (char16_t c : text) {
    const char hi = static_cast<char>(c >> 8);
    const char lo = static_cast<char>(c & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
}

std::vector<std::u16string> SplitLines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

void ReplaceAll(std::u16string& text, std::u16string_view what, std::u16string_view by) {
  for (std::size_t at = text.find(what); at != std::u16string::npos;
       at = text.find(what, at + by.size()))
    text.replace(at, what.size(), by);
}

// A line break inside a caption, and its stored form in the file.
constexpr std::u16string_view kCrLf = u"\r\n";
constexpr std::u16string_view kStoredBreak = u"\\\\";

std::u16string Stored(std::u16string_view text) {
  std::u16string s(text);
  ReplaceAll(s, kCrLf, kStoredBreak);
  return s;
}

bool IsTranslated(ComponentKind kind) {
  return kind != ComponentKind::MainMenu && kind != ComponentKind::Other;
}

// The whole file is written beside the old one and renamed over it, so a
// failed write never leaves half a file. A file without write permission is
// read-only and stays as it is. A symbolic link stays a link: its target is
// rewritten.
bool WriteWholeFile(const fs::path& link, std::string_view bytes) {
  std::error_code ec;
  fs::path file = link;
  if (fs::is_symlink(fs::symlink_status(link, ec))) {
    file = fs::weakly_canonical(link, ec);
    if (ec) return false;
  }
  const fs::file_status old = fs::status(file, ec);
  if (fs::exists(old)) {
    if (!fs::is_regular_file(old)) return false;
    if ((old.permissions() & fs::perms::owner_write) == fs::perms::none) return false;
  }
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return false;
    }
  }
  if (fs::exists(old)) fs::permissions(temp, old.permissions(), ec);
  fs::rename(temp, file, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

LanguageFileText DecodeLanguageFile(std::string_view bytes) {
  LanguageFileText result;
  std::u16string text;
  if (bytes.starts_with(kBomUtf8)) {
    result.Encoding = TextEncoding::Utf8Bom;
    text = DecodeUtf8(bytes.substr(kBomUtf8.size()));
  } else if (bytes.starts_with(kBomUtf16Le)) {
    result.Encoding = TextEncoding::Utf16LeBom;
    text = DecodeUtf16(bytes.substr(kBomUtf16Le.size()), false);
  } else if (bytes.starts_with(kBomUtf16Be)) {
    result.Encoding = TextEncoding::Utf16BeBom;
    text = DecodeUtf16(bytes.substr(kBomUtf16Be.size()), true);
  } else {
    text = WidenText(bytes);
  }
  result.Lines = SplitLines(text);
  return result;
}

std::string EncodeLanguageFile(const LanguageFileText& text) {
  std::string out;
  switch (text.Encoding) {
    case TextEncoding::Cp1252:
      for (const auto& line : text.Lines) out += NarrowText(line) + "\r\n";
      break;
    case TextEncoding::Utf8Bom:
      out = kBomUtf8;
      for (const auto& line : text.Lines) out += EncodeUtf8(line) + "\r\n";
      break;
    case TextEncoding::Utf16LeBom:
    case TextEncoding::Utf16BeBom: {
      const bool big = text.Encoding == TextEncoding::Utf16BeBom;
      out = big ? kBomUtf16Be : kBomUtf16Le;
      for (const auto& line : text.Lines) {
        AppendUtf16(out, line, big);
        AppendUtf16(out, kCrLf, big);
      }
      break;
    }
  }
  return out;
}

// ---- TLanguage -----------------------------------------------------------------------

LanguageSaveResult TLanguage::TranslateDialog(IComponentTree& form) {
  if (!Enabled) return LanguageSaveResult::NotNeeded;
  LoadTranslateText();
  IComponent& window = form.Form();
  window.SetCaption(TranslateText(window.Name(), window.Caption()));
  form.ForEachComponent([this](IComponent& c) {
    if (c.Tag() == TagNoTranslate) return;
    if (IsTranslated(c.Kind())) {
      const std::u16string name = c.Name();
      c.SetCaption(TranslateText(name, c.Caption()));
      c.SetHint(TranslateHintText(name, c.Hint()));
    } else if (c.Kind() == ComponentKind::MainMenu) {
      if (IMenuItem* root = c.MenuRoot()) TranslateMenuItems(*root);
    }
  });
  return SaveTranslateText();
}

std::u16string TLanguage::TranslateText(std::u16string_view key, std::u16string_view text) {
  // The text a component showed when it was first translated is its own;
  // what a later call finds there may come from another language's file.
  const std::u16string source = design_.try_emplace(std::u16string(key), text).first->second;
  if (source.empty()) return {};
  const std::u16string searchKey = u"[" + std::u16string(key) + u"]";
  // The key may stand anywhere in a line: a hint line of the same key that
  // comes first is taken for the key's own line.
  const std::u16string* found = nullptr;
  for (const auto& line : table_.Lines)
    if (line.find(searchKey) != std::u16string::npos) {
      found = &line;
      break;
    }
  if (newFile_) {
    // A template line once per key, without a text: the window's own
    // captions are not translations.
    if (found == nullptr) table_.Lines.push_back(searchKey + u"=");
    return source;
  }
  if (found == nullptr) {
    changed_ = true;
    table_.Lines.push_back(searchKey + Stored(source) + u":=");
    return source;
  }
  const std::u16string_view line = *found;
  std::u16string result;
  const std::size_t assign = line.find(u'=');
  const std::size_t close = line.find(u']');
  const std::size_t mark = close == std::u16string_view::npos ? close : line.find(u":=", close + 1);
  if (assign != std::u16string_view::npos && assign + 1 < line.size()) {
    result = line.substr(assign + 1);
  } else if (mark != std::u16string_view::npos) {
    // "[key]text:=" with nothing filled in: the recorded text.
    result = line.substr(close + 1, mark - close - 1);
  } else if (assign != std::u16string_view::npos) {
    // "[key]=": a template line nobody has filled in yet.
    return source;
  }
  ReplaceAll(result, kStoredBreak, kCrLf);
  return result;
}

std::u16string TLanguage::TranslateHintText(std::u16string_view key, std::u16string_view hint) {
  if (!newFile_) return std::u16string(hint);
  const std::u16string searchKey = u"[Hint][" + std::u16string(key) + u"]";
  const bool recorded = std::any_of(table_.Lines.begin(), table_.Lines.end(),
                                    [&](const auto& line) { return line.starts_with(searchKey); });
  if (!recorded) table_.Lines.push_back(searchKey + Stored(hint) + u":=");
  return std::u16string(hint);
}

void TLanguage::TranslateMenuItems(IMenuItem& item) {
  item.ForEachChild([this](IMenuItem& child) {
    const std::u16string name = child.Name();
    child.SetCaption(TranslateText(name, child.Caption()));
    child.SetHint(TranslateHintText(name, child.Hint()));
    TranslateMenuItems(child);
  });
}

void TLanguage::LoadTranslateText() {
  // Each load stands for its own file: what the previous file held, or
  // added, is not carried into this one.
  newFile_ = false;
  changed_ = false;
  table_.Lines.clear();
  std::error_code ec;
  if (!fs::is_regular_file(file_, ec)) {
    newFile_ = true;
    return;
  }
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    newFile_ = true;
    return;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    newFile_ = true;
    return;
  }
  table_ = DecodeLanguageFile(bytes);
}

LanguageSaveResult TLanguage::SaveTranslateText() {
  if (!newFile_ && !changed_) return LanguageSaveResult::NotNeeded;
  return WriteWholeFile(file_, EncodeLanguageFile(table_)) ? LanguageSaveResult::Saved
                                                           : LanguageSaveResult::WriteFailed;
}

}  // namespace mu
