#include "core/Stringunit.h"

#include <algorithm>
#include <array>

namespace mu {

namespace {

// Windows-1252 characters of the bytes 0x80..0x9F; 0 where the code page has none.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       //
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char16_t WidenByte(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) {
    char16_t c = kCp1252High[b - 0x80];
    return c ? c : char16_t(b);  // undefined bytes keep their value
  }
  return char16_t(b);
}

char NarrowChar(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (std::size_t i = 0; i < kCp1252High.size(); ++i)
    if (kCp1252High[i] == c) return static_cast<char>(0x80 + i);
  if (c >= 0x80 && c <= 0x9F) return static_cast<char>(c);
  return '?';
}

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

}  // namespace

std::string& InsertText(std::string_view text, std::string& buffer, int pos, std::size_t capacity) {
  std::size_t at = pos < 1 ? 0 : std::min<std::size_t>(std::size_t(pos - 1), buffer.size());
  buffer.insert(at, text);
  if (capacity != kUnbounded) {
    std::size_t max = capacity == 0 ? 0 : capacity - 1;
    if (buffer.size() > max) buffer.resize(max);
  }
  return buffer;
}

std::string& DeleteText(std::string& buffer, int pos, int count) {
  count = std::clamp(count, 0, 255);
  if (pos < 1 || std::size_t(pos) > buffer.size()) return buffer;
  buffer.erase(std::size_t(pos - 1), std::size_t(count));
  return buffer;
}

int FindText(std::string_view text, std::string_view pattern, int start) {
  if (text.empty() || pattern.empty()) return 0;
  std::size_t from = start <= 1 ? 0 : std::size_t(start - 1);
  if (from >= text.size()) return 0;
  std::size_t at = text.find(pattern, from);
  return at == std::string_view::npos ? 0 : int(at + 1);
}

std::int32_t HexToInt(std::string_view text) {
  std::int32_t value = 0;
  for (std::size_t i = 0; i < text.size() && i < 4; ++i) {
    char c = ToUpperAscii(text[i]);
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    value = value * 16 + digit;
  }
  return value;
}

std::u16string WidenText(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out.push_back(WidenByte(static_cast<unsigned char>(c)));
  return out;
}

std::string NarrowText(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(NarrowChar(c));
  return out;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char b : text) {
    char32_t c = WidenByte(static_cast<unsigned char>(b));
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c;
    int len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      len = 4;
    } else {
      out.push_back('?');
      ++i;
      continue;
    }
    // Cut off by the end: one '?' per byte, as for a bad sequence inside the text.
    if (i + len > text.size()) {
      out.push_back('?');
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      unsigned char cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (cb & 0x3F);
    }
    if (!ok) {
      out.push_back('?');
      ++i;
      continue;
    }
    out.push_back(c > 0xFFFF ? '?' : NarrowChar(c));
    i += len;
  }
  return out;
}

std::uint8_t Crc8Update(std::uint8_t& crc, std::uint8_t data, int bits) {
  bits = std::clamp(bits, 1, 255);
  crc ^= data;
  for (int i = 0; i < bits; ++i)
    crc = (crc & 0x80) ? std::uint8_t((crc << 1) ^ 0x1D) : std::uint8_t(crc << 1);
  return crc;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return true;
  if (pattern.size() > text.size()) return false;
  for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, pattern.size()), pattern)) return true;
  return false;
}

}  // namespace mu
