// The TI-TXT reader: blocks as the loaders write them, both variants, the
// line endings of Windows and Linux tools, the top segment moved last, and
// the images that must be refused rather than written wrongly.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "loaders/ImageErrors.h"
#include "loaders/TiTxt.h"

namespace mu {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Memory = std::map<std::uint32_t, std::uint8_t>;

struct Section {
  std::uint32_t address;
  Bytes data;
};

Bytes Pattern(std::size_t n, unsigned seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>((i * 7 + seed * 31) ^ (i >> 3));
  return b;
}

std::string TiText(const std::vector<Section>& sections, const std::string& eol = "\r\n",
                   std::size_t perLine = 16) {
  std::string t;
  char buf[16];
  for (const Section& s : sections) {
    std::snprintf(buf, sizeof buf, s.address > 0xFFFF ? "@%05X" : "@%04X", s.address);
    t += buf + eol;
    for (std::size_t i = 0; i < s.data.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%02X", s.data[i]);
      t += buf;
      t += (i + 1) % perLine == 0 || i + 1 == s.data.size() ? eol : " ";
    }
  }
  return t + "q" + eol;
}

Memory Expected(const std::vector<Section>& sections) {
  Memory m;
  for (const Section& s : sections)
    for (std::size_t i = 0; i < s.data.size(); ++i)
      m[s.address + static_cast<std::uint32_t>(i)] = s.data[i];
  return m;
}

// What the blocks write, at their full addresses; the separator writes nothing.
Memory Written(const std::vector<BslBlock>& blocks, const TiTxtResult& r) {
  Memory m;
  bool high = false;
  for (int i = 0; i <= r.LastBlock; ++i) {
    const BslBlock& b = blocks[static_cast<std::size_t>(i)];
    if (i == r.FirstHighBlock) high = true;
    if (b.IsSeparator()) {
      high = false;
      continue;
    }
    for (int k = 0; k < b.DataLength(); ++k) m[(high ? 0x10000u : 0u) + b.Address + k] = b.Data[k];
  }
  return m;
}

Memory Written(const std::vector<Bsl54Block>& blocks, const TiTxtResult& r) {
  Memory m;
  for (int i = 0; i <= r.LastBlock; ++i) {
    const Bsl54Block& b = blocks[static_cast<std::size_t>(i)];
    for (int k = 0; k < b.DataLength(); ++k) m[b.Address + k] = b.Data[k];
  }
  return m;
}

// The written memory holds the image and, beyond it, only 0xFF fillers.
void ExpectImage(const Memory& written, const Memory& image) {
  for (const auto& [address, value] : image) {
    auto it = written.find(address);
    ASSERT_NE(it, written.end()) << std::hex << address;
    ASSERT_EQ(it->second, value) << std::hex << address;
  }
  for (const auto& [address, value] : written) {
    if (!image.count(address)) {
      EXPECT_EQ(value, 0xFF) << "extra byte at " << std::hex << address;
    }
  }
}

template <class Block>
std::vector<std::uint32_t> Addresses(const std::vector<Block>& blocks, const TiTxtResult& r) {
  std::vector<std::uint32_t> a;
  for (int i = 0; i <= r.LastBlock; ++i) a.push_back(blocks[static_cast<std::size_t>(i)].Address);
  return a;
}

struct TiTxtTest : ::testing::Test {
  std::vector<BslBlock> blocks = std::vector<BslBlock>(MAX_IMAGE_BLOCKS);
  std::vector<Bsl54Block> blocks54 = std::vector<Bsl54Block>(MAX_IMAGE_BLOCKS);
};

TEST_F(TiTxtTest, parse_cuts240ByteBlocks_padsOddEnds_inEveryLineEnding) {
  const std::vector<Section> image = {{0x3100, Pattern(241)}, {0xFFE0, Pattern(32, 2)}};
  for (std::string eol : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : eol == "\r" ? "CR" : "CR LF");
    const std::string text = TiText(image, eol);

    TiTxtResult r = ParseTiTxt(text, blocks);
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.LastBlock, 2);
    EXPECT_EQ(r.FirstHighBlock, -1);
    EXPECT_EQ(Addresses(blocks, r), (std::vector<std::uint32_t>{0x3100, 0x31F0, 0xFFE0}));
    EXPECT_EQ(blocks[0].Length, 4 + 240);
    EXPECT_EQ(blocks[1].Length, 4 + 2);  // one byte and its filler
    EXPECT_EQ(blocks[1].Data[1], 0xFF);
    EXPECT_EQ(blocks[2].Length, 4 + 32);
    ExpectImage(Written(blocks, r), Expected(image));

