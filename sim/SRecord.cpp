#include "SRecord.h"

namespace metersim {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Address bytes by type digit; 0 for a type that does not exist (S4).
constexpr unsigned kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

}  // namespace

std::optional<SRecord> ParseSRecord(std::string_view line, std::string& error) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9' ||
      kAddressBytes[line[1] - '0'] == 0) {
    error = "not an S-record";
    return std::nullopt;
  }
  std::string bytes;  // count, address, data, checksum
  for (std::size_t i = 2; i < line.size(); i += 2) {
    const int hi = HexValue(line[i]);
    const int lo = i + 1 < line.size() ? HexValue(line[i + 1]) : -1;
    if (hi < 0 || lo < 0) {
      error = "no hex pair at column " + std::to_string(i + 1);
      return std::nullopt;
    }
    bytes += static_cast<char>(hi << 4 | lo);
  }
  const unsigned count = static_cast<unsigned char>(bytes[0]);
  if (count != bytes.size() - 1) {
    error = "count " + std::to_string(count) + " but " + std::to_string(bytes.size() - 1) +
            " bytes follow";
    return std::nullopt;
  }
  SRecord r;
  r.Type = line[1];
  const unsigned addressBytes = kAddressBytes[r.Type - '0'];
  if (count < addressBytes + 1) {
    error = "too short for its address";
    return std::nullopt;
  }
  unsigned sum = 0;
  for (char b : bytes) sum += static_cast<unsigned char>(b);
  if ((sum & 0xFF) != 0xFF) {
    error = "checksum wrong";
    return std::nullopt;
  }
  for (unsigned i = 0; i < addressBytes; ++i)
    r.Address = r.Address << 8 | static_cast<unsigned char>(bytes[1 + i]);
  r.Data = bytes.substr(1 + addressBytes, count - addressBytes - 1);
  return r;
}

}  // namespace metersim
