#include "core/Stringunit.h"

#include <gtest/gtest.h>

#include <string>

namespace mu {
namespace {

TEST(StringunitTest, findText_returnsOneBasedPositionAtOrAfterStart) {
  struct Case {
    const char* text;
    const char* pattern;
    int start;
    int expected;
  };
  const Case cases[] = {
      {"ABCABC", "BC", 0, 2}, {"ABCABC", "BC", 1, 2},  {"ABCABC", "BC", 2, 2},
      {"ABCABC", "BC", 3, 5}, {"ABCABC", "BC", 5, 5},  {"ABCABC", "BC", 6, 0},
      {"ABCABC", "C", 6, 6},  {"ABCABC", "BC", 99, 0}, {"ABCABC", "BC", -4, 2},
      {"ABCABC", "", 0, 0},   {"", "BC", 0, 0},        {"ABC", "ABCD", 0, 0},
      {"ABCABC", "CA", 0, 3}, {"COM X", "X", 0, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindText(c.text, c.pattern, c.start), c.expected)
        << c.text << " / " << c.pattern << " from " << c.start;
}

TEST(StringunitTest, insertText_insertsBeforePosition_andCutsToCapacity) {
  struct Case {
    const char* buffer;
    int pos;
    std::size_t capacity;
    const char* expected;
  };
  const Case cases[] = {
      {"ab", 1, kUnbounded, "xyab"},
      {"ab", 2, kUnbounded, "axyb"},
      {"ab", 3, kUnbounded, "abxy"},
      {"ab", 0, kUnbounded, "xyab"},
      {"ab", 9, kUnbounded, "abxy"},
      {"", 1, kUnbounded, "xy"},
      {"ab", 1, 5, "xyab"},
      {"ab", 1, 4, "xya"},
      {"ab", 3, 3, "ab"},
      {"ab", 1, 1, ""},
      {"ab", 1, 0, ""},
  };
  for (const Case& c : cases) {
    std::string buffer = c.buffer;
    std::string& result = InsertText("xy", buffer, c.pos, c.capacity);
    EXPECT_EQ(&result, &buffer);
    EXPECT_EQ(buffer, c.expected) << c.buffer << " at " << c.pos << " cap " << c.capacity;
  }
}

TEST(StringunitTest, deleteText_removesCountFromPosition) {
  struct Case {
    std::string buffer;
    int pos;
    int count;
    std::string expected;
  };
  const Case cases[] = {
      {"COM X", 5, 1, "COM "},
      {"ABCDEF", 2, 3, "AEF"},
      {"ABCDEF", 1, 6, ""},
      {"ABCD", 3, 10, "AB"},
      {"ABCD", 2, 0, "ABCD"},
      {"ABCD", 2, -1, "ABCD"},
      {"ABCD", 0, 1, "ABCD"},
      {"ABCD", 5, 1, "ABCD"},
      {"", 1, 1, ""},
      {std::string(300, 'a'), 1, 300, std::string(45, 'a')},  // at most 255 per call
  };
  for (const Case& c : cases) {
    std::string buffer = c.buffer;
    EXPECT_EQ(DeleteText(buffer, c.pos, c.count), c.expected)
        << c.buffer << " " << c.pos << " " << c.count;
  }
}

TEST(StringunitTest, hexToInt_readsUpToFourDigits_stopsAtFirstNonDigit) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"1A", 26},
      {"ffff", 65535},
      {"FFFF", 65535},
      {"", 0},
      {"0", 0},
      {"9", 9},
      {"aBcD", 0xABCD},
      {"7fff", 0x7FFF},
      {"12345", 0x1234},
      {"1G", 1},
      {"G1", 0},
      {"1 2", 1},
      // Neighbours of the digit ranges in ASCII.
      {"/", 0},
      {":", 0},
      {"@", 0},
      {"`", 0},
      {"g", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(HexToInt(c.text), c.expected) << '"' << c.text << '"';
}

TEST(StringunitTest, widenText_mapsBytesToWindows1252Characters) {
  struct Case {
    unsigned char byte;
    char16_t wide;
  };
  const Case cases[] = {
      {'A', u'A'},    {0x7F, 0x7F},   {0xF6, 0x00F6},  // ö
      {0xA0, 0x00A0}, {0xFF, 0x00FF}, {0x80, 0x20AC},  // euro sign
      {0x9F, 0x0178}, {0x8A, 0x0160}, {0x81, 0x0081},  // 0x81 has no character: kept
  };
  for (const Case& c : cases) {
    const std::string text(1, static_cast<char>(c.byte));
    EXPECT_EQ(WidenText(text), std::u16string(1, c.wide)) << int(c.byte);
    EXPECT_EQ(NarrowText(std::u16string(1, c.wide)), text) << int(c.byte);
  }
}

TEST(StringunitTest, narrowText_givesQuestionMark_forCharacterOutsideWindows1252) {
  EXPECT_EQ(NarrowText(u"a\u4E2Db\u0100"), "a?b?");
  EXPECT_EQ(NarrowText(u"\U0001F600"), "??");  // both halves of the surrogate pair
}

TEST(StringunitTest, everyByte_survivesBothRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(NarrowText(WidenText(all)), all);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(StringunitTest, cp1252AndUtf8_convertUmlautAndEuroSign) {
  struct Case {
    std::string cp1252, utf8;
  };
  const Case cases[] = {
      {"Ger\xE4t", "Ger\xC3\xA4t"},
      {"\x80", "\xE2\x82\xAC"},
      {"5 \x80 \xFC", "5 \xE2\x82\xAC \xC3\xBC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
  }
}

TEST(StringunitTest, utf8ToCp1252_replacesEachBadOrUnmappableSequence_andKeepsTheRest) {
  struct Case {
    std::string utf8, cp1252;
  };
  const Case cases[] = {
      {"a\x82z", "a?z"},            // stray continuation byte
      {"a\xE2z", "a?z"},            // lead byte cut off by the end of the text
      {"a\xE2\x82", "a??"},         // sequence cut off by the end of the text
      {"a\xC3z", "a?z"},            // lead byte followed by a plain character
      {"\xFF\xFE", "??"},           // never valid in UTF-8
      {"\xE4\xB8\xAD!", "?!"},      // U+4E2D has no Windows-1252 byte
      {"\xF0\x9F\x98\x80!", "?!"},  // outside the BMP
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
}

TEST(StringunitTest, crc8Update_polynomial1D_msbFirst) {
  std::uint8_t crc = 0;
  EXPECT_EQ(Crc8Update(crc, 1), 0x1D);
  EXPECT_EQ(crc, 0x1D);  // updated in place as well

  struct Case {
    const char* data;
    std::uint8_t expected;
  };
  for (Case c : {Case{"abc", 0x6B}, Case{"123456789", 0x37}}) {
    crc = 0;
    for (const char* p = c.data; *p; ++p) Crc8Update(crc, static_cast<std::uint8_t>(*p), 8);
    EXPECT_EQ(crc, c.expected) << c.data;
  }
}

TEST(StringunitTest, caseInsensitiveHelpers_foldAsciiOnly) {
  EXPECT_TRUE(EqualsNoCase("Com1", "cOM1"));
  EXPECT_FALSE(EqualsNoCase("Com1", "Com10"));
  EXPECT_FALSE(EqualsNoCase("\xE4", "\xC4"));  // ä and Ä stay distinct
  EXPECT_FALSE(EqualsNoCase("@", "`"));        // differ by 32, but are not letters
  EXPECT_TRUE(ContainsNoCase("Firmware V1.23", "v1.2"));
  EXPECT_FALSE(ContainsNoCase("V1", "v1.2"));
  EXPECT_TRUE(ContainsNoCase("abc", ""));
}

}  // namespace
}  // namespace mu
