#include "TiTxt.h"

#include <cstdio>

namespace metersim {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::optional<std::vector<ImageBlock>> ParseTiTxt(std::string_view text, std::string& error) {
  std::vector<ImageBlock> blocks;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && Blank(line.back())) line.remove_suffix(1);
    while (!line.empty() && Blank(line.front())) line.remove_prefix(1);
    const auto bad = [&](const std::string& what) {
      error = "line " + std::to_string(lineNo) + ": " + what;
      return std::nullopt;
    };
    if (line.empty()) continue;
    if (line.front() == 'q' || line.front() == 'Q') return blocks;
    if (line.front() == '@') {
      std::uint32_t address = 0;
      if (line.size() < 2 || line.size() > 9) return bad("bad address line");
      for (char c : line.substr(1)) {
        if (HexValue(c) < 0) return bad("bad address line");
        address = address * 16 + static_cast<std::uint32_t>(HexValue(c));
      }
      blocks.push_back({address, {}});
      continue;
    }
    if (blocks.empty()) return bad("data before the first address line");
    for (std::size_t i = 0; i < line.size();) {
      if (Blank(line[i])) {
        ++i;
        continue;
      }
      if (i + 1 >= line.size() || HexValue(line[i]) < 0 || HexValue(line[i + 1]) < 0 ||
          (i + 2 < line.size() && !Blank(line[i + 2])))
        return bad("expected hex byte pairs");
      blocks.back().Bytes += static_cast<char>(HexValue(line[i]) * 16 + HexValue(line[i + 1]));
      i += 2;
    }
  }
  return blocks;
}

std::string FormatTiTxt(const std::vector<ImageBlock>& blocks) {
  std::string out;
  char buf[16];
  bool open = false;
  std::uint32_t next = 0;
  std::size_t onLine = 0;
  for (const auto& b : blocks) {
    if (b.Bytes.empty()) continue;
    if (!open || b.Address != next) {
      if (open && onLine) out += '\n';
      std::snprintf(buf, sizeof buf, "@%04X\n", static_cast<unsigned>(b.Address));
      out += buf;
      open = true;
      onLine = 0;
    }
    for (char c : b.Bytes) {
      if (onLine == 16) {
        out += '\n';
        onLine = 0;
      }
      std::snprintf(buf, sizeof buf, onLine ? " %02X" : "%02X", static_cast<unsigned char>(c));
      out += buf;
      ++onLine;
    }
    next = b.Address + static_cast<std::uint32_t>(b.Bytes.size());
  }
  if (open && onLine) out += '\n';
  return out + "q\n";
}

}  // namespace metersim
