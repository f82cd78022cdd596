// Bytes on the wire of both loaders, against values worked out by hand from
// TI's protocol descriptions (checksums and CRCs by an independent bit-wise
// computation), and the checks of what comes back.
#include <gtest/gtest.h>

#include <string>

#include "loaders/BslDriver.h"
#include "loaders/BslFrames.h"
#include "loaders/Bsl54xx.h"

namespace mu {
namespace {

using bsl::Bytes;

// Hex takes two hex digits at every third character, so bytes must be split by exactly one
// character: "80 16" gives 0x80, 0x16. Because of the condition i + 1 < size, a lone trailing
// digit is ignored.
Bytes Hex(const std::string& text) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < text.size(); i += 3)
    b.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return b;
}

Bytes Repeat(std::uint8_t v, std::size_t n) { return Bytes(n, v); }

// Cat takes its first argument by value and appends the second, so calls nest: Cat(Cat(x, y), z)
// yields x, then y, then z.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(BslFrames, commands_haveTheirExactBytes) {
  // The sixteen 0xFFFF entries are expected to come out as the 32 bytes of 0xFF in the F5xx
  // password row, two bytes per entry.
  std::array<std::int32_t, 16> ff;
  ff.fill(0xFFFF);
  // In the classic password row, the last two data bytes, 00 44, are expected to be 0x4400 with
  // its low byte first.
  const auto password = bsl::ClassicPassword(0xFF, 0x4400);
  struct Row {
    const char* what;
    Bytes built;
    Bytes expected;
  };
  // Classic frames are 80, a command byte and two equal length bytes: 0x24 = 36 counts 4 + 30 + 2
  // data bytes. Then come the data and a two-byte checksum. F5xx frames are 80, a little-endian
  // core length, the core and a two-byte CRC. For example, 04 00 announces the four core bytes 12
  // 00 02 01, and 0x10200 follows the command low byte first.
  const Row rows[] = {
      {"classic erase 0xFE00", bsl::ClassicEraseSegment(0xFE00),
       Hex("80 16 04 04 00 FE 02 A5 79 B6")},
      {"classic TX BSL version", bsl::ClassicTxBslVersion(), Hex("80 1E 04 04 58 58 58 58 7B E5")},
      {"classic chip info", bsl::ClassicTxDataBlock(0x0FF0, 14),
       Hex("80 14 04 04 F0 0F 0E 00 85 E0")},
      {"classic baud, usual clock", bsl::ClassicChangeBaud(0xF149),
       Hex("80 20 04 04 00 C8 02 58 79 4B")},
      {"classic baud, 0xF26F", bsl::ClassicChangeBaud(0xF26F),
       Hex("80 20 04 04 80 8C 02 58 F9 0F")},
      {"classic password", bsl::ClassicRxPassword(0xFF, password),
       Cat(Cat(Hex("80 10 24 24 FF FF FF FF"), Repeat(0xFF, 30)), Hex("00 44 A4 70"))},
      {"F5xx baud 38400", bsl::Packet54ChangeBaud(bsl::kBaud54_38400), Hex("80 02 00 52 04 56 35")},
      {"F5xx password, 32 x FF", bsl::Packet54RxPassword(ff),
       Cat(Cat(Hex("80 21 00 11"), Repeat(0xFF, 32)), Hex("9E E6"))},
      {"F5xx TX BSL version", bsl::Packet54TxBslVersion(), Hex("80 01 00 19 E8 62")},
      {"F5xx erase, 24-bit address", bsl::Packet54EraseSegment(0x10200),
       Hex("80 04 00 12 00 02 01 4C 04")},
  };
  for (const Row& row : rows) {
    // SCOPED_TRACE attaches the row's name to any failure inside this iteration.
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.built, row.expected);
  }
}

// "123456789" is the customary check input, and 0x29B1 is the well-known CRC-16/CCITT check value
// for polynomial 0x1021 with initial value 0xFFFF.
TEST(BslFrames, crc16_hasTheCcittCheckValue) {
  const std::string digits = "123456789";
  EXPECT_EQ(bsl::Crc16Ccitt({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()}),
            0x29B1);
}

TEST(BslFrames, classicAnswerFrames_areTakenOnlyWhenWholeAndCorrect) {
  Bytes frame = Hex("80 00 04 04 F1 49 01 60");
  // The checksum is computed over the eight header and data bytes and appended low byte first,
  // giving a ten-byte frame.
  const std::uint16_t ck = bsl::ClassicChecksum(frame);
  frame.push_back(static_cast<std::uint8_t>(ck));
  frame.push_back(static_cast<std::uint8_t>(ck >> 8));

  // Both a three-byte prefix and a frame one byte short count as Incomplete, so the state follows
  // the announced length rather than any fixed size.
  EXPECT_EQ(bsl::ClassicFrameState({frame.data(), 3}), bsl::FrameState::Incomplete);
  EXPECT_EQ(bsl::ClassicFrameState({frame.data(), frame.size() - 1}), bsl::FrameState::Incomplete);
  ASSERT_EQ(bsl::ClassicFrameState(frame), bsl::FrameState::Complete);
  EXPECT_TRUE(bsl::ClassicFrameChecksumOk(frame));
  EXPECT_EQ(Bytes(bsl::ClassicFrameData(frame).begin(), bsl::ClassicFrameData(frame).end()),
            Hex("F1 49 01 60"));
  Bytes corrupt = frame;
  // Flipping one bit of a data byte must make the checksum fail.
  corrupt[5] ^= 0x01;
  EXPECT_FALSE(bsl::ClassicFrameChecksumOk(corrupt));
  // Length bytes 04 and 06 disagree, which marks the frame Invalid at once instead of waiting for
  // more bytes.
  EXPECT_EQ(bsl::ClassicFrameState(Hex("80 00 04 06")), bsl::FrameState::Invalid) << "L1 != L2";
}