    TiTxtResult r54 = ParseTiTxt54(text, blocks54);
    ASSERT_TRUE(r54.Ok());
    EXPECT_EQ(r54.LastBlock, 2);
    EXPECT_EQ(blocks54[0].Length, 6 + 240);
    EXPECT_EQ(blocks54[1].Length, 6 + 2);
    ExpectImage(Written(blocks54, r54), Expected(image));
  }
}

// The reset vector that every image below needs; it comes after the lines
// that matter, so that their line numbers stay small.
const std::string kVector = "@FFFE\n00 C0\n";

TEST_F(TiTxtTest, parse_acceptsWhatTiToolsAndEditorsWrite) {
  struct Row {
    const char* what;
    std::string text;
    Memory image;  // besides the reset vector
  };
  const Row rows[] = {
      {"lower-case hex",
       "@1a00\n0a bc ef\n" + kVector + "q\n",
       {{0x1A00, 0x0A}, {0x1A01, 0xBC}, {0x1A02, 0xEF}}},
      {"tabs and trailing blanks",
       "@1000 \t\n01\t02 \t \n" + kVector + "q \t\n",
       {{0x1000, 1}, {0x1001, 2}}},
      {"indented lines and empty lines",
       "\n  @1000\n\n\t01 02\n\n" + kVector + "\n  q\n",
       {{0x1000, 1}, {0x1001, 2}}},
      {"mixed line ends",
       "@1000\r\n01 02\r03 04\n" + kVector + "q\r",
       {{0x1000, 1}, {0x1001, 2}, {0x1002, 3}, {0x1003, 4}}},
      {"5- and 6-digit addresses",
       "@01000\n01 02\n@001100\n03 04\n" + kVector + "q\n",
       {{0x1000, 1}, {0x1001, 2}, {0x1100, 3}, {0x1101, 4}}},
      {"an address line without data",
       "@1000\r\n@1200\r\n01 02\r\n" + kVector + "q\r\n",
       {{0x1200, 1}, {0x1201, 2}}},
      {"anything after q ignored",
       "@2000\n01 02\n" + kVector + "q\n@3000\n\x01\xFEGARBAGE\n",
       {{0x2000, 1}, {0x2001, 2}}},
      {"q at the very end", "@2000\n01 02\n" + kVector + "q", {{0x2000, 1}, {0x2001, 2}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Memory image = row.image;
    image[0xFFFE] = 0x00;
    image[0xFFFF] = 0xC0;
    TiTxtResult r = ParseTiTxt(row.text, blocks);
    ASSERT_TRUE(r.Ok()) << to_string(r.Error) << " line " << r.ErrorLine;
    ExpectImage(Written(blocks, r), image);
    TiTxtResult r54 = ParseTiTxt54(row.text, blocks54);
    ASSERT_TRUE(r54.Ok()) << to_string(r54.Error) << " line " << r54.ErrorLine;
    ExpectImage(Written(blocks54, r54), image);
  }
}

TEST_F(TiTxtTest, parse_refusesADamagedText_namingTheLineAndAddress) {
  struct Row {
    const char* what;
    std::string text;
    TiTxtError error;
    std::size_t line;
    std::uint32_t address;
  };
  const std::string binary("\x00\x7F\x89PNG\x1A\xFF\xFE", 9);
  const Row rows[] = {
      {"binary garbage after valid lines",
       "@1000\r\n01 02\r\n" + binary + "\r\n" + kVector + "q\r\n", TiTxtError::BadToken, 3, 0x1002},
      {"a non-hex digit", "@1000\n01 0G 03\n" + kVector + "q\n", TiTxtError::BadToken, 2, 0x1001},
      {"three digits", "@1000\n01\n02 123\n" + kVector + "q\n", TiTxtError::BadToken, 3, 0x1002},
      {"a lone digit", "@1000\n01 02 A\n" + kVector + "q\n", TiTxtError::BadToken, 2, 0x1002},
      {"pairs without blanks", "@1000\n0102\n" + kVector + "q\n", TiTxtError::BadToken, 2, 0x1000},
      {"a q inside a data line", "@1000\n01 q\n" + kVector + "q\n", TiTxtError::BadToken, 2,
       0x1001},
      {"three address digits", "@100\n01 02\n" + kVector + "q\n", TiTxtError::BadAddress, 1, 0},
      {"seven address digits", "@0001000\n01 02\n" + kVector + "q\n", TiTxtError::BadAddress, 1, 0},
      {"a blank inside the address", "@1000\n01 02\n@ FFFE\n00 C0\nq\n", TiTxtError::BadAddress, 3,
       0},
      {"data on the address line", "@1000 01 02\n" + kVector + "q\n", TiTxtError::BadAddress, 1, 0},
      {"a non-hex address", "@10G0\n01 02\n" + kVector + "q\n", TiTxtError::BadAddress, 1, 0},
      {"data before the first address", "\n01 02\n@1000\n03 04\n" + kVector + "q\n",
       TiTxtError::DataBeforeAddress, 2, 0},
      {"no closing q", "@1000\n01 02\n" + kVector, TiTxtError::NoEnd, 0, 0},
      {"a section inside an earlier one", "@1000\n01 02 03 04\n@1002\n05 06\n" + kVector + "q\n",
       TiTxtError::Overlap, 4, 0x1002},
      {"a section over the start of a later one",
       "@1002\n05 06\n@1000\n01\n02 03 04\n" + kVector + "q\n", TiTxtError::Overlap, 5, 0x1002},
      {"one address twice", "@1000\n01 02\n" + kVector + "@FFFF\nC0\nq\n", TiTxtError::Overlap, 6,
       0xFFFF},
      {"no vectors", "@1000\n01 02\nq\n", TiTxtError::NoResetVector, 0, 0xFFFE},
      {"half a reset vector", "@1000\n01 02\n@FFFE\n00\nq\n", TiTxtError::NoResetVector, 0, 0xFFFE},
      {"odd start behind a section that ends there",
       "@1000\n01 02 03\n" + kVector + "@1003\n04\nq\n", TiTxtError::OddAddress, 5, 0x1003},
      {"odd start before a section that ends there",
       "@1003\n04\n" + kVector + "@1000\n01 02 03\nq\n", TiTxtError::OddAddress, 1, 0x1003},
      {"F5xx: data beyond 24 bits", "@FFFFFE\n01 02 03\n" + kVector + "q\n",
       TiTxtError::AddressOutOfRange, 2, 0x1000000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const bool f5xxOnly = std::string_view(row.what).starts_with("F5xx");
    for (const bool classic : {true, false}) {
      if (classic && f5xxOnly) continue;
      SCOPED_TRACE(classic ? "classic" : "F5xx");
      const TiTxtResult r = classic ? ParseTiTxt(row.text, blocks)
                                    : ParseTiTxt54(row.text, blocks54);
      EXPECT_EQ(r.Error, row.error) << to_string(r.Error);
      EXPECT_EQ(r.ErrorLine, row.line);
      EXPECT_EQ(r.ErrorAddress, row.address) << std::hex << r.ErrorAddress;
    }
  }
}

TEST_F(TiTxtTest, parse_refusesAFileCutShort) {
  const std::vector<Section> image = {{0x1080, Pattern(16)},
                                      {0x3100, Pattern(3000, 2)},
                                      {0xFFE0, Pattern(32, 3)},
                                      {0x10000, Pattern(500, 4)}};
  const std::string text = TiText(image);
  std::size_t cut = text.size() * 6 / 10;
  for (const std::string& part : {text.substr(0, cut), text.substr(0, text.rfind('\n', cut) + 1)}) {
    SCOPED_TRACE(part.size());
    EXPECT_FALSE(ParseTiTxt(part, blocks).Ok());
    EXPECT_FALSE(ParseTiTxt54(part, blocks54).Ok());
  }
  // At a line end nothing looks wrong but the missing end.
  cut = text.rfind('\n', cut) + 1;
  EXPECT_EQ(ParseTiTxt(text.substr(0, cut), blocks).Error, TiTxtError::NoEnd);
  EXPECT_EQ(ParseTiTxt54(text.substr(0, cut), blocks54).Error, TiTxtError::NoEnd);

  // Wherever a smaller image is cut before its q, it is refused.
  const std::string small = TiText({{0x1100, Pattern(40)}, {0xFFE0, Pattern(32, 3)}});
  for (std::size_t n = 0; n < small.rfind('q'); ++n) {
    ASSERT_FALSE(ParseTiTxt(small.substr(0, n), blocks).Ok()) << n;
    ASSERT_FALSE(ParseTiTxt54(small.substr(0, n), blocks54).Ok()) << n;
  }
}

TEST_F(TiTxtTest, parse_oddSectionStart_writesWholeWordsWithinTheRange) {
  const Section vector = {0xFFFE, {0x00, 0xC0}};
  struct Row {
    const char* what;
    std::vector<Section> image;
    std::vector<std::uint32_t> addresses;  // classic blocks
  };
  const Row rows[] = {
      {"the erased value in front", {{0x1001, {1, 2}}, vector}, {0x1000, 0xFFFE}},
      {"straight on behind the section before",
       {{0x1000, {1, 2, 3}}, {0x1003, {4, 5}}, vector},
       {0x1000, 0xFFFE}},
      {"ending at 0xFFFF", {{0xFFF1, Pattern(15)}}, {0xFFF0}},
      {"across 0xFFFF", {{0xFFE1, Pattern(40)}}, {0x0000, 0x0000, 0xFFE0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string text = TiText(row.image, "\n");
    TiTxtResult r = ParseTiTxt(text, blocks);
    ASSERT_TRUE(r.Ok()) << to_string(r.Error);
    EXPECT_EQ(Addresses(blocks, r), row.addresses);
    for (int i = 0; i <= r.LastBlock; ++i) {
      const BslBlock& b = blocks[static_cast<std::size_t>(i)];
      EXPECT_EQ(b.Address % 2, 0);
      EXPECT_EQ(b.DataLength() % 2, 0);
      EXPECT_LE(b.Address + b.DataLength(), 0x10000) << "a block reaches past 0xFFFF";
    }
    ExpectImage(Written(blocks, r), Expected(row.image));
    TiTxtResult r54 = ParseTiTxt54(text, blocks54);
    ASSERT_TRUE(r54.Ok()) << to_string(r54.Error);
    for (int i = 0; i <= r54.LastBlock; ++i)
      EXPECT_EQ(blocks54[static_cast<std::size_t>(i)].Address % 2, 0u);
    ExpectImage(Written(blocks54, r54), Expected(row.image));
  }
  // The block of a section continued behind an odd end holds both, no filler between.
  ASSERT_TRUE(ParseTiTxt(TiText(rows[1].image), blocks).Ok());
  EXPECT_EQ(Bytes(blocks[0].Data.begin(), blocks[0].Data.begin() + blocks[0].DataLength()),
            (Bytes{1, 2, 3, 4, 5, 0xFF}));
}

TEST_F(TiTxtTest, parse_patchWithoutVectors_isReadWhenTheVectorIsNotRequired) {
  const std::string patch = "@0220\r\nB2 40 80 5A 20 01 30 41\r\nq\r\n";
  EXPECT_EQ(ParseTiTxt(patch, std::span(blocks).first(PATCH_BLOCKS)).Error,
            TiTxtError::NoResetVector);
  TiTxtResult r =
      ParseTiTxt(patch, std::span(blocks).first(PATCH_BLOCKS), {.RequireResetVector = false});
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(Addresses(blocks, r), (std::vector<std::uint32_t>{0x0220}));
  // The other checks stay on.
  EXPECT_EQ(ParseTiTxt("@0220\r\nB2 40\r\n", blocks, {.RequireResetVector = false}).Error,
            TiTxtError::NoEnd);
}

TEST_F(TiTxtTest, parseClassic_highMemory_listsLowThenHighThenSeparatorThenTop) {
  const std::vector<Section> image = {
      {0x3100, Pattern(16)}, {0xFFE0, Pattern(32, 2)}, {0x10000, Pattern(20, 3)}};
  TiTxtResult r = ParseTiTxt(TiText(image), blocks);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.FirstHighBlock, 1);
  EXPECT_EQ(r.LastBlock, 3);
  EXPECT_EQ(Addresses(blocks, r), (std::vector<std::uint32_t>{0x3100, 0x0000, 0x0000, 0xFFE0}));
  EXPECT_TRUE(blocks[2].IsSeparator());
  EXPECT_EQ(blocks[2].Address, 0);
  ExpectImage(Written(blocks, r), Expected(image));
}

TEST_F(TiTxtTest, parseClassic_sectionAcrossFFFF_isSplitAt10000) {
  // Tools merge contiguous data into one section (srec_cat writes it so, LF only).
  const std::vector<Section> image = {{0x3100, Pattern(16)}, {0xFFE0, Pattern(64, 2)}};
  TiTxtResult r = ParseTiTxt(TiText(image, "\n"), blocks);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.FirstHighBlock, 1);
  EXPECT_EQ(Addresses(blocks, r), (std::vector<std::uint32_t>{0x3100, 0x0000, 0x0000, 0xFFE0}));
  EXPECT_EQ(blocks[1].DataLength(), 32);
  EXPECT_EQ(blocks[3].DataLength(), 32);
  ExpectImage(Written(blocks, r), Expected(image));
}

TEST_F(TiTxtTest, parse54_movesTheVectorBlockBehindHighMemory) {
  const std::vector<Section> image = {
      {0x5C00, Pattern(16)}, {0xFF80, Pattern(128, 2)}, {0x10000, Pattern(300, 3)}};
  std::string text = TiText(image);
  // Addresses of 5 and 6 digits, as some tools write them.
  text.replace(text.find("@5C00"), 5, "@05C00");
  text.replace(text.find("@10000"), 6, "@010000");
  TiTxtResult r = ParseTiTxt54(text, blocks54);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(Addresses(blocks54, r), (std::vector<std::uint32_t>{0x5C00, 0x10000, 0x100F0, 0xFF80}));
  EXPECT_EQ(r.FirstHighBlock, -1);
  ExpectImage(Written(blocks54, r), Expected(image));
}

TEST_F(TiTxtTest, parse_keepsDataExact_withOddAndLongLines) {
  // 15 lines of an odd length end a block on an odd count; lines longer than
  // 16 bytes would overfill 15 lines. Blocks stay even and within 240 bytes.
  const std::vector<Section> image = {{0x1100, Pattern(1000)}, {0xFFE0, Pattern(32, 2)}};
  for (std::size_t perLine : {7u, 15u, 33u, 64u}) {
    SCOPED_TRACE(perLine);
    const std::string text = TiText(image, "\n", perLine);
    TiTxtResult r = ParseTiTxt(text, blocks);
    ASSERT_TRUE(r.Ok());
    for (int i = 0; i <= r.LastBlock; ++i) {
      EXPECT_EQ(blocks[static_cast<std::size_t>(i)].Address % 2, 0);
      EXPECT_EQ(blocks[static_cast<std::size_t>(i)].DataLength() % 2, 0);
      EXPECT_LE(blocks[static_cast<std::size_t>(i)].DataLength(), 240);
    }
    ExpectImage(Written(blocks, r), Expected(image));
    TiTxtResult r54 = ParseTiTxt54(text, blocks54);
    ASSERT_TRUE(r54.Ok());
    ExpectImage(Written(blocks54, r54), Expected(image));
  }
}

TEST_F(TiTxtTest, parse_refusesImagesTheLoaderCannotWriteFaithfully) {
  std::vector<Section> many;
  for (std::uint32_t i = 0; i < 21; ++i) many.push_back({0x1100 + i * 0x100, Pattern(4)});
  std::vector<Section> fullWithSeparator;  // 18 low + 1 high + 1 top: the separator needs a 21st
  for (std::uint32_t i = 0; i < 18; ++i)
    fullWithSeparator.push_back({0x1100 + i * 0x100, Pattern(4)});
  fullWithSeparator.push_back({0xFFE0, Pattern(32)});
  fullWithSeparator.push_back({0x10000, Pattern(4)});

  struct Row {
    const char* what;
    bool classic;
    std::vector<Section> image;
    std::size_t capacity;
    TiTxtError error;
  };
  const Row rows[] = {
      {"more blocks than the list", true, many, PATCH_BLOCKS, TiTxtError::TooManyBlocks},
      {"no room for the separator", true, fullWithSeparator, PATCH_BLOCKS,
       TiTxtError::TooManyBlocks},
      {"classic: high memory, no vectors",
       true,
       {{0x3100, Pattern(4)}, {0x10000, Pattern(4)}},
       MAX_IMAGE_BLOCKS,
       TiTxtError::NoVectorBlock},
      {"F5xx: high memory, no vectors",
       false,
       {{0x5C00, Pattern(4)}, {0x10000, Pattern(4)}},
       MAX_IMAGE_BLOCKS,
       TiTxtError::NoVectorBlock},
      {"classic: beyond the memory offset",
       true,
       {{0x20000, Pattern(4)}},
       MAX_IMAGE_BLOCKS,
       TiTxtError::AddressOutOfRange},
      {"F5xx: beyond 24 bits",
       false,
       {{0xFFFFF0, Pattern(32)}},
       MAX_IMAGE_BLOCKS,
       TiTxtError::AddressOutOfRange},
      {"classic: low section after a high one",
       true,
       {{0x10000, Pattern(4)}, {0xFFE0, Pattern(32)}},
       MAX_IMAGE_BLOCKS,
       TiTxtError::LowAfterHigh},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string text = TiText(row.image);
    TiTxtResult r = row.classic ? ParseTiTxt(text, std::span(blocks).first(row.capacity))
                                : ParseTiTxt54(text, std::span(blocks54).first(row.capacity));
    EXPECT_EQ(r.Error, row.error) << to_string(r.Error);
  }
}

TEST_F(TiTxtTest, parse_readsWhatSrecCatWrites) {
  // An independent writer of the format: merged sections, LF line ends.
  FILE* p = popen(
      "srec_cat -generate 0x1100 0x1500 -repeat-string meterupdate "
      "-generate 0xFFE0 0x10040 -repeat-data 0x11 0x22 0x33 -o - -ti-txt 2>/dev/null",
      "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  if (pclose(p) != 0 || text.empty()) GTEST_SKIP() << "srec_cat is not installed";

  Memory image;
  const std::string s = "meterupdate";
  for (std::uint32_t a = 0x1100; a < 0x1500; ++a)
    image[a] = static_cast<std::uint8_t>(s[(a - 0x1100) % s.size()]);
  const std::uint8_t d[] = {0x11, 0x22, 0x33};
  for (std::uint32_t a = 0xFFE0; a < 0x10040; ++a) image[a] = d[(a - 0xFFE0) % 3];

  TiTxtResult r = ParseTiTxt(text, blocks);
  ASSERT_TRUE(r.Ok());
  ExpectImage(Written(blocks, r), image);
  TiTxtResult r54 = ParseTiTxt54(text, blocks54);
  ASSERT_TRUE(r54.Ok());
  ExpectImage(Written(blocks54, r54), image);
  EXPECT_EQ(blocks54[static_cast<std::size_t>(r54.LastBlock)].Address, 0xFFE0u) << "vectors last";
}

TEST(ImageFailureTextTest, everyRefusal_namesTheFileAndWhereItIs_inBothLanguages) {
  const std::set<TiTxtError> withLine = {TiTxtError::AddressOutOfRange, TiTxtError::LowAfterHigh,
                                         TiTxtError::BadToken,          TiTxtError::BadAddress,
                                         TiTxtError::DataBeforeAddress, TiTxtError::Overlap,
                                         TiTxtError::OddAddress};
  for (int e = 0; e <= static_cast<int>(TiTxtError::OddAddress); ++e) {
    TiTxtResult r;
    r.Error = static_cast<TiTxtError>(e);
    r.ErrorLine = withLine.count(r.Error) ? 417 : 0;
    r.ErrorAddress = 0xABCDE;
    SCOPED_TRACE(to_string(r.Error));
    const std::string german = ImageFailureText("Main.txt", r, 1280, 0);
    const std::string english = ImageFailureText("Main.txt", r, 1280, 1);
    EXPECT_NE(german, english);
    for (const std::string& text : {german, english}) {
      EXPECT_NE(text.find("Main.txt"), std::string::npos) << text;
      EXPECT_EQ(text.find('%'), std::string::npos) << text;
      if (r.ErrorLine) {
        EXPECT_NE(text.find("417"), std::string::npos) << text;
      }
      if (r.Error == TiTxtError::TooManyBlocks) {
        EXPECT_NE(text.find("1280"), std::string::npos) << text;
      }
    }
  }
  TiTxtResult overlap;
  overlap.Error = TiTxtError::Overlap;
  overlap.ErrorLine = 12;
  overlap.ErrorAddress = 0xFF00;
  EXPECT_EQ(ImageFailureText("MultiZ47r.txt", overlap, 1280, 0),
            "Firmwaredatei MultiZ47r.txt, Zeile 12: Adresse 0xFF00 wird zweimal beschrieben "
            "(Abschnitte \xFC"
            "berlappen)!");
  EXPECT_EQ(
      ImageFailureText("MultiZ47r.txt", overlap, 1280, 1),
      "Firmware file MultiZ47r.txt, line 12: address 0xFF00 is written twice (sections overlap)!");
}

}  // namespace
}  // namespace mu
