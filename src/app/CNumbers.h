// Numbers written for the meter, into files or read for a comparison use the
// "C" conventions (decimal point "."), whatever the environment's locale:
// the Qt application object sets the user's locale at start, under which
// printf's "%f" writes "961,7" and strtod reads "1.05" as 1.
#pragma once

#include <locale.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace mu {

// printf "%.<decimals>f" in the "C" locale: "961.7", "37622.500000".
inline std::string FixedC(double value, int decimals) {
  char text[400];  // the largest double in fixed notation with a few decimals fits
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return "0";
  return std::string(text, result.ptr);
}

// atof in the "C" locale: leading blanks skipped, reading stops at the first
// character that cannot continue the number; no number gives 0.
inline double ReadDoubleC(std::string_view text) {
  // strtod keeps atof's exact reading (hexadecimal, inf, overflow); the
  // thread's locale is switched around it only.
  struct CLocale {
    locale_t handle = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    ~CLocale() {
      if (handle) freelocale(handle);
    }
  };
  static const CLocale c;
  const std::string copy(text.substr(0, text.find('\0')));
  if (!c.handle) return std::strtod(copy.c_str(), nullptr);
  const locale_t previous = uselocale(c.handle);
  const double value = std::strtod(copy.c_str(), nullptr);
  uselocale(previous);
  return value;
}

}  // namespace mu
