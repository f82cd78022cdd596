// The S-record reader. Oracle: an accepted file becomes TI-TXT that the
// TI-TXT reader finds no syntax fault in, holding exactly the data bytes of
// the file's S1/S2/S3 records (counted and summed); a refusal returns no text
// and names a line of the input (a cut file its last, if any).
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "loaders/SRecordImage.h"
#include "loaders/TiTxt.h"

namespace {

using namespace mu;

// Count and sum of the data bytes of a TI-TXT text's data lines.
std::pair<std::size_t, std::uint64_t> DataOf(std::string_view text) {
  std::size_t count = 0;
  std::uint64_t sum = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line[0] == '@' || line[0] == 'q') continue;
    for (std::size_t i = 0; i + 1 < line.size(); i += 3) {
      const auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
      sum += static_cast<std::uint64_t>(hex(line[i]) * 16 + hex(line[i + 1]));
      ++count;
    }
  }
  return {count, sum};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SRecordConversion c = SRecordsToTiTxt(text);
  if (!c.Ok()) {
    MU_FUZZ_CHECK(c.TiTxt.empty());
    // A cut file names its last line (none when it has no line at all).
    MU_FUZZ_CHECK(c.ErrorLine >= 1 || c.Error == TiTxtError::NoEnd);
    MU_FUZZ_CHECK(c.ErrorLine <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') +
                                                          std::count(text.begin(), text.end(), '\r')) + 1);
    return 0;
  }
  std::vector<Bsl54Block> blocks(MAX_IMAGE_BLOCKS);
  const TiTxtResult r = ParseTiTxt54(c.TiTxt, blocks, {.RequireResetVector = false});
  for (TiTxtError syntax : {TiTxtError::BadToken, TiTxtError::BadAddress,
                            TiTxtError::DataBeforeAddress, TiTxtError::NoEnd})
    MU_FUZZ_CHECK(r.Error != syntax);
  // What the records hold, read here on its own.
  std::size_t count = 0;
  std::uint64_t sum = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.size() < 4) continue;
    if (line[1] >= '7') break;
    if (line[1] < '1' || line[1] > '3') continue;
    const std::size_t addressDigits = static_cast<std::size_t>(2 * (line[1] - '0' + 1));
    const std::string_view digits = line.substr(4 + addressDigits, line.size() - 6 - addressDigits);
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
      const auto hex = [](char ch) {
        return ch <= '9' ? ch - '0' : (ch >= 'a' ? ch - 'a' : ch - 'A') + 10;
      };
      sum += static_cast<std::uint64_t>(hex(digits[i]) * 16 + hex(digits[i + 1]));
      ++count;
    }
  }
  MU_FUZZ_CHECK(DataOf(c.TiTxt) == std::make_pair(count, sum));
  return 0;
}
