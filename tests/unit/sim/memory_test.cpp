// The meter's memory: flash that only clears bits and erases by segment,
// RAM, read-only memory; TI-TXT in and out.
#include "Memory.h"

#include <gtest/gtest.h>

#include "Bytes.h"
#include "ChipMemory.h"
#include "Profile.h"
#include "TiTxt.h"

namespace metersim {
namespace {

// Each test and each loop case builds its own Memory from the classic map, so nothing written in
// one check is still there in the next.
Memory Classic() { return Memory(DefaultMemoryMap(BslFamily::Classic)); }

TEST(Memory, flashWrites_onlyClearBits_andReadBackWrongOverOldData) {
  Memory m = Classic();
  // Write returns true only when reading the bytes back gives what was written. Fresh flash takes
  // any pattern here.
  EXPECT_TRUE(m.Write(0xC000, "\x0F\xF0"));
  EXPECT_EQ(m.Read(0xC000, 2), "\x0F\xF0");
  EXPECT_FALSE(m.Write(0xC000, "\xF0\xF0"));  // 0F & F0 = 00
  // The second byte still reads F0 because F0 & F0 = F0. Only the first byte came out wrong, which
  // is what made the write return false.
  EXPECT_EQ(HexList(m.Read(0xC000, 2)), "[00 F0]");
  EXPECT_TRUE(m.Write(0xC000, std::string(2, '\0')));  // clearing more bits still reads back right
}

TEST(Memory, eraseSegment_erasesTheAlignedSegment_clippedToItsRange) {
  struct Case {
    // At is any address inside the segment; First and Last are the bounds it must erase to. For
    // 0x1100, aligning down to 512 gives 0x1000, and that is clipped to where main flash begins.
    std::uint32_t At, First, Last;
  } cases[] = {
      {0xFFFF, 0xFE00, 0xFFFF},  // the top segment with the vectors
      {0xC123, 0xC000, 0xC1FF},
      {0x1100, 0x1100, 0x11FF},  // main flash starts inside a 512-byte segment
      {0x1080, 0x1080, 0x10FF},  // information memory, 128-byte segments
      {0x1000, 0x1000, 0x107F},
  };
  for (const auto& c : cases) {
    Memory m = Classic();
    // Zeros run from First-1 through Last+1: Last-First+1 bytes plus one on each side. For 0xC123
    // that is 0xBFFF..0xC200, 0x202 bytes. The result is ignored because an edge byte may not be
    // writable.
    m.Write(c.First - 1, std::string(c.Last - c.First + 3, '\0'));
    ASSERT_TRUE(m.EraseSegment(c.At));
    EXPECT_TRUE(m.IsErased(c.First, c.Last - c.First + 1)) << std::hex << c.At;
    // A neighbour is only checked when it is flash. There, reading zero shows the erase stopped at
    // the segment edge. For 0x1100, the byte 0x10FF must keep its zero.
    if (m.IsFlash(c.First - 1)) {
      EXPECT_EQ(m.Read(c.First - 1), 0) << std::hex << c.At;
    }
    if (m.IsFlash(c.Last + 1)) {
      EXPECT_EQ(m.Read(c.Last + 1), 0) << std::hex << c.At;
    }
  }
  Memory m = Classic();
  EXPECT_FALSE(m.EraseSegment(0x0300));  // RAM
}

TEST(Memory, ramTakesAnyValue_romAndVacantIgnoreWrites) {
  Memory m = Classic();
  EXPECT_TRUE(m.Write(0x0220, "\x12\x34"));
  // RAM accepts a value that sets bits again, which flash refused in the first test. The length is
  // given because the value holds a NUL.
  EXPECT_TRUE(m.Write(0x0220, std::string("\xFF\x00", 2)));
  EXPECT_EQ(HexList(m.Read(0x0220, 2)), "[FF 00]");
  EXPECT_TRUE(m.Programmed(0x0220));
  EXPECT_FALSE(m.Write(0x0FF0, std::string(1, '\0')));  // the loader's ROM
  EXPECT_FALSE(m.Write(0x0A00, std::string(1, '\0')));  // nothing there
  EXPECT_EQ(m.RegionOf(0x0FF0), Region::Rom);
  EXPECT_EQ(m.RegionOf(0x0A00), Region::Vacant);
}

TEST(Memory, programmedFlash_listsWrittenRunsOnly_andAnEraseForgetsThem) {
  Memory m = Classic();
  m.Write(0xC000, "\x01\xFF");  // a programmed FF still counts
  m.Write(0xC010, "\x02");
  m.Write(0x0300, "\x03");  // RAM is not flash
  // Each write comes back as its own run, in address order. 0xC002..0xC00F was never written, so
  // 0xC010 starts a second block, and the RAM byte is left out.
  EXPECT_EQ(m.ProgrammedFlash(), (std::vector<ImageBlock>{{0xC000, "\x01\xFF"}, {0xC010, "\x02"}}));
  m.EraseSegment(0xC000);
  // Both runs lie in the segment 0xC000..0xC1FF, so one erase leaves nothing listed.
  EXPECT_TRUE(m.ProgrammedFlash().empty());
}

TEST(ChipMemory, startsWithImageResetVectorAndTheLoadersIdentity) {
  Chip chip = DefaultChip(BslFamily::Classic);
  chip.FlashImage = {{0xFF00, "1.10"}, {0xC000, "\x31\x40"}};
  chip.ResetVector = 0xC000;
  chip.VersionAt = 0xFF00;
  const Memory m = BuildMemory(chip);
  // Word at 0xFFFE reads the reset vector BuildMemory took from chip.ResetVector, even though the
  // image has nothing at that address.
  EXPECT_EQ(m.Word(0xFFFE), 0xC000);
  EXPECT_EQ(HexList(m.Read(kClassicIdentityAt, 16)),
            "[F1 49 00 00 00 00 00 00 00 00 01 61 00 00 00 00]");
  // VersionInFlash reads the text at chip.VersionAt, where the image put its version block.
  EXPECT_EQ(VersionInFlash(m, chip), "1.10");

  Chip f5 = DefaultChip(BslFamily::F5xx);
  EXPECT_EQ(BuildMemory(f5).Word(kF5xxDeviceIdAt), 0x5438);
  // The F5xx default chip has no version location set, so there is no text to read.
  EXPECT_EQ(VersionInFlash(BuildMemory(f5), f5), std::nullopt);
}

TEST(TiTxt, parse_readsSectionsWithLfOrCrLf_upToQ) {
  for (std::string eol : {"\n", "\r\n"}) {
    // The trailing space after "b0 12" and the lowercase hex must both be accepted. Lines after
    // one @ address join into a single block. Nothing after q is read, so the @2000 section never
    // appears.
    const std::string text = "@C000" + eol + "31 40 00 31" + eol + "b0 12 " + eol + "@10000" + eol +
                             "AA" + eol + "q" + eol + "@2000" + eol + "11" + eol;
    std::string error;
    auto blocks = ParseTiTxt(text, error);
    ASSERT_TRUE(blocks) << error;
    EXPECT_EQ(*blocks,
              (std::vector<ImageBlock>{{0xC000, std::string("\x31\x40\x00\x31\xB0\x12", 6)},
                                       {0x10000, "\xAA"}}));
  }
}

TEST(TiTxt, parse_namesTheBadLine) {
  // The cases are: data before any address, a byte split by a space, a non-hex digit, a bad
  // address, and an odd count of digits. Each must be reported with its line.
  for (const char* text :
       {"31 40\n", "@C000\n3 140\n", "@C000\n31 4G\n", "@XYZ\n", "@C000\n314\n"}) {
    std::string error;
    EXPECT_FALSE(ParseTiTxt(text, error)) << text;
    EXPECT_EQ(error.rfind("line ", 0), 0u) << text;
  }
}

TEST(TiTxt, format_writes16BytesALine_andANewAddressAtEachGap) {
  std::string seventeen(17, '\x11');
  // 0xC011 follows right after the 17 bytes, so 0x22 continues the second line without a new
  // address. Only the jump to 0x10000 writes a new @ line.
  EXPECT_EQ(FormatTiTxt({{0xC000, seventeen}, {0xC011, "\x22"}, {0x10000, "\x33"}}),
            "@C000\n"
            "11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11\n"
            "11 22\n"
            "@10000\n"
            "33\n"
            "q\n");
  std::string error;
  // Formatting and parsing again must give back the same block, 16-byte line break included.
  auto again = ParseTiTxt(FormatTiTxt({{0xC000, seventeen}}), error);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (std::vector<ImageBlock>{{0xC000, seventeen}}));
}

}  // namespace
}  // namespace metersim
