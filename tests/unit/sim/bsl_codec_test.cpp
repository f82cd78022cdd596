// The boot loaders' frames, packets, checksums and CRCs against known bytes
// (TI's examples and frames worked out by hand).
#include <gtest/gtest.h>

#include "BslCodec.h"
#include "Bytes.h"

namespace metersim {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(ClassicCodec, frames_carryTheInvertedXorOfTheirWords) {
  // Erase segment FE00: words 1680 0404 FE00 A502 XOR to 4986, inverted B679.
  EXPECT_EQ(HexList(classic::Frame(0x16, 0x00, 0xFE, 0x02, 0xA5)),
            "[80 16 04 04 00 FE 02 A5 79 B6]");
  EXPECT_EQ(HexList(classic::Frame(0x1E, 0x58, 0x58, 0x58, 0x58)),
            "[80 1E 04 04 58 58 58 58 7B E5]");
  // L1 = L2 = 4 + data, the data before the checksum (words 1280 0606 C000 0002 4031).
  const std::string rx = classic::Frame(0x12, 0x00, 0xC0, 0x02, 0x00, Bytes({0x31, 0x40}));
  EXPECT_EQ(HexList(rx), "[80 12 06 06 00 C0 02 00 31 40 4A 6B]");
  // Over a whole frame, its checksum included, the inverted XOR is 0.
  EXPECT_EQ(classic::Checksum(rx), 0);
}

TEST(ClassicCodec, dataFrame_hasADummyCommandAndTheCountTwice) {
  EXPECT_EQ(HexList(classic::DataFrame(Bytes({0xF1, 0x49}))), "[80 00 02 02 F1 49 8C B4]");
}

TEST(F5xxCodec, crc_isCcittWithStartFFFF) {
  EXPECT_EQ(f5xx::Crc("123456789"), 0x29B1);
  EXPECT_EQ(f5xx::Crc(""), 0xFFFF);
}

TEST(F5xxCodec, packets_matchKnownBytes) {
  struct Case {
    std::string Core;
    const char* Packet;
  } cases[] = {
      {Bytes({0x19}), "[80 01 00 19 E8 62]"},                    // TX BSL version
      {Bytes({0x52, 0x04}), "[80 02 00 52 04 56 35]"},           // baud rate 38400
      {Bytes({0x52, 0x02}), "[80 02 00 52 02 90 55]"},           // baud rate 9600 (TI's example)
      {Bytes({0x1A}), "[80 01 00 1A 8B 52]"},                    // TX buffer size (TI's example)
      {Bytes({0x3B, 0x00}), "[80 02 00 3B 00 60 C4]"},           // message: operation successful
      {Bytes({0x3A, 0x04, 0x01}), "[80 03 00 3A 04 01 1D 12]"},  // buffer size 260
  };
  for (const auto& c : cases) EXPECT_EQ(HexList(f5xx::Packet(c.Core)), c.Packet) << HexList(c.Core);

  const std::string password = f5xx::Packet(Bytes({0x11}) + std::string(32, '\xFF'));
  ASSERT_EQ(password.size(), 38u);
  EXPECT_EQ(HexList(password.substr(0, 4)), "[80 21 00 11]");
  EXPECT_EQ(password.substr(4, 32), std::string(32, '\xFF'));
  EXPECT_EQ(HexList(password.substr(36)), "[9E E6]");
}

}  // namespace
}  // namespace metersim
