// Motorola S-records as the Basic-Loader reads them: one record a line,
// "S", the type digit, the count of the bytes that follow (address, data,
// checksum) as two hex digits, then those bytes in hex. The checksum is the
// ones' complement of the low byte of the sum of the count, address and
// data bytes. Types: S0 header, S1/S2/S3 data with a 16/24/32-bit address,
// S5/S6 record count, S7/S8/S9 end with the start address (32/24/16 bits).
//
// Pure. Our own reader: it shares nothing with the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace metersim {

struct SRecord {
  char Type = '0';  // the type digit
  std::uint32_t Address = 0;
  std::string Data;  // bytes after the address (the header text of S0)

  bool IsData() const { return Type == '1' || Type == '2' || Type == '3'; }
  bool IsEnd() const { return Type == '7' || Type == '8' || Type == '9'; }
};

// The record in `line` (without its line end; trailing blanks are allowed),
// or nullopt with `error` saying what is wrong with it.
std::optional<SRecord> ParseSRecord(std::string_view line, std::string& error);

}  // namespace metersim
