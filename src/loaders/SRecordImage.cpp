/*
 * Converts Motorola S-record text into TI-TXT text. Each line is checked for shape, count byte and
 * checksum, and the data records are gathered into sections that grow while each record starts
 * where the previous one ended. Only after an end record are the sections written out as address
 * lines and 16-byte data lines, closed by "q". Any failure clears the text and records the error
 * with its line.
 */
#include "loaders/SRecordImage.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace mu {

namespace {

constexpr std::uint32_t kHighestAddress = 0xFFFFFF;
constexpr std::size_t kBytesPerLine = 16;

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && Blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && Blank(line.back())) line.remove_suffix(1);
  return line;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of a record after "Sn"; none when a character is no hex digit
// or one is left over.
std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = HexDigit(digits[i]), low = HexDigit(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// The address bytes of each record type; 0 for the reserved type 4.
constexpr std::size_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

struct Section {
  std::uint32_t Start = 0;
  std::vector<std::uint8_t> Bytes;
};

void Append(std::string& out, const Section& s) {
  char line[16];
  // %04X pads to four digits and widens for 24-bit addresses, so 0x12345 prints as @12345.
  std::snprintf(line, sizeof line, "@%04X\n", static_cast<unsigned>(s.Start));
  out += line;
  for (std::size_t i = 0; i < s.Bytes.size(); ++i) {
    std::snprintf(line, sizeof line, "%02X", static_cast<unsigned>(s.Bytes[i]));
    out += line;
    out += (i + 1) % kBytesPerLine == 0 || i + 1 == s.Bytes.size() ? '\n' : ' ';
  }
}

}  // namespace

bool LooksLikeSRecords(std::string_view text) {
  for (char c : text) {
    if (Blank(c) || c == '\r' || c == '\n') continue;
    return c == 'S';
  }
  return false;
}

SRecordConversion SRecordsToTiTxt(std::string_view text) {
  SRecordConversion result;
  // Returns a copy of result, so each error path hands back empty text with the error, line and
  // address set.
  const auto fail = [&result](TiTxtError error, std::size_t line, std::uint32_t address = 0) {
    result.TiTxt.clear();
    result.Error = error;
    result.ErrorLine = line;
    result.ErrorAddress = address;
    return result;
  };
  std::vector<Section> sections;
  std::size_t lineNumber = 0;
  bool ended = false;
  while (!text.empty() && !ended) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view raw = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      text.remove_prefix(end + (crlf ? 2 : 1));
    }
    ++lineNumber;
    const std::string_view line = Trimmed(raw);
    if (line.empty()) continue;
    // The test line[1] > '9' excludes the hex letters that HexDigit accepts, so the type is 0 to 9
    // and kAddressBytes is indexed in range.
    if (line.size() < 4 || line[0] != 'S' || HexDigit(line[1]) < 0 || line[1] > '9')
      return fail(TiTxtError::BadToken, lineNumber);
    const int type = line[1] - '0';
    const std::size_t addressBytes = kAddressBytes[type];
    const auto bytes = HexBytes(line.substr(2));
    // The count byte must equal the number of bytes after it, which must cover the address and the
    // checksum: "S1030000FC" gives 03 00 00 FC, a count of 3 over four bytes.
    if (addressBytes == 0 || !bytes || bytes->empty() ||
        bytes->front() != bytes->size() - 1 || bytes->size() < addressBytes + 2)
      return fail(TiTxtError::BadToken, lineNumber);
    unsigned sum = 0;
    // Sums every byte but the checksum: 03 + 00 + 00 = 3, whose complement 0xFC matches the
    // example above.
    for (std::size_t i = 0; i + 1 < bytes->size(); ++i) sum += (*bytes)[i];
    if (static_cast<std::uint8_t>(~sum) != bytes->back())
      return fail(TiTxtError::BadToken, lineNumber);
    if (type >= 7) {
      ended = true;
      continue;
    }
    if (type != 1 && type != 2 && type != 3) continue;  // header, counts

    std::uint32_t address = 0;
    for (std::size_t i = 1; i <= addressBytes; ++i) address = (address << 8) | (*bytes)[i];
    const auto first = bytes->begin() + static_cast<std::ptrdiff_t>(1 + addressBytes);
    const auto last = bytes->end() - 1;
    const std::size_t count = static_cast<std::size_t>(last - first);
    if (count == 0) continue;
    // Written as a difference so the sum cannot overflow: at 0xFFFFF0, sixteen bytes end at
    // 0xFFFFFF and pass, while seventeen fail.
    if (address > kHighestAddress || count - 1 > kHighestAddress - address)
      return fail(TiTxtError::AddressOutOfRange, lineNumber, address);
    if (sections.empty() ||
        sections.back().Start + sections.back().Bytes.size() != address)
      sections.push_back({address, {}});
    sections.back().Bytes.insert(sections.back().Bytes.end(), first, last);
  }
  // Data without an S7, S8 or S9 record is refused as a whole, reported at the last line read.
  if (!ended) return fail(TiTxtError::NoEnd, lineNumber);
  for (const Section& s : sections) Append(result.TiTxt, s);
  result.TiTxt += "q\n";
  return result;
}

}  // namespace mu
