// The program's own texts in its two languages, and the one way a value goes
// into a text's "%s".
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace mu {

// German, English: index with the language (0 German, 1 English).
using TextPair = std::array<std::string_view, 2>;

// The text with its first "%s" replaced by `value` (unchanged when it has none).
inline std::string WithValue(std::string_view text, std::string_view value) {
  std::string out(text);
  if (const auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace mu
