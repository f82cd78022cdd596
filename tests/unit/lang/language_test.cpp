#include "lang/Language.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

#include "fakes/FakeComponentTree.h"

namespace mu {
namespace {

namespace fs = std::filesystem;

using test::FakeComponent;
using test::FakeItem;
using test::FakeTree;

// The main window in small: a label, a device field filled by the program,
// a button with a hint, a memo and a two-level menu.
FakeTree SmallWindow() {
  FakeTree t;
  t.components.emplace_back(u"NameLabel", ComponentKind::Label, u"Name:");
  t.components.emplace_back(u"NameStaticText", ComponentKind::StaticText, u"");
  t.components.emplace_back(u"OkBitBtn", ComponentKind::BitBtn, u"OK", u"Start");
  t.components.emplace_back(u"UpdateMemo", ComponentKind::Other, u"log text");
  t.components.emplace_back(u"MainMenu1", ComponentKind::MainMenu);
  t.components.back().menu.children = {
      FakeItem(u"Bearbeiten", u"&Datei",
               {FakeItem(u"TGZ47rProgramming", u"&Programmieren",
                         {FakeItem(u"DevMultiZ47r", u"&Multi Z47r ...")}),
                FakeItem(u"UpdateEnd", u"&Beenden")}),
      FakeItem(u"Help", u"&Hilfe"),
  };
  return t;
}

// ---- files ---------------------------------------------------------------------------

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lang_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_ / "Update.Eng", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path File(const char* name = "Update.Eng") const { return dir_ / name; }
  void Write(const std::string& bytes, const char* name = "Update.Eng") const {
    std::ofstream(File(name), std::ios::binary) << bytes;
  }
  std::string Read(const char* name = "Update.Eng") const {
    std::ifstream in(File(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // A component with the file `bytes` loaded.
  TLanguage Loaded(const std::string& bytes) const {
    Write(bytes);
    TLanguage lang;
    lang.SetDialogfile(File());
    lang.LoadTranslateText();
    return lang;
  }

  fs::path dir_;
};

// ---- lookup ---------------------------------------------------------------------------

TEST_F(LanguageTest, translateText_readsEachLineForm) {
  struct Case {
    const char* file;
    std::u16string shown;
  };
  const Case cases[] = {
      {"[OkBitBtn]OK:=Weiter\r\n", u"Weiter"},  // appended key, filled in
      {"[OkBitBtn]OK:=\r\n", u"OK"},            // appended key, left empty: the recorded text
      {"[OkBitBtn]Alt:=\r\n", u"Alt"},          // ... even when the caption is another now
      {"[OkBitBtn]=\r\n", u"OK"},               // template line never filled in: own text
      {"[OkBitBtn]=Weiter\r\n", u"Weiter"},     // template line filled in
      {"[OkBitBtn]=a=b\r\n", u"a=b"},           // the text after the first "="
      {"[OkBitBtn]Weiter\r\n", u""},            // no "=" at all
      {"[OkBitBtn]=Zwei\\\\Zeilen\r\n", u"Zwei\r\nZeilen"},
      {"[OkBitBtn]Eins\\\\Zwei:=\r\n", u"Eins\r\nZwei"},
      {"[OkBitBtn]=a\\\\\\b\r\n", u"a\r\n\\b"},  // pairs from the left
      {"[Other]=x\r\n[OkBitBtn]=erste\r\n[OkBitBtn]=zweite\r\n", u"erste"},
  };
  for (const Case& c : cases) {
    TLanguage lang = Loaded(c.file);
    EXPECT_EQ(lang.TranslateText(u"OkBitBtn", u"OK"), c.shown) << c.file;
    EXPECT_FALSE(lang.Changed()) << c.file;
    EXPECT_FALSE(lang.NewFileMode()) << c.file;
  }
}

TEST_F(LanguageTest, translateText_findsTheKeyInsideLongerLines_soAnEarlierHintLineShadowsIt) {
  TLanguage first = Loaded("[Hint][NameLabel]Tip:=\r\n[NameLabel]=Name\r\n");
  EXPECT_EQ(first.TranslateText(u"NameLabel", u"Name:"), u"[NameLabel]Tip");
  TLanguage template_ = Loaded("[Hint][NameLabel]:=\r\n[NameLabel]=Name\r\n");
  EXPECT_EQ(template_.TranslateText(u"NameLabel", u"Name:"), u"[NameLabel]");
  TLanguage after = Loaded("[NameLabel]=Name\r\n[Hint][NameLabel]Tip:=\r\n");
  EXPECT_EQ(after.TranslateText(u"NameLabel", u"Name:"), u"Name");
  // The comparison is case-sensitive: another case is a missing key.
  TLanguage other = Loaded("[namelabel]=Name\r\n");
  EXPECT_EQ(other.TranslateText(u"NameLabel", u"Name:"), u"Name:");
  EXPECT_TRUE(other.Changed());
}

TEST_F(LanguageTest, missingKey_isAppendedWithItsTextAndBreaks_andReadBackAfterSaving) {
  TLanguage lang = Loaded("[OkBitBtn]=Weiter\r\n");
  EXPECT_EQ(lang.TranslateText(u"WaitPanel", u"Bitte\r\nwarten"), u"Bitte\r\nwarten");
  EXPECT_EQ(lang.TranslateText(u"NameStaticText", u""), u"");  // empty texts are not recorded
  EXPECT_TRUE(lang.Changed());
  EXPECT_EQ(lang.SaveTranslateText(), LanguageSaveResult::Saved);
  EXPECT_EQ(Read(), "[OkBitBtn]=Weiter\r\n[WaitPanel]Bitte\\\\warten:=\r\n");

  TLanguage again;
  again.SetDialogfile(File());
  again.LoadTranslateText();
  EXPECT_EQ(again.TranslateText(u"WaitPanel", u"anders"), u"Bitte\r\nwarten");
  EXPECT_EQ(again.SaveTranslateText(), LanguageSaveResult::NotNeeded);
}

// ---- the whole window -------------------------------------------------------------------

TEST_F(LanguageTest, translateDialog_translatesExactlyTheCaptionKinds_andSkipsTheNoTranslateTag) {
  const ComponentKind translated[] = {
      ComponentKind::CheckBox,    ComponentKind::Button,      ComponentKind::BitBtn,
      ComponentKind::SpeedButton, ComponentKind::RadioButton, ComponentKind::Label,
      ComponentKind::StaticText,  ComponentKind::Panel,       ComponentKind::GroupBox,
      ComponentKind::RadioGroup,  ComponentKind::TabSheet,    ComponentKind::TabControl};
  FakeTree tree;
  std::string file = "[UpdateForm]=Fenster\r\n";
  auto add = [&](const std::u16string& name, ComponentKind kind, int tag = 0) {
    tree.components.emplace_back(name, kind, u"old", u"", tag);
    file += "[" + std::string(name.begin(), name.end()) + "]=new\r\n";
  };
  for (ComponentKind kind : translated) {
    const std::string_view k = to_string(kind);
    add(std::u16string(k.begin(), k.end()), kind);
  }
  add(u"Memo", ComponentKind::Other);
  add(u"Fixed", ComponentKind::Label, -1);
  add(u"Seven", ComponentKind::Label, 7);
  tree.components.emplace_back(u"Menu", ComponentKind::MainMenu);
  tree.components.back().menu.children = {FakeItem(u"Item", u"old")};
  file += "[Item]=new\r\n";
  Write(file);

  TLanguage lang;
  lang.SetDialogfile(File());
  EXPECT_EQ(lang.TranslateDialog(tree), LanguageSaveResult::NotNeeded);
  EXPECT_EQ(tree.form.caption, u"Fenster");
  for (ComponentKind kind : translated) {
    const std::string_view k = to_string(kind);
    EXPECT_EQ(tree[std::u16string(k.begin(), k.end())].caption, u"new") << k;
  }
  EXPECT_EQ(tree[u"Memo"].caption, u"old");
  EXPECT_EQ(tree[u"Fixed"].caption, u"old");
  EXPECT_EQ(tree[u"Seven"].caption, u"new");
  EXPECT_EQ(tree[u"Menu"].menu[0].caption, u"new");

  // Another tag value; a main menu carrying it is skipped as a whole.
  lang.TagNoTranslate = 7;
  tree[u"Fixed"].caption = tree[u"Seven"].caption = tree[u"Menu"].menu[0].caption = u"old";
  tree[u"Menu"].tag = 7;
  lang.TranslateDialog(tree);
  EXPECT_EQ(tree[u"Fixed"].caption, u"new");
  EXPECT_EQ(tree[u"Seven"].caption, u"old");
  EXPECT_EQ(tree[u"Menu"].menu[0].caption, u"old");
}

TEST_F(LanguageTest, translateDialog_translatesMenuItemsDepthFirst_andTabsAsOneText) {
  FakeTree tree = SmallWindow();
  tree.components.emplace_back(u"Tabs", ComponentKind::TabControl, u"Eins\r\nZwei");
  Write(
      "[Bearbeiten]=&File\r\n[DevMultiZ47r]=&Multi ...\r\n[UpdateEnd]=E&xit\r\n"
      "[Help]=&Help\r\n[Tabs]=One\\\\Two\r\n[NameLabel]=Name:\r\n[OkBitBtn]=OK\r\n"
      "[UpdateForm]=Download :\r\n");
  TLanguage lang;
  lang.SetDialogfile(File());
  // "&Programmieren" has no line: it is appended, the others are found.
  EXPECT_EQ(lang.TranslateDialog(tree), LanguageSaveResult::Saved);
  FakeItem& menu = tree[u"MainMenu1"].menu;
  EXPECT_EQ(menu[0].caption, u"&File");
  EXPECT_EQ(menu[0][0].caption, u"&Programmieren");
  EXPECT_EQ(menu[0][0][0].caption, u"&Multi ...");
  EXPECT_EQ(menu[0][1].caption, u"E&xit");
  EXPECT_EQ(menu[1].caption, u"&Help");
  EXPECT_EQ(tree[u"Tabs"].caption, u"One\r\nTwo");
  EXPECT_TRUE(Read().ends_with("[TGZ47rProgramming]&Programmieren:=\r\n"));
}

TEST_F(LanguageTest, disabled_translatesNothing_andWritesNoFile) {
  FakeTree tree = SmallWindow();
  TLanguage lang;
  lang.SetDialogfile(File());
  lang.Enabled = false;
  EXPECT_EQ(lang.TranslateDialog(tree), LanguageSaveResult::NotNeeded);
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_FALSE(lang.NewFileMode());
}

TEST_F(LanguageTest, missingFile_writesATemplateOfEveryKeyAndHint_andLeavesTheTextsAlone) {
  FakeTree tree = SmallWindow();
  TLanguage lang;
  lang.SetDialogfile(File("Update.Deu"));
  EXPECT_EQ(lang.TranslateDialog(tree), LanguageSaveResult::Saved);
  EXPECT_TRUE(lang.NewFileMode());

  const std::string once =
      "[UpdateForm]=\r\n"
      "[NameLabel]=\r\n[Hint][NameLabel]:=\r\n"
      "[Hint][NameStaticText]:=\r\n"  // an empty caption records its hint only
      "[OkBitBtn]=\r\n[Hint][OkBitBtn]Start:=\r\n"
      "[Bearbeiten]=\r\n[Hint][Bearbeiten]:=\r\n"
      "[TGZ47rProgramming]=\r\n[Hint][TGZ47rProgramming]:=\r\n"
      "[DevMultiZ47r]=\r\n[Hint][DevMultiZ47r]:=\r\n"
      "[UpdateEnd]=\r\n[Hint][UpdateEnd]:=\r\n"
      "[Help]=\r\n[Hint][Help]:=\r\n";
  EXPECT_EQ(Read("Update.Deu"), once);
  const FakeTree untouched = SmallWindow();
  EXPECT_EQ(tree.form.caption, untouched.form.caption);
  EXPECT_EQ(tree[u"NameLabel"].caption, u"Name:");
  EXPECT_EQ(tree[u"OkBitBtn"].caption, u"OK");
  EXPECT_EQ(tree[u"OkBitBtn"].hint, u"Start");
  EXPECT_EQ(tree[u"MainMenu1"].menu[0][0].caption, u"&Programmieren");

  // The template is read back now: every key is in it, nothing is added.
  EXPECT_EQ(lang.TranslateDialog(tree), LanguageSaveResult::NotNeeded);
  EXPECT_FALSE(lang.NewFileMode());
  EXPECT_EQ(Read("Update.Deu"), once);
  EXPECT_EQ(tree[u"NameLabel"].caption, u"Name:");

  // A later run: unfilled template lines leave the window's own texts.
  FakeTree next = SmallWindow();
  TLanguage fresh;
  fresh.SetDialogfile(File("Update.Deu"));
  EXPECT_EQ(fresh.TranslateDialog(next), LanguageSaveResult::NotNeeded);
  EXPECT_EQ(next[u"OkBitBtn"].caption, u"OK");
  EXPECT_EQ(next[u"MainMenu1"].menu[1].caption, u"&Hilfe");
}

// Switching languages back and forth, the English file missing at first:
// it is written once as a template of keys, neither file grows after that,
// and no caption of one language is recorded in the other's file.
TEST_F(LanguageTest, switchingLanguages_writesTheMissingFileOnce_andRecordsNoForeignCaption) {
  const std::string german =
      "[UpdateForm]=Herunterladen\r\n[NameLabel]=Name:\r\n[OkBitBtn]=Weiter\r\n"
      "[Bearbeiten]=&Datei\r\n[TGZ47rProgramming]=&Programmieren\r\n"
      "[DevMultiZ47r]=&Multi ...\r\n[UpdateEnd]=&Beenden\r\n[Help]=&Hilfe\r\n";
  Write(german, "Update.Deu");
  FakeTree tree = SmallWindow();
  TLanguage lang;
  const auto translateTo = [&](const char* file) {
    lang.SetDialogfile(File(file));
    return lang.TranslateDialog(tree);
  };
  ASSERT_EQ(translateTo("Update.Deu"), LanguageSaveResult::NotNeeded);
  ASSERT_EQ(tree[u"OkBitBtn"].caption, u"Weiter");

  EXPECT_EQ(translateTo("Update.Eng"), LanguageSaveResult::Saved);
  const std::string english = Read("Update.Eng");
  // The window's own texts, not the German file's, while nothing is English.
  EXPECT_EQ(tree[u"OkBitBtn"].caption, u"OK");
  EXPECT_EQ(tree.form.caption, u"Download :");
  for (const char* german : {"Weiter", "Herunterladen", "&Datei", "&Hilfe", "Name:"})
    EXPECT_EQ(english.find(german), std::string::npos) << german;
  EXPECT_EQ(english.find("[UpdateForm]=\r\n[NameLabel]=\r\n"), 0u) << english;

  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(translateTo("Update.Deu"), LanguageSaveResult::NotNeeded);
    EXPECT_EQ(tree[u"OkBitBtn"].caption, u"Weiter");
    EXPECT_EQ(translateTo("Update.Eng"), LanguageSaveResult::NotNeeded);
  }
  EXPECT_EQ(Read("Update.Deu"), german);
  EXPECT_EQ(Read("Update.Eng"), english);

  // A key the English file lacks is recorded with the window's own text,
  // not with the German caption on screen.
  Write("[OkBitBtn]=Next\r\n");
  EXPECT_EQ(translateTo("Update.Deu"), LanguageSaveResult::NotNeeded);
  EXPECT_EQ(translateTo("Update.Eng"), LanguageSaveResult::Saved);
  EXPECT_EQ(tree[u"OkBitBtn"].caption, u"Next");
  EXPECT_EQ(tree[u"MainMenu1"].menu[1].caption, u"&Hilfe");
  const std::string appended = Read("Update.Eng");
  EXPECT_NE(appended.find("[UpdateForm]Download ::=\r\n"), std::string::npos) << appended;
  EXPECT_EQ(appended.find("Herunterladen"), std::string::npos) << appended;
}

TEST_F(LanguageTest, fileBehindALink_isRewrittenAtItsTarget_keepingLinkAndMode) {
  fs::create_directory(dir_ / "shared");
  Write("[NameLabel]=Label\r\n", "shared/Update.Eng");
  fs::permissions(File("shared/Update.Eng"), fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::group_write);
  fs::create_symlink("shared/Update.Eng", File());
  FakeTree tree = SmallWindow();
  TLanguage lang;
  lang.SetDialogfile(File());
  EXPECT_EQ(lang.TranslateDialog(tree), LanguageSaveResult::Saved);  // OkBitBtn was missing
  EXPECT_TRUE(fs::is_symlink(File()));
  EXPECT_NE(Read("shared/Update.Eng").find("\r\n[OkBitBtn]OK:=\r\n"), std::string::npos);
  EXPECT_EQ(fs::status(File("shared/Update.Eng")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::group_write);
}

// ---- encodings and failures ---------------------------------------------------------------

TEST_F(LanguageTest, fileIsWrittenBackInTheEncodingOfItsByteOrderMark) {
  struct Case {
    const char* what;
    std::string before;  // "[A]=€Ω" and a line break
    std::string added;   // "[B]ä:=" and a line break
  };
  const Case cases[] = {
      {"utf-8", "\xEF\xBB\xBF[A]=\xE2\x82\xAC\xCE\xA9\r\n", "[B]\xC3\xA4:=\r\n"},
      {"utf-16le", std::string("\xFF\xFE[\0A\0]\0=\0\xAC\x20\xA9\x03\r\0\n\0", 18),
       std::string("[\0B\0]\0\xE4\0:\0=\0\r\0\n\0", 16)},
      {"utf-16be", std::string("\xFE\xFF\0[\0A\0]\0=\x20\xAC\x03\xA9\0\r\0\n", 18),
       std::string("\0[\0B\0]\0\xE4\0:\0=\0\r\0\n", 16)},
      // Without a mark: Windows-1252.
      {"cp1252", "[A]=\x80?\r\n", "[B]\xE4:=\r\n"},
  };
  for (const Case& c : cases) {
    const bool cp1252 = std::string_view(c.what) == "cp1252";
    TLanguage lang = Loaded(c.before);
    EXPECT_EQ(lang.TranslateText(u"A", u"x"), cp1252 ? u"\u20AC?" : u"\u20AC\u03A9") << c.what;
    lang.TranslateText(u"B", u"\u00E4");
    EXPECT_EQ(lang.SaveTranslateText(), LanguageSaveResult::Saved) << c.what;
    EXPECT_EQ(Read(), c.before + c.added) << c.what;
  }
}

TEST_F(LanguageTest, decode_splitsAtEveryLineBreak_andReplacesBadUtf8) {
  const LanguageFileText plain = DecodeLanguageFile("a\r\nb\nc\rd\r\n\r\ne");
  EXPECT_EQ(plain.Encoding, TextEncoding::Cp1252);
  EXPECT_EQ(plain.Lines, (std::vector<std::u16string>{u"a", u"b", u"c", u"d", u"", u"e"}));
  EXPECT_TRUE(DecodeLanguageFile("").Lines.empty());
  EXPECT_EQ(DecodeLanguageFile("x\r\n").Lines.size(), 1u);

  // A character beyond the 16-bit range, an overlong '/', a cut sequence.
  const LanguageFileText utf8 =
      DecodeLanguageFile("\xEF\xBB\xBF\xF0\x9F\x98\x80|\xC0\xAF|\xE2\x82");
  EXPECT_EQ(utf8.Lines, (std::vector<std::u16string>{u"\U0001F600|\uFFFD\uFFFD|\uFFFD\uFFFD"}));
  EXPECT_EQ(EncodeLanguageFile(utf8),
            "\xEF\xBB\xBF\xF0\x9F\x98\x80|\xEF\xBF\xBD\xEF\xBF\xBD|"
            "\xEF\xBF\xBD\xEF\xBF\xBD\r\n");
  // An odd last byte of a UTF-16 file is dropped.
  EXPECT_EQ(DecodeLanguageFile(std::string("\xFF\xFEO\0K\0!", 7)).Lines,
            (std::vector<std::u16string>{u"OK"}));
}

TEST_F(LanguageTest, fileThatCannotBeWritten_isReported_andTheWindowIsTranslatedAnyway) {
  // A folder that is a plain file: neither read nor written.
  Write("not a folder", "plain");
  FakeTree tree = SmallWindow();
  TLanguage lang;
  lang.SetDialogfile(File("plain") / "Update.Eng");
  EXPECT_EQ(lang.TranslateDialog(tree), LanguageSaveResult::WriteFailed);
  EXPECT_TRUE(lang.NewFileMode());
  EXPECT_EQ(tree[u"NameLabel"].caption, u"Name:");

  // A read-only file is translated from, but not rewritten.
  const std::string readOnly = "[NameLabel]=Label\r\n";
  Write(readOnly);
  fs::permissions(File(), fs::perms::owner_read | fs::perms::group_read);
  FakeTree other = SmallWindow();
  TLanguage reader;
  reader.SetDialogfile(File());
  EXPECT_EQ(reader.TranslateDialog(other),
            LanguageSaveResult::WriteFailed);  // OkBitBtn was missing
  EXPECT_EQ(other[u"NameLabel"].caption, u"Label");
  EXPECT_EQ(Read(), readOnly);
  EXPECT_FALSE(fs::exists(File("Update.Eng.tmp")));
}

}  // namespace
}  // namespace mu
