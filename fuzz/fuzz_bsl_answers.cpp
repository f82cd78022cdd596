// The boot loaders' answers as the drivers check them, and the texts read
// from them and from the meter: classic frames (0x80 ... XOR checksum), F5xx
// packets (0x80 NL NH ... CRC-16), the loader version texts "%X.%2X" and
// "%X.%X%X" read back as a number, the meter's vector text and hexadecimal
// values. The first byte picks what the rest is.
// Oracles: a frame or packet built around the bytes is Complete with a valid
// check and gives the bytes back, one flipped bit is always noticed; a
// complete answer never claims more bytes than it has; a version made of
// BCD bytes reads as their value and any version reads within 0..9999; a
// vector text of N tokens sets N vectors and leaves the rest erased.
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "loaders/Bsl54xx.h"
#include "loaders/BslDriver.h"
#include "loaders/BslFrames.h"

namespace {

using namespace mu;
using namespace mu::bsl;

void ClassicAnswer(std::span<const std::uint8_t> bytes) {
  const FrameState state = ClassicFrameState(bytes);
  if (state == FrameState::Complete) {
    const std::size_t n = ClassicFrameSize(bytes);
    MU_FUZZ_CHECK(n <= bytes.size() && n <= kClassicFrameMax);
    const auto data = ClassicFrameData(bytes);
    MU_FUZZ_CHECK(data.size() == bytes[2] && data.data() + data.size() <= bytes.data() + n);
    // The checksum by its definition: inverted XOR of the little-endian words.
    std::uint16_t x = 0xFFFF;
    for (std::size_t i = 0; i < n - 2; i += 2)
      x ^= static_cast<std::uint16_t>(bytes[i] | ((i + 1 < n - 2 ? bytes[i + 1] : 0) << 8));
    const bool ok = bytes[n - 2] == (x & 0xFF) && bytes[n - 1] == (x >> 8);
    MU_FUZZ_CHECK(ClassicFrameChecksumOk(bytes) == ok);
  } else if (state == FrameState::Incomplete && bytes.size() >= 4) {
    MU_FUZZ_CHECK(bytes.size() < ClassicFrameSize(bytes));
  }
}

void ClassicRoundTrip(fuzz::Choices& in) {
  const std::uint8_t cmd = in.Byte(), al = in.Byte(), ah = in.Byte(), ll = in.Byte(),
                     lh = in.Byte();
  auto data = in.Take(250);
  data = data.first(data.size() & ~std::size_t(1));
  Bytes frame = ClassicFrame(cmd, al, ah, ll, lh, data);
  MU_FUZZ_CHECK(ClassicFrameState(frame) == FrameState::Complete);
  MU_FUZZ_CHECK(ClassicFrameSize(frame) == frame.size() && ClassicFrameChecksumOk(frame));
  const auto back = ClassicFrameData(frame);
  MU_FUZZ_CHECK(back.size() == data.size() + 4 && back[0] == al && back[3] == lh &&
                std::equal(data.begin(), data.end(), back.begin() + 4));
  // The XOR checksum misses no single flipped bit past the header's length bytes.
  const std::size_t bit = in.Word() % (8 * frame.size());
  if (bit / 8 != 2 && bit / 8 != 3) {
    frame[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    MU_FUZZ_CHECK(frame[0] != kSync || !ClassicFrameChecksumOk(frame));
  }
}

void PacketAnswer(std::span<const std::uint8_t> bytes) {
  const FrameState state = Packet54State(bytes);
  if (state == FrameState::Complete) {
    const std::size_t n = Packet54Size(bytes);
    MU_FUZZ_CHECK(n <= bytes.size() && n <= kPacket54Max && n > 5);
    const auto core = Packet54Core(bytes);
    MU_FUZZ_CHECK(core.size() == n - 5 && !core.empty());
    (void)Packet54CrcOk(bytes);
  } else if (state == FrameState::Incomplete && bytes.size() >= 3) {
    MU_FUZZ_CHECK(bytes.size() < Packet54Size(bytes));
  }
}

void PacketRoundTrip(fuzz::Choices& in) {
  const auto core = in.Take(kPacket54Max - 5);
  if (core.empty()) return;
  Bytes packet = Packet54(core);
  MU_FUZZ_CHECK(Packet54State(packet) == FrameState::Complete && Packet54CrcOk(packet));
  const auto back = Packet54Core(packet);
  MU_FUZZ_CHECK(std::equal(core.begin(), core.end(), back.begin(), back.end()));
  // CRC-16-CCITT detects every single-bit error in the core and the CRC.
  const std::size_t bit = 24 + in.Word() % (8 * (packet.size() - 3));
  packet[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  MU_FUZZ_CHECK(!Packet54CrcOk(packet));
}

bool Bcd(std::uint8_t b) { return (b >> 4) <= 9 && (b & 0xF) <= 9; }

void Versions(fuzz::Choices& in) {
  // The classic loader's bytes 10 and 11; the F5xx loader's interpreter, API
  // and peripheral-interface bytes, formatted as the drivers do.
  const std::uint8_t a = in.Byte(), b = in.Byte(), c = in.Byte();
  char text[16];
  std::snprintf(text, sizeof text, "%X.%2X", a, b);
  const std::int32_t classic = VersionTimes100(text);
  MU_FUZZ_CHECK(classic >= 0 && classic <= 9999);
  if (Bcd(a) && Bcd(b) && b >= 0x10)
    MU_FUZZ_CHECK(classic == ((a >> 4) * 10 + (a & 0xF)) * 100 + (b >> 4) * 10 + (b & 0xF));
  std::snprintf(text, sizeof text, "%X.%X%X", a, b, c);
  const std::int32_t f5xx = VersionTimes100(text);
  MU_FUZZ_CHECK(f5xx >= 0 && f5xx <= 9999);
  if (Bcd(a) && b <= 9 && c <= 9)
    MU_FUZZ_CHECK(f5xx == ((a >> 4) * 10 + (a & 0xF)) * 100 + b * 10 + c);
  // Any text: never negative, never beyond what an int holds.
  MU_FUZZ_CHECK(VersionTimes100(fuzz::AsText(in.Rest())) >= 0);
}

void VectorText(fuzz::Choices& in) {
  const std::uint8_t fill = in.Byte();
  const std::uint8_t count = in.Byte() % 17;
  std::string text;
  std::vector<std::uint16_t> words;
  for (int i = 0; i < count; ++i) {
    words.push_back(in.Word());
    char token[8];
    std::snprintf(token, sizeof token, "0x%04X", words.back());
    text += token;
  }
  if (count > 0) {
    const auto v = ParseVectorText(text + "\r\n", fill);
    for (int i = 0; i < 16; ++i)
      MU_FUZZ_CHECK(v[static_cast<std::size_t>(15 - i)] ==
                    (i < count ? words[static_cast<std::size_t>(i)] : fill | (fill << 8)));
  }
  // Whatever the meter sends: a table of 16 entries, hexadecimal values read without fault.
  (void)ParseVectorText(fuzz::AsText(in.Rest()), fill);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices in(data, size);
  switch (in.Byte() % 6) {
    case 0:
      ClassicAnswer(in.Rest());
      break;
    case 1:
      ClassicRoundTrip(in);
      break;
    case 2:
      PacketAnswer(in.Rest());
      break;
    case 3:
      PacketRoundTrip(in);
      break;
    case 4:
      Versions(in);
      break;
    case 5:
      VectorText(in);
      break;
  }
  (void)ParseHexValue(fuzz::AsText({data, size}));
  return 0;
}
