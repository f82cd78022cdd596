// TI-TXT firmware images (MSP430): "@ADDR" lines, lines of hexadecimal byte
// pairs, a closing "q". The reader turns the text into the ordered list of
// blocks that the boot-loader drivers write one command each and read back
// one command each.
//
// Pure: the caller reads the file (and checks its size against the limits
// below); the reader fills a block list it is given and keeps only a record
// of the address ranges it has read, to find overlapping sections.
//
// The whole text is checked before a block is used: a damaged or cut file is
// refused, never written in part. Rules (both variants):
// - lines end in CR LF, LF or CR; blanks are spaces and tabs; empty lines and
//   blanks around the content of a line are allowed;
// - an address line is "@" and 4 to 6 hexadecimal digits (either case);
// - a data line holds blank-separated tokens of exactly two hexadecimal
//   digits, each one byte; data needs an address line before it;
// - the input ends at a line starting with "q"; what follows is ignored, and
//   a text without it is cut short;
// - no address may be written twice, and the image must write the reset
//   vector 0xFFFE..0xFFFF (not for the loader's RAM patch: TiTxtOptions);
// - the loaders write words: a block starts at an even address. A section
//   that starts at an odd address gets the erased value 0xFF in front, or,
//   when it directly continues the data of the section before it in the text,
//   goes on in that section's block; a section whose filler would land on
//   data of another section is refused (OddAddress);
// - a block closes at each address line (an odd length is padded with 0xFF,
//   an empty block is dropped), after 15 data lines and when it holds 240
//   bytes; a block closed by the line rule keeps an even length by handing its
//   last byte to the next block (its address stays even);
// - blocks that reach into the top flash segment 0xFE00..0xFFFF (the
//   interrupt vectors, and with them the loader's password) are moved last so
//   that the segment is erased and written at the end of a run.
// Classic variant only: 16-bit addresses, memory from 0x10000 on through the
// loader's memory offset: such blocks store their address minus 0x10000 and
// come after all lower ones; a section that runs across 0xFFFF is split at
// 0x10000; the list then reads: low blocks, high blocks, one all-zero
// separator record, the top-segment blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace mu {

inline constexpr int MAX_IMAGE_BLOCKS = 1280;
inline constexpr int PATCH_BLOCKS = 20;
inline constexpr std::size_t kBlockDataRoom = 246;
inline constexpr std::size_t kBlockDataMax = 240;  // 15 lines of 16 bytes
inline constexpr int kLinesPerBlock = 15;

// Whole-file buffers of the drivers: a larger file is refused.
inline constexpr std::size_t kClassicFileLimit = 400000;
inline constexpr std::size_t k54FileLimit = 1500000;
inline constexpr std::size_t kPatchFileLimit = 2000;

inline constexpr std::uint32_t kTopSegment = 0xFE00;  // 0xFE00..0xFFFF

// One write-data-block command of the classic loader.
struct BslBlock {
  std::uint16_t Address = 0;  // low 16 bits (a high block: address - 0x10000)
  std::uint16_t Length = 0;   // 4 + data bytes; 0 for the separator
  std::array<std::uint8_t, kBlockDataRoom> Data{};

  int DataLength() const { return Length > 4 ? Length - 4 : 0; }
  bool IsSeparator() const { return Length == 0; }
};

// One write-data-block command of the F5xx loader.
struct Bsl54Block {
  std::uint32_t Address = 0;
  std::uint16_t Length = 0;  // 6 + data bytes
  std::array<std::uint8_t, kBlockDataRoom> Data{};

  int DataLength() const { return Length > 6 ? Length - 6 : 0; }
};

enum class TiTxtError {
  None,
  TooManyBlocks,      // the image needs more blocks than the list holds
  AddressOutOfRange,  // classic: 0x20000 and up; F5xx: above 24 bits
  LowAfterHigh,       // classic: a section below 64 KB after one above it
  NoVectorBlock,      // memory above 64 KB but no block in the top segment
  BadToken,           // data that is not a byte of two hexadecimal digits
  BadAddress,         // an address line that is not "@" and 4 to 6 hex digits
  DataBeforeAddress,  // data before the first address line
  NoEnd,              // no closing "q": the file is cut short
  Overlap,            // an address written twice (ErrorAddress: the first)
  NoResetVector,      // 0xFFFE..0xFFFF not both written
  OddAddress,         // an odd section start whose filler lands on other data
};

std::string_view to_string(TiTxtError error);

struct TiTxtResult {
  int LastBlock = -1;       // index of the last block; -1 when there is none
  int FirstHighBlock = -1;  // classic: first block above 0xFFFF, -1 when none
  TiTxtError Error = TiTxtError::None;
  std::uint32_t ErrorAddress = 0;  // the address the error was found at
  std::size_t ErrorLine = 0;       // 1-based; 0 when the error belongs to no line

  bool Ok() const { return Error == TiTxtError::None; }
};

struct TiTxtOptions {
  // Off for the classic loader's RAM patch, which holds code but no vectors.
  bool RequireResetVector = true;
};

// Classic variant. `blocks` (MAX_IMAGE_BLOCKS, or PATCH_BLOCKS for the patch)
// is cleared first; on an error its contents are undefined.
TiTxtResult ParseTiTxt(std::string_view text, std::span<BslBlock> blocks,
                       TiTxtOptions options = {});
// F5xx variant (32-bit addresses; FirstHighBlock stays -1).
TiTxtResult ParseTiTxt54(std::string_view text, std::span<Bsl54Block> blocks,
                         TiTxtOptions options = {});

}  // namespace mu