TEST(BslFrames, f5xxResponses_areTakenOnlyWhenWholeAndCorrect) {
  // The message is 80, the length 02 00, the core 3B 00, and the CRC 60 C4.
  const Bytes message = Hex("80 02 00 3B 00 60 C4");
  // Two bytes do not yet hold the length's high byte.
  EXPECT_EQ(bsl::Packet54State({message.data(), 2}), bsl::FrameState::Incomplete);
  ASSERT_EQ(bsl::Packet54State(message), bsl::FrameState::Complete);
  EXPECT_TRUE(bsl::Packet54CrcOk(message));
  EXPECT_EQ(Bytes(bsl::Packet54Core(message).begin(), bsl::Packet54Core(message).end()),
            Hex("3B 00"));
  Bytes corrupt = message;
  // Changing a core byte from 0x00 to 0x05 must make the CRC check fail.
  corrupt[4] = 0x05;
  EXPECT_FALSE(bsl::Packet54CrcOk(corrupt));
  // A zero length and the length 0x01FF are both expected to be rejected as Invalid, not left as
  // Incomplete.
  EXPECT_EQ(bsl::Packet54State(Hex("80 00 00")), bsl::FrameState::Invalid) << "empty core";
  EXPECT_EQ(bsl::Packet54State(Hex("80 FF 01")), bsl::FrameState::Invalid) << "beyond the buffer";
  // Codes 0x51 through 0x56 must count as errors, while 0x00 and 0x80 must not.
  for (std::uint8_t e : {0x51, 0x52, 0x53, 0x54, 0x55, 0x56}) EXPECT_TRUE(bsl::IsError54(e));
  EXPECT_FALSE(bsl::IsError54(0x00));
  EXPECT_FALSE(bsl::IsError54(0x80));
}

TEST(BslFrames, vectorText_fillsTheTableFromTheResetVectorDown) {
  // A single value lands in slot 15. Every other slot holds the fill byte repeated in both halves,
  // so 0xFF becomes 0xFFFF.
  auto one = ParseVectorText("0x5C00", 0xFF);
  EXPECT_EQ(one[15], 0x5C00);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(one[static_cast<std::size_t>(i)], 0xFFFF) << i;

  // The sixteen "0x%04X" values are joined with no separator (i = 1 gives "0x5C02"), yet each must
  // still be read as its own entry.
  std::string sixteen;
  for (int i = 0; i < 16; ++i) {
    char t[8];
    std::snprintf(t, sizeof t, "0x%04X", 0x5C00 + i * 2);
    sixteen += t;
  }
  auto all = ParseVectorText(sixteen, 0xFF);
  // Values fill the table from slot 15 down, so value i lands at 15 - i, and i = 15 puts 0x5C1E
  // into slot 0.
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(all[static_cast<std::size_t>(15 - i)], 0x5C00 + i * 2) << i;

  // Values are written without the 0x prefix, with extra spaces and a trailing CRLF. Fill 0x00
  // leaves the unused slots at 0x0000.
  auto padded = ParseVectorText("5C00  4400  \r\n", 0x00);
  EXPECT_EQ(padded[15], 0x5C00);
  EXPECT_EQ(padded[14], 0x4400);
  EXPECT_EQ(padded[13], 0x0000) << "the fill value";
}

TEST(BslFrames, versionText_readsItsDigits_neverAnExponent) {
  struct Row {
    const char* text;
    std::int32_t times100;
  };
  // The huge digit run must still give a value that fits in std::int32_t: 999999900.
  const Row rows[] = {
      {"1.60", 160}, {"2.12", 212},
      {"1.6", 160},   // the classic "%X.%2X" and F5xx "%X.%X%X" texts
      {"1. 5", 100},  // "%2X" of a byte below 0x10
      {"9.E9", 900},  // a hex digit E followed by digits is no exponent
      {"A.E9", 0},   {"99.99", 9999},
      {"", 0},       {"99999999999999.9", 999999900},  // long digit runs are bounded
  };
  for (const Row& row : rows) EXPECT_EQ(VersionTimes100(row.text), row.times100) << row.text;
}

}  // namespace
}  // namespace mu
