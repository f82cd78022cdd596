// Helpers the simulator's tests share: what a session step sent, faults
// from their command-line spelling, awkward data, the boot loaders' password.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Faults.h"
#include "Session.h"

namespace metersim {

// Every byte the meter sent in `step`, its timing dropped.
inline std::string Sent(const SessionStep& step) {
  std::string out;
  for (const auto& t : step.Sends) out += t.Bytes;
  return out;
}

// The faults as `--fault` takes them; one that does not parse fails the
// test instead of running it without that fault.
inline std::vector<FaultSpec> Faults(std::initializer_list<const char*> specs) {
  std::vector<FaultSpec> out;
  for (const char* s : specs) {
    std::string error;
    auto f = ParseFault(s, error);
    EXPECT_TRUE(f) << s << ": " << error;
    if (f) out.push_back(*f);
  }
  return out;
}

// `size` bytes that hold every byte value, with `texts` (the delimiters and
// commands a reader could take the data for) woven in at every third byte.
inline std::string Awkward(std::size_t size, std::string_view texts) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i)
    out += i % 3 ? static_cast<char>(i * 7) : texts[i % texts.size()];
  return out;
}

// The password of a chip whose vector table (FFE0..FFFF) is erased but for
// the reset vector: both boot loaders take those 32 bytes.
inline std::string Password(std::uint16_t reset) {
  return std::string(30, '\xFF') + static_cast<char>(reset & 0xFF) + static_cast<char>(reset >> 8);
}

}  // namespace metersim
