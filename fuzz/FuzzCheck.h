// What every fuzz target shares: reading the fuzzer's bytes as choices, and
// the oracle's check, which stops the run with a message so that libFuzzer
// keeps the input as a finding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace mu::fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\n*** oracle failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

#define MU_FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::mu::fuzz::Fail(#condition, __FILE__, __LINE__))

// The fuzzer's bytes read front to back as choices; an exhausted input
// answers 0 (the plain case) from then on.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}
  std::uint8_t Byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  bool Empty() const { return at_ >= bytes_.size(); }
  // Up to `n` bytes (fewer at the end).
  std::span<const std::uint8_t> Take(std::size_t n) {
    const std::size_t k = std::min(n, bytes_.size() - at_);
    const auto out = bytes_.subspan(at_, k);
    at_ += k;
    return out;
  }
  std::span<const std::uint8_t> Rest() { return Take(bytes_.size() - at_); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

inline std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace mu::fuzz
