// The TI-TXT reader, all three ways the drivers use it: the classic image,
// the classic loader's RAM patch (no reset vector, 20 blocks) and the F5xx
// image. Oracle: a reference reading of the text written for this target
// alone (a map address -> byte, the first syntax error) and the blocks
// programmed into erased flash: an accepted text gives exactly its own bytes,
// fillers only in the other half of a word the text writes, nothing written
// twice, even addresses and lengths, the classic order low / high /
// separator / top segment; a refusal for a syntax error names the line the
// reference finds it on.
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "loaders/TiTxt.h"

namespace {

using namespace mu;

struct Reference {
  std::map<std::uint32_t, std::uint8_t> bytes;
  bool ended = false;
  bool overlap = false;  // an address written twice
  std::uint64_t highest = 0;
  std::optional<std::pair<TiTxtError, std::size_t>> syntax;  // first syntax error, its line
};

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Reference Read(std::string_view text) {
  Reference r;
  std::optional<std::uint64_t> at;
  std::size_t number = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    i = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    ++number;
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line[0] == 'q') {
      r.ended = true;
      return r;
    }
    if (line[0] == '@') {
      std::uint64_t a = 0;
      bool ok = line.size() >= 5 && line.size() <= 7;
      for (char c : line.substr(1))
        ok = ok && Hex(c) >= 0, a = a * 16 + std::uint64_t(std::max(Hex(c), 0));
      if (!ok) {
        r.syntax = {TiTxtError::BadAddress, number};
        return r;
      }
      at = a;
      continue;
    }
    std::size_t t = 0;
    while (t < line.size()) {
      std::size_t te = t;
      while (te < line.size() && !blank(line[te])) ++te;
      if (te - t != 2 || Hex(line[t]) < 0 || Hex(line[t + 1]) < 0) {
        r.syntax = {TiTxtError::BadToken, number};
        return r;
      }
      if (!at) {
        r.syntax = {TiTxtError::DataBeforeAddress, number};
        return r;
      }
      const std::uint64_t a = (*at)++;
      r.highest = std::max(r.highest, a);
      if (a <= 0xFFFFFFFF) {
        const auto [it, fresh] =
            r.bytes.emplace(static_cast<std::uint32_t>(a),
                            static_cast<std::uint8_t>(Hex(line[t]) * 16 + Hex(line[t + 1])));
        if (!fresh) r.overlap = true;
      }
      t = te;
      while (t < line.size() && blank(line[t])) ++t;
    }
  }
  return r;
}

bool IsSyntax(TiTxtError e) {
  return e == TiTxtError::BadToken || e == TiTxtError::BadAddress ||
         e == TiTxtError::DataBeforeAddress || e == TiTxtError::NoEnd;
}

// The blocks as the driver writes them, into erased flash.
template <class Block>
void CheckImage(const Reference& ref, std::span<const Block> blocks, const TiTxtResult& r,
                bool classic, bool requireVector) {
  MU_FUZZ_CHECK(ref.ended && !ref.syntax && !ref.overlap);
  if (requireVector) MU_FUZZ_CHECK(ref.bytes.count(0xFFFE) && ref.bytes.count(0xFFFF));
  std::map<std::uint32_t, std::uint8_t> flash;
  bool seenHigh = false, seenSeparator = false, seenTop = false;
  for (int i = 0; i <= r.LastBlock; ++i) {
    const Block& b = blocks[static_cast<std::size_t>(i)];
    if (classic && b.Length == 0) {
      MU_FUZZ_CHECK(r.FirstHighBlock >= 0 && !seenSeparator && i > r.FirstHighBlock);
      seenSeparator = true;
      continue;
    }
    const int n = b.DataLength();
    MU_FUZZ_CHECK(n > 0 && n % 2 == 0 && static_cast<std::size_t>(n) <= kBlockDataMax);
    MU_FUZZ_CHECK(b.Address % 2 == 0);
    const bool high = classic && r.FirstHighBlock >= 0 && i >= r.FirstHighBlock && !seenSeparator;
    const std::uint32_t base = (high ? 0x10000u : 0u) + b.Address;
    const bool top = !high && base < 0x10000 && base + std::uint32_t(n) > kTopSegment;
    if (classic) {
      // low blocks, then high ones, then the separator, then the top segment
      MU_FUZZ_CHECK(!seenSeparator || top);
      if (high) seenHigh = true;
      if (!high && !top) MU_FUZZ_CHECK(!seenHigh);
      MU_FUZZ_CHECK(base + std::uint32_t(n) <= (high ? 0x20000u : 0x10000u));
    }
    // The top segment is erased and written last.
    if (top)
      seenTop = true;
    else
      MU_FUZZ_CHECK(!seenTop);
    for (int k = 0; k < n; ++k) {
      const auto [it, fresh] =
          flash.emplace(base + std::uint32_t(k), b.Data[static_cast<std::size_t>(k)]);
      MU_FUZZ_CHECK(fresh);  // no cell is written twice
    }
  }
  if (classic) MU_FUZZ_CHECK(seenSeparator == (r.FirstHighBlock >= 0));
  for (const auto& [address, value] : ref.bytes) {
    const auto it = flash.find(address);
    MU_FUZZ_CHECK(it != flash.end() && it->second == value);
  }
  for (const auto& [address, value] : flash) {
    if (ref.bytes.count(address)) continue;
    // A filler: the erased value, in the other half of a word the text writes.
    MU_FUZZ_CHECK(value == 0xFF && ref.bytes.count(address ^ 1u));
  }
}

template <class Block, class Parse>
void Run(std::string_view text, const Reference& ref, std::size_t capacity, bool classic,
         bool requireVector, Parse parse) {
  std::vector<Block> blocks(capacity);
  const TiTxtResult r =
      parse(text, std::span<Block>(blocks), TiTxtOptions{.RequireResetVector = requireVector});
  if (r.Ok()) {
    CheckImage<Block>(ref, blocks, r, classic, requireVector);
    return;
  }
  MU_FUZZ_CHECK(!to_string(r.Error).empty());
  if (r.Error == TiTxtError::NoEnd)
    MU_FUZZ_CHECK(!ref.ended && !ref.syntax);
  else if (IsSyntax(r.Error))
    MU_FUZZ_CHECK(ref.syntax && ref.syntax->first == r.Error && ref.syntax->second == r.ErrorLine);
  if (!ref.syntax && ref.ended) MU_FUZZ_CHECK(!IsSyntax(r.Error));
  if (r.Error == TiTxtError::Overlap) MU_FUZZ_CHECK(ref.overlap || ref.syntax);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Reference ref = Read(text);
  Run<BslBlock>(text, ref, MAX_IMAGE_BLOCKS, true, true,
                [](auto t, auto b, auto o) { return ParseTiTxt(t, b, o); });
  if (size <= kPatchFileLimit)
    Run<BslBlock>(text, ref, PATCH_BLOCKS, true, false,
                  [](auto t, auto b, auto o) { return ParseTiTxt(t, b, o); });
  Run<Bsl54Block>(text, ref, MAX_IMAGE_BLOCKS, false, true,
                  [](auto t, auto b, auto o) { return ParseTiTxt54(t, b, o); });
  return 0;
}
