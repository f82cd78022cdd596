// Which interrupt-vector tables an MSP430 boot loader is offered as its
// password, in what order, and what a refusal means.
//
// The loader compares the password with the 32 bytes at 0xFFE0-0xFFFF of the
// chip. Classic loaders before 2.00 refuse a wrong one and stay as they are;
// classic loaders from 2.00 on (unless the chip disables it) and every F5xx
// loader mass-erase the flash first, after which the erased table is right.
// So a loader that may erase is offered the best guess only; when it is
// refused, the erased table follows: accepted, it proves the erase (the run
// goes on over the erased chip and says so); refused too, the loader erases
// nothing and the other guesses may follow at no cost.
//
// Pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace mu {

// The bytes at 0xFFE0-0xFFFF, lowest address first (each vector low byte first).
using VectorTable = std::array<std::uint8_t, 32>;

VectorTable ErasedTable(std::uint8_t fill);
// The word of the vector at 0xFFE0 + 2 * index.
std::uint16_t VectorWord(const VectorTable& table, std::size_t index);
// The table as 16 words, lowest vector first (the device record and the F5xx
// password packet hold it so), and back.
std::array<std::int32_t, 16> VectorWords(const VectorTable& table);
VectorTable VectorBytes(const std::array<std::int32_t, 16>& words);

// The meter's answer to the vector query: six-character hexadecimal tokens
// ("0x" allowed, each read up to its first character that is no digit), the
// first for the reset vector at 0xFFFE, the next for the vector below it, at
// most 16. The vectors without a token read as erased cells; `Count` says how
// many the answer named (an answer shorter than a token names one).
struct ReportedVectors {
  VectorTable Table{};
  std::size_t Count = 0;
};
ReportedVectors ParseReportedVectors(std::string_view text, std::uint8_t fill);

// The vector table a TI-TXT image writes (over erased cells); none when the
// text is no readable image.
std::optional<VectorTable> ImageTextVectorTable(std::string_view text, std::uint8_t fill);

// Where a guess comes from, for the log.
enum class TableSource {
  Written,       // this program wrote (or erased) the vector segment last: certain
  Reported,      // the meter's firmware named its vectors
  VersionImage,  // the folder's image of the version the meter reports
  Default,       // the installation's reset vector over erased cells
  Erased,        // the loader erased the chip (or an update stopped after its erase)
  NewImage,      // the image this update writes (an update stopped after its write)
};
std::string_view SourceName(TableSource source);

struct PasswordCandidate {
  VectorTable Table{};
  TableSource Source = TableSource::Default;
};

struct PasswordClues {
  std::optional<VectorTable> Written;
  std::optional<ReportedVectors> Reported;
  std::optional<VectorTable> VersionImage;
  std::optional<VectorTable> Default;
  // The meter already waits in its loader: an update may have stopped after
  // its erase or its write, so the erased table and the new image's follow.
  bool InLoader = false;
  std::optional<VectorTable> NewImage;
  std::uint8_t Fill = 0xFF;
};

// The guesses, best first, without repeats: the written table; the reported
// one and the version image's (the image first when the meter named fewer
// than all vectors and the image agrees with every one it named); the
// default; in the loader the erased table and the new image's.
std::vector<PasswordCandidate> PlanPasswords(const PasswordClues& clues);

// Yes: a refusal erases unless the chip says otherwise (classic 2.00 on);
// Always: every refusal erases (F5xx).
enum class RefusalErases { No, Yes, Always, Unknown };

// The offers of one loader session.
class PasswordAttempts {
 public:
  PasswordAttempts() = default;
  PasswordAttempts(std::vector<PasswordCandidate> plan, RefusalErases erases, std::uint8_t fill);

  // The table to offer now.
  const PasswordCandidate& Current() const { return current_; }
  // The loader refused Current(); true when another table is to be offered
  // (Current() then names it), false when every sensible guess is spent.
  bool Refused();
  // The loader accepted Current() right after a refusal, with the erased
  // table: the refusal erased the flash.
  bool ErasedByRefusal() const { return probing_; }
  // How many tables were refused so far.
  int Refusals() const { return refusals_; }
  // Every guess is spent and the refusals have erased the flash.
  bool RefusalsErased() const { return erases_ == RefusalErases::Always && refusals_ > 0; }
  // The loader's version became known (it is read after the password on
  // some loaders, before it on others).
  void SetErases(RefusalErases erases) { erases_ = erases; }

 private:
  std::vector<PasswordCandidate> plan_;
  std::size_t next_ = 0;  // the plan's entry after Current()
  PasswordCandidate current_;
  RefusalErases erases_ = RefusalErases::Unknown;
  VectorTable erased_{};
  bool probing_ = false;  // Current() is the erased table offered after a refusal
  int refusals_ = 0;
  std::vector<VectorTable> refused_;
};

}  // namespace mu
