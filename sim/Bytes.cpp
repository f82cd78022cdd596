#include "Bytes.h"

namespace metersim {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsPrintable(char c) { return c >= 0x20 && c < 0x7F; }

void AppendHex(std::string& out, char c) {
  auto b = static_cast<unsigned char>(c);
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

}  // namespace

std::string Printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (IsPrintable(c) && c != '\\' && !(i == 0 && c == '[')) {
      out += c;
    } else {
      out += "\\x";
      AppendHex(out, c);
    }
  }
  return out;
}

std::string HexList(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    AppendHex(out, bytes[i]);
  }
  return out + "]";
}

std::string Readable(std::string_view bytes) {
  for (char c : bytes)
    if (!IsPrintable(c)) return HexList(bytes);
  return Printable(bytes);
}

}  // namespace metersim
