// The Basic-Loader's text as the run holds it: reads of up to 150 bytes (the
// first bytes choose the cuts), each followed by a scan for the loader's
// texts. Oracles: the held text never outgrows its buffer and holds no 0x00;
// every code is one of the run's; a scan takes out exactly the found texts;
// and 0x00 bytes change nothing (a stray one must not cut a text).
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "loaders/BasicLoader.h"

namespace {

using namespace mu;

std::vector<std::int32_t> FeedAtOnce(std::string_view bytes, std::string& held) {
  BasicLoaderText text;
  text.Append(bytes);
  std::vector<std::int32_t> codes;
  for (auto found = text.Scan(); !found.empty(); found = text.Scan())
    codes.insert(codes.end(), found.begin(), found.end());
  held = std::string(text.Held());
  return codes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices in(data, size);
  std::vector<std::size_t> cuts;
  for (std::uint8_t n = in.Byte() % 8; n > 0; --n)
    cuts.push_back(1 + in.Byte() % BasicLoaderText::kReadChunk);
  const std::string_view bytes = fuzz::AsText(in.Rest());

  BasicLoaderText text;
  std::size_t at = 0;
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    const std::size_t n = std::min(
        cuts.empty() ? BasicLoaderText::kReadChunk : cuts[i % cuts.size()], bytes.size() - at);
    text.MakeRoom();
    text.Append(bytes.substr(at, n));
    at += n;
    const std::size_t before = text.Held().size();
    MU_FUZZ_CHECK(before < BasicLoaderText::kBufferSize);
    MU_FUZZ_CHECK(text.Held().find('\0') == std::string_view::npos);
    const auto codes = text.Scan();
    for (std::int32_t code : codes)
      MU_FUZZ_CHECK(code >= MSG_BL_GREETING && code <= MSG_BL_ERASING);
    MU_FUZZ_CHECK(text.Held().size() < before || codes.empty());
  }

  if (bytes.size() < BasicLoaderText::kBufferSize - 1) {
    std::string clean(bytes), heldWith, heldWithout;
    std::erase(clean, '\0');
    const auto with = FeedAtOnce(bytes, heldWith);
    MU_FUZZ_CHECK(with == FeedAtOnce(clean, heldWithout));
    MU_FUZZ_CHECK(heldWith == heldWithout);
  }
  return 0;
}
