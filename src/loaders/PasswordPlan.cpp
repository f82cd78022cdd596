/*
 * Builds the ordered list of vector tables to offer an MSP430 boot loader as its password, and
 * steps through that list as the loader refuses them. Each table is 32 bytes, low byte first per
 * vector. The word helpers convert between that layout and 16-word arrays, and the parsers turn
 * the meter's answer or a TI-TXT image into tables. PlanPasswords merges the clues into candidates
 * without repeats, and PasswordAttempts works through that plan, adding one erased-table probe
 * after the first refusal when the loader may have erased.
 */
#include "loaders/PasswordPlan.h"

#include <algorithm>

#include "loaders/BslDriver.h"
#include "loaders/ImageVectors.h"
#include "loaders/TiTxt.h"

namespace mu {

namespace {

constexpr std::size_t kVectors = 16;
constexpr std::size_t kTokenWidth = 6;

void SetVectorWord(VectorTable& table, std::size_t index, std::uint16_t word) {
  table[2 * index] = static_cast<std::uint8_t>(word & 0xFF);
  table[2 * index + 1] = static_cast<std::uint8_t>(word >> 8);
}

// The image names the same vector wherever the meter named one.
bool Agrees(const VectorTable& image, const ReportedVectors& reported) {
  for (std::size_t token = 0; token < reported.Count; ++token) {
    // Token 0 names the reset vector at index 15, so a Count of 1 compares only the word at 0xFFFE
    // and ignores the rest of the image.
    const std::size_t index = kVectors - 1 - token;
    if (VectorWord(image, index) != VectorWord(reported.Table, index)) return false;
  }
  return true;
}

}  // namespace

VectorTable ErasedTable(std::uint8_t fill) {
  VectorTable table;
  table.fill(fill);
  return table;
}

std::uint16_t VectorWord(const VectorTable& table, std::size_t index) {
  return static_cast<std::uint16_t>(table[2 * index] | (table[2 * index + 1] << 8));
}

std::array<std::int32_t, 16> VectorWords(const VectorTable& table) {
  std::array<std::int32_t, 16> words;
  for (std::size_t w = 0; w < kVectors; ++w) words[w] = VectorWord(table, w);
  return words;
}

VectorTable VectorBytes(const std::array<std::int32_t, 16>& words) {
  VectorTable table;
  for (std::size_t w = 0; w < kVectors; ++w)
    SetVectorWord(table, w, static_cast<std::uint16_t>(words[w] & 0xFFFF));
  return table;
}

ReportedVectors ParseReportedVectors(std::string_view text, std::uint8_t fill) {
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '\t'))
    text.remove_suffix(1);
  ReportedVectors reported;
  reported.Table = ErasedTable(fill);
  // One token per started six characters, at least one and at most 16: 13 characters give (13 + 5)
  // / 6 = 3 tokens, and an empty answer still gives 1.
  reported.Count = std::clamp<std::size_t>((text.size() + kTokenWidth - 1) / kTokenWidth, 1,
                                           kVectors);
  for (std::size_t token = 0; token < reported.Count; ++token) {
    // Tokens sit at fixed six-character offsets, not between separators; only the clamp to one
    // token can point past the text, which then reads as an empty piece.
    const std::string_view piece = token * kTokenWidth < text.size()
                                       ? text.substr(token * kTokenWidth, kTokenWidth)
                                       : std::string_view{};
    SetVectorWord(reported.Table, kVectors - 1 - token,
                  static_cast<std::uint16_t>(ParseHexValue(piece) & 0xFFFF));
  }
  return reported;
}

std::optional<VectorTable> ImageTextVectorTable(std::string_view text, std::uint8_t fill) {
  // The 24-bit reader takes classic images as well; only the addresses
  // below 64 KB matter here.
  std::vector<Bsl54Block> blocks(MAX_IMAGE_BLOCKS);
  const TiTxtResult r = ParseTiTxt54(text, blocks);
  // A text that fails to parse, or yields no block, gives no table at all rather than an erased
  // one.
  if (!r.Ok() || r.LastBlock < 0) return std::nullopt;
  const auto last = static_cast<std::size_t>(r.LastBlock);
  return ImageVectorBytes(
      [&](std::uint32_t address) {
        for (std::size_t i = 0; i <= last; ++i) {
          const Bsl54Block& b = blocks[i];
          if (address >= b.Address &&
              address < b.Address + static_cast<std::uint32_t>(b.DataLength()))
            return static_cast<int>(b.Data[address - b.Address]);
        }
        return -1;
      },
      fill);
}

