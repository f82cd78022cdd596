// TI-TXT, the text image format of MSP430 tools: "@ADDR" lines (hex), lines
// of hex byte pairs, "q" at the end. metersim reads it for a profile's
// initial flash and writes it for --flash-out.
//
// Pure. Our own reader: it shares nothing with the program's image reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace metersim {

struct ImageBlock {
  std::uint32_t Address = 0;
  std::string Bytes;
  bool operator==(const ImageBlock&) const = default;
};

// The sections of `text` in file order, or nullopt with `error` set (line
// number and what is wrong). Accepts CR LF and LF line ends, upper- and
// lower-case digits, blanks between pairs; stops at "q".
std::optional<std::vector<ImageBlock>> ParseTiTxt(std::string_view text, std::string& error);

// Blocks (sorted by address, not overlapping) as TI-TXT: a new "@" line
// wherever the data is not contiguous, 16 bytes to a line, "q" at the end,
// LF line ends.
std::string FormatTiTxt(const std::vector<ImageBlock>& blocks);

}  // namespace metersim
