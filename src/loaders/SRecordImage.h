// Motorola S-record firmware files (the Basic-Loader's format) as TI-TXT
// text, so that a boot-loader driver writes such a file with the same block
// rules as its own images (one reader of blocks, not two).
//
// Pure. The whole text is checked first; nothing is returned from a damaged
// or cut file. Rules:
// - lines end in CR LF, LF or CR; empty lines and blanks around a line are
//   allowed;
// - a record is "S", its type digit, the byte count, the address, the data
//   and the checksum, all as pairs of hexadecimal digits (either case); the
//   count covers address, data and checksum; the checksum is the ones'
//   complement of the low byte of the sum of count, address and data bytes;
// - S0 (header) and S5/S6 (record counts) carry no memory and are skipped;
//   S1/S2/S3 hold data at a 16/24/32-bit address; S7/S8/S9 end the file,
//   what follows is ignored; a file without one is cut short;
// - data above 0xFFFFFF (what TI-TXT can address) is refused.
// Consecutive records that continue each other make one section.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "loaders/TiTxt.h"

namespace mu {

// The first non-blank character of the text is 'S' (a TI-TXT file starts
// with '@').
bool LooksLikeSRecords(std::string_view text);

struct SRecordConversion {
  std::string TiTxt;                    // when Error is None
  TiTxtError Error = TiTxtError::None;  // BadToken, NoEnd or AddressOutOfRange
  std::size_t ErrorLine = 0;            // 1-based
  std::uint32_t ErrorAddress = 0;

  bool Ok() const { return Error == TiTxtError::None; }
};

SRecordConversion SRecordsToTiTxt(std::string_view text);

}  // namespace mu
