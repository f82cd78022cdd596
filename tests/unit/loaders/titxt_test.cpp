// The TI-TXT reader: blocks as the loaders write them, both variants, the
// line endings of Windows and Linux tools, the top segment moved last, and
// the images that must be refused rather than written wrongly.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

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
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + seed * 31) ^ (i >> 3));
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
    for (std::size_t i = 0; i < s.data.size(); ++i) m[s.address + static_cast<std::uint32_t>(i)] = s.data[i];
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

TEST_F(TiTxtTest, parse_readsTheTextAsTiToolsWriteIt) {
  struct Row {
    const char* what;
    std::string text;
    std::vector<Section> blocks;
  };
  const Row rows[] = {
      {"pairs up to a non-hex digit, a line ending in a space",
       "@1000\r\n0a Bc 1G G1 \r\nq\r\n", {{0x1000, {0x0A, 0xBC, 0x01, 0x00}}}},
      {"q ends the input", "@2000\n01 02\nq\n@3000\n03 04\n", {{0x2000, {0x01, 0x02}}}},
      {"address after address", "@1000\r\n@1200\r\n01 02\r\nq\r\n", {{0x1200, {0x01, 0x02}}}},
      {"no address line", "01 02\r\nq\r\n", {}},
      {"pairs without blanks", "@1000\n0102A0\nq\n", {{0x1000, {0x01, 0x02, 0xA0, 0xFF}}}},
      {"blank lines and indented lines", "@1000\n\n  01 02\n\n@1100\n03 04\n", {{0x1000, {1, 2}}, {0x1100, {3, 4}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TiTxtResult r = ParseTiTxt(row.text, blocks);
    ASSERT_TRUE(r.Ok());
    ASSERT_EQ(r.LastBlock + 1, static_cast<int>(row.blocks.size()));
    for (std::size_t i = 0; i < row.blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].Address, row.blocks[i].address);
      EXPECT_EQ(Bytes(blocks[i].Data.begin(), blocks[i].Data.begin() + blocks[i].DataLength()),
                row.blocks[i].data);
    }
  }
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
  for (std::uint32_t i = 0; i < 18; ++i) fullWithSeparator.push_back({0x1100 + i * 0x100, Pattern(4)});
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
      {"no room for the separator", true, fullWithSeparator, PATCH_BLOCKS, TiTxtError::TooManyBlocks},
      {"classic: high memory, no vectors", true, {{0x3100, Pattern(4)}, {0x10000, Pattern(4)}},
       MAX_IMAGE_BLOCKS, TiTxtError::NoVectorBlock},
      {"F5xx: high memory, no vectors", false, {{0x5C00, Pattern(4)}, {0x10000, Pattern(4)}},
       MAX_IMAGE_BLOCKS, TiTxtError::NoVectorBlock},
      {"classic: beyond the memory offset", true, {{0x20000, Pattern(4)}}, MAX_IMAGE_BLOCKS,
       TiTxtError::AddressOutOfRange},
      {"F5xx: beyond 24 bits", false, {{0x1000000, Pattern(4)}}, MAX_IMAGE_BLOCKS,
       TiTxtError::AddressOutOfRange},
      {"classic: low section after a high one", true,
       {{0x10000, Pattern(4)}, {0xFFE0, Pattern(32)}}, MAX_IMAGE_BLOCKS, TiTxtError::LowAfterHigh},
      {"classic: across 0xFFFF from an odd address", true, {{0xFFE1, Pattern(40)}},
       MAX_IMAGE_BLOCKS, TiTxtError::UnsplittableSection},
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
  for (std::uint32_t a = 0x1100; a < 0x1500; ++a) image[a] = static_cast<std::uint8_t>(s[(a - 0x1100) % s.size()]);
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

}  // namespace
}  // namespace mu