std::string_view SourceName(TableSource source) {
  switch (source) {
    case TableSource::Written:
      return "the table written last";
    case TableSource::Reported:
      return "the table the meter reported";
    case TableSource::VersionImage:
      return "the table of the folder's image of the meter's version";
    case TableSource::Default:
      return "the default reset vector";
    case TableSource::Erased:
      return "the erased table";
    case TableSource::NewImage:
      return "the table of the new image";
  }
  return "?";
}

std::vector<PasswordCandidate> PlanPasswords(const PasswordClues& clues) {
  std::vector<PasswordCandidate> plan;
  // Compares whole table contents, so a later clue equal to an earlier one is dropped and the
  // earlier source keeps its name in the log.
  auto add = [&plan](const std::optional<VectorTable>& table, TableSource source) {
    if (!table) return;
    const bool known = std::any_of(plan.begin(), plan.end(),
                                   [&](const PasswordCandidate& c) { return c.Table == *table; });
    if (!known) plan.push_back({*table, source});
  };
  add(clues.Written, TableSource::Written);
  const std::optional<VectorTable> reported =
      clues.Reported ? std::optional<VectorTable>(clues.Reported->Table) : std::nullopt;
  // A firmware that names only some of its vectors (older ones name the
  // reset vector alone) most likely holds the whole table of the image of
  // its version when that image names the same ones.
  const bool imageFirst = clues.Reported && clues.VersionImage &&
                          clues.Reported->Count < kVectors &&
                          Agrees(*clues.VersionImage, *clues.Reported);
  if (imageFirst) add(clues.VersionImage, TableSource::VersionImage);
  add(reported, TableSource::Reported);
  // When imageFirst has added the version image already, this add finds it known and does nothing,
  // so each table appears once.
  add(clues.VersionImage, TableSource::VersionImage);
  add(clues.Default, TableSource::Default);
  if (clues.InLoader) {
    add(ErasedTable(clues.Fill), TableSource::Erased);
    add(clues.NewImage, TableSource::NewImage);
  }
  // The plan is never empty: with no clue at all, the erased table is the only guess.
  if (plan.empty()) plan.push_back({ErasedTable(clues.Fill), TableSource::Erased});
  return plan;
}

PasswordAttempts::PasswordAttempts(std::vector<PasswordCandidate> plan, RefusalErases erases,
                                   std::uint8_t fill)
    : plan_(std::move(plan)), erases_(erases), erased_(ErasedTable(fill)) {
  if (plan_.empty()) plan_.push_back({erased_, TableSource::Erased});
  current_ = plan_.front();
  next_ = 1;
}

bool PasswordAttempts::Refused() {
  ++refusals_;
  // Each refused table is kept, so a later plan entry equal to it, the erased table included, is
  // skipped rather than offered again.
  refused_.push_back(current_.Table);
  // Trace with erases_ Yes or Unknown: the first refusal turns probing on and offers the erased
  // table while next_ stays put. If that is refused too, erases_ becomes No and the loop resumes
  // at the plan entry after the first guess, with no further probes.
  if (probing_) {
    probing_ = false;
    // Erased by every refusal, the chip leaves nothing to guess.
    if (erases_ == RefusalErases::Always) return false;
    // The erased table refused right after a refusal: this loader did not
    // erase, and the other guesses cost nothing.
    erases_ = RefusalErases::No;
  } else if (erases_ != RefusalErases::No) {
    probing_ = true;
    current_ = {erased_, TableSource::Erased};
    return true;
  }
  while (next_ < plan_.size()) {
    const PasswordCandidate& candidate = plan_[next_++];
    if (std::find(refused_.begin(), refused_.end(), candidate.Table) != refused_.end()) continue;
    current_ = candidate;
    return true;
  }
  return false;
}

}  // namespace mu
