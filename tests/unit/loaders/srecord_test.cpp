// S-record files read as TI-TXT: sections joined where records continue each
// other, the three address sizes, and the files that must be refused whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "loaders/SRecordImage.h"

namespace mu {
namespace {

// One record with its count and checksum worked out.
std::string Record(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
  const int addressBytes = type == 2 || type == 6 || type == 8 ? 3 : type == 3 || type == 7 ? 4 : 2;
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(addressBytes + data.size() + 1)};
  for (int i = addressBytes - 1; i >= 0; --i)
    bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (auto b : bytes) sum += b;
  bytes.push_back(static_cast<std::uint8_t>(~sum));
  std::string line = "S" + std::to_string(type);
  char hex[3];
  for (auto b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line;
}

std::vector<std::uint8_t> Counting(std::uint8_t first, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

TEST(SRecordImage, continuingRecordsMakeOneSection_otherAddressesStartAnother) {
  const std::string file = Record(0, 0, {'h', 'd', 'r'}) + "\r\n" +   // header
                           Record(1, 0xC000, Counting(0, 20)) + "\r\n" +   // 16-bit address
                           Record(1, 0xC014, Counting(20, 2)) + "\n" +     // continues it
                           "  \n" +                                   // an empty line
                           Record(2, 0x10000, Counting(0xA0, 3)) + "\r" +  // 24-bit address
                           Record(3, 0xFFFE, {0x00, 0xC0}) + "\n" +   // 32-bit address
                           Record(5, 4, {}) + "\n" +                  // the count
                           Record(9, 0xC000, {}) + "\n" +             // the end
                           "anything after the end\n";
  ASSERT_TRUE(LooksLikeSRecords("\r\n " + file));
  const SRecordConversion c = SRecordsToTiTxt(file);
  ASSERT_TRUE(c.Ok()) << static_cast<int>(c.Error) << " line " << c.ErrorLine;
  EXPECT_EQ(c.TiTxt,
            "@C000\n"
            "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
            "10 11 12 13 14 15\n"
            "@10000\n"
            "A0 A1 A2\n"
            "@FFFE\n"
            "00 C0\n"
            "q\n");
}

TEST(SRecordImage, damagedOrCutFiles_areRefusedWithTheirLine) {
  const std::string good = Record(1, 0x4000, Counting(0, 8));
  std::string badSum = good;
  badSum.back() = badSum.back() == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string text;
    TiTxtError error;
    std::size_t line;
  };
  const Case cases[] = {
      {"a wrong checksum", good + "\n" + badSum + "\n" + Record(9, 0, {}), TiTxtError::BadToken, 2},
      {"a count that does not fit", "S1074000000102FF\nS9030000FC\n", TiTxtError::BadToken, 1},
      {"a character that is no digit", "S1034000GG\n", TiTxtError::BadToken, 1},
      {"the reserved type 4", Record(4, 0, {}) + "\n", TiTxtError::BadToken, 1},
      {"a line of TI-TXT among them", good + "\n@4000\n", TiTxtError::BadToken, 2},
      {"no end record", good + "\n" + good + "\n", TiTxtError::NoEnd, 2},
      {"data above 24 bits", Record(3, 0x01000000, {1}) + "\n" + Record(7, 0, {}),
       TiTxtError::AddressOutOfRange, 1},
  };
  for (const Case& c : cases) {
    const SRecordConversion r = SRecordsToTiTxt(c.text);
    EXPECT_EQ(r.Error, c.error) << c.what;
    EXPECT_EQ(r.ErrorLine, c.line) << c.what;
    EXPECT_TRUE(r.TiTxt.empty()) << c.what;
  }
  EXPECT_FALSE(LooksLikeSRecords("@4000\n00 01\nq\n"));
  EXPECT_FALSE(LooksLikeSRecords(""));
}

}  // namespace
}  // namespace mu
