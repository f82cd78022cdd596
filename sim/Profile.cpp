/*
 * Reads profile text made of "key = value" lines into a Profile plus a list of errors, and
 * supplies the per-family defaults of the boot loaders. Parser::Run splits the text into lines and
 * hands each pair to Set, which checks the value with helpers such as Number, Unescape, HexNumber
 * and Ranges. Set also records in flags which family-dependent keys were given. After the last
 * line, FinishChip fills the memory map, chip id and version from DefaultChip wherever no key set
 * them, and checks keys that must agree. A bad line does not stop parsing, so one pass reports
 * every bad line.
 */
#include "Profile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace metersim {

namespace {

// Rates a termios line can carry; anything else is a typing error.
constexpr std::array<unsigned, 11> kRates = {300,   600,   1200,  2400,   4800,  9600,
                                             19200, 38400, 57600, 115200, 230400};

std::string_view Trim(std::string_view s) {
  // Strips spaces, tabs and carriage returns at both ends, so lines ending in CR LF parse like LF
  // ones.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<unsigned> Number(std::string_view s) {
  unsigned v = 0;
  // from_chars takes decimal digits only, with no sign. A value past the unsigned range, trailing
  // text or an empty string gives nullopt, so "-1" and "12x" fail.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Returns the digit's value, or -1 for any other character; callers test the result with < 0.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Values may hold any byte as \xHH, and a backslash as "\\".
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < s.size() && s[i + 1] == 'x' && HexDigit(s[i + 2]) >= 0 &&
               HexDigit(s[i + 3]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3]));
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// "68 00 00 68, 80": sequences separated by commas, bytes by blanks.
std::optional<std::vector<std::string>> HexSequences(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    // Example: "68 00 00 68, 80" gives two strings, of four bytes and of one byte. Each byte must
    // be exactly two hex digits, and an empty part, as from a trailing comma, fails.
    auto comma = s.find(',');
    std::string_view part = Trim(s.substr(0, comma));
    std::string bytes;
    while (!part.empty()) {
      auto blank = part.find(' ');
      std::string_view b = part.substr(0, blank);
      if (b.size() != 2 || HexDigit(b[0]) < 0 || HexDigit(b[1]) < 0) return std::nullopt;
      bytes += static_cast<char>(HexDigit(b[0]) * 16 + HexDigit(b[1]));
      // Trimming after each blank lets several spaces stand between bytes.
      part = blank == std::string_view::npos ? std::string_view() : Trim(part.substr(blank));
    }
    if (bytes.empty()) return std::nullopt;
    out.push_back(std::move(bytes));
    if (comma == std::string_view::npos) return out;
    s.remove_prefix(comma + 1);
  }
}

std::optional<std::uint32_t> HexNumber(std::string_view s, std::uint32_t max) {
  // The 0x prefix is dropped only when something follows it, so "0x" alone fails on its "x". At
  // most eight digits keep v within 32 bits until the max check.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (HexDigit(c) < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(HexDigit(c));
  }
  if (v > max) return std::nullopt;
  return v;
}

// "1100-FFFF, 10000-1FFFF": hex ranges, inclusive, inside the 20-bit address space.
std::optional<std::vector<AddressRange>> Ranges(std::string_view s) {
  std::vector<AddressRange> out;
  while (true) {
    auto comma = s.find(',');
    std::string_view part = Trim(s.substr(0, comma));
    auto dash = part.find('-');
    // Each part needs a dash. A bare "1100" or a reversed range such as "FFFF-1100" rejects the
    // whole value.
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = HexNumber(Trim(part.substr(0, dash)), Memory::kMask);
    auto last = HexNumber(Trim(part.substr(dash + 1)), Memory::kMask);
    if (!first || !last || *first > *last) return std::nullopt;
    out.push_back({*first, *last});
    if (comma == std::string_view::npos) return out;
    s.remove_prefix(comma + 1);
  }
}

// Classic "1.61" (two hex bytes); F5xx "00.01.01.01" (four).
std::optional<std::string> BslVersionBytes(std::string_view s, BslFamily family) {
  // Every family but F5xx, None included, expects two parts. "1.61" gives the bytes 01 and 61,
  // while "1.61.0" fails on its count.
  const std::size_t parts = family == BslFamily::F5xx ? 4 : 2;
  std::string out;
  while (true) {
    auto dot = s.find('.');
    auto v = HexNumber(s.substr(0, dot), 0xFF);
    if (!v) return std::nullopt;
    out += static_cast<char>(*v);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  if (out.size() != parts) return std::nullopt;
  return out;
}

std::optional<unsigned> StopBitsValue(std::string_view v) {
  // 0 stands for "any", which UartSetting::Reads accepts with either stop-bit count.
  if (v == "any") return 0;
  if (v == "1") return 1;
  if (v == "2") return 2;
  return std::nullopt;
}

std::optional<unsigned> RateValue(std::string_view v) {
  auto n = Number(v);
  // Only the rates listed in kRates pass: 4800 does, 4810 does not.
  if (!n || std::find(kRates.begin(), kRates.end(), *n) == kRates.end()) return std::nullopt;
  return n;
}

struct BootAnswerName {
  std::string_view Name;
  BootAnswer Kind;
};
// A value is matched against these names by exact, case-sensitive text.
constexpr std::array<BootAnswerName, 5> kBootAnswers = {{
    {"h00h", BootAnswer::FrameH00H},
    {"h11h", BootAnswer::FrameH11H},
    {"h,,h", BootAnswer::FrameHCommaH},
    {"90", BootAnswer::Byte90},
    {"Q", BootAnswer::ByteQ},
}};

class Parser {
 public:
  ProfileResult Run(std::string_view text) {
    std::size_t lineNo = 0;
    while (!text.empty()) {
      // lineNo counts every line, blank and comment lines included, so an error names the line as
      // it stands in the file.
      ++lineNo;
      auto nl = text.find('\n');
      std::string_view line = Trim(text.substr(0, nl));
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      if (line.empty() || line.front() == '#') continue;
      auto eq = line.find('=');
      if (eq == std::string_view::npos) {
        // The error is recorded and parsing goes on with the next line.
        Error(lineNo, "expected key = value");
        continue;
      }
      // Kept in a member so that Set can note where bsl-version and power-on were given, for the
      // errors FinishChip raises about them later.
      lineNo_ = lineNo;
      std::string problem = Set(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
      if (!problem.empty()) Error(lineNo, problem);
    }
    // Done after all lines so that loader-kind may come before or after it; an explicit boot-baud
    // always wins.
    if (!bootBaudSet_) result_.Value.BootBaud = BootBaudOf(result_.Value.LoaderKind);
    // Comes last because bsl may follow the flash, info, ram or chip-id keys. lineNo is then the
    // number of lines read, used for errors tied to no single line.
    FinishChip(lineNo);
    return std::move(result_);
  }

 private:
  void Error(std::size_t lineNo, const std::string& what) {
    result_.Errors.push_back("line " + std::to_string(lineNo) + ": " + what);
  }

  // Defaults that depend on the family, and the keys that can only be read
  // once the family is known.
  void FinishChip(std::size_t lineNo) {
    Chip& c = result_.Value.Bsl;
    const Chip defaults = DefaultChip(c.Family);
    if (!mainSet_) c.Map.Main = defaults.Map.Main;
    if (!infoSet_) c.Map.Info = defaults.Map.Info;
    if (!ramSet_) c.Map.Ram = defaults.Map.Ram;
    // Rom is always taken from the family, since no key sets it. Version is reset too and is
    // replaced only by a bsl-version that parses for this family.
    c.Map.Rom = defaults.Map.Rom;
    if (!chipIdSet_) c.ChipId = defaults.ChipId;
    c.Version = defaults.Version;
    if (!bslVersion_.empty()) {
      if (auto bytes = BslVersionBytes(bslVersion_, c.Family))
        c.Version = *bytes;
      else
        Error(bslVersionLine_,
              "bad value '" + bslVersion_ + "' for bsl-version (classic: 1.61, F5xx: 00.01.01.01)");
    }
    if (result_.Value.Mode == MeterMode::Bsl && c.Family == BslFamily::None)
      Error(lineNo, "mode = bsl needs a boot loader (bsl = classic or f5xx)");
    // The checks use mode and bsl as finally set, whatever order the lines came in, and point at
    // the power-on line.
    if (result_.Value.PowerOnKind != PowerOn::Firmware) {
      // Only a meter that would run its firmware can find it missing.
      if (result_.Value.Mode != MeterMode::Command)
        Error(powerOnLine_, "power-on = " + powerOn_ + " needs mode = command");
      if (c.Family == BslFamily::None)
        Error(powerOnLine_,
              "power-on = " + powerOn_ + " needs a boot loader (bsl = classic or f5xx)");
    }
  }

  // Returns what is wrong with the line, or empty.
  std::string Set(std::string_view key, std::string_view value) {
    Profile& p = result_.Value;
    const std::string bad = "bad value '" + std::string(value) + "' for " + std::string(key);
    // The first dot splits the key, so "reply.A.2003" has the family "reply" and the command
    // "A.2003". Keys without a dot go to the plain keys below.
    if (auto dot = key.find('.'); dot != std::string_view::npos) {
      std::string_view family = key.substr(0, dot);
      std::string command(key.substr(dot + 1));
      if (family != "reply" && family != "extra" && family != "prompt")
        return "unknown key '" + std::string(key) + "'";
      if (!IsCommandKey(command)) return "'" + command + "' is not a command such as A.2003";
      if (family == "prompt") {
        if (value != "yes" && value != "no") return bad;
        p.Prompt[command] = value == "yes";
        return {};
      }
      // operator[] creates the command's entry before the empty check. So "reply.A.2003 =" leaves
      // an entry with no lines, while each non-empty line for the same key appends one more line.
      auto& lines = family == "reply" ? p.Reply[command] : p.Extra[command];
      if (value.empty()) return {};  // "reply.A.2003 =" : the command has no reply lines
      auto text = Unescape(value);
      if (!text) return bad;
      lines.push_back(*text);
      return {};
    }
    if (key == "mode") {
      if (value == "command")
        p.Mode = MeterMode::Command;
      else if (value == "bootloader")
        p.Mode = MeterMode::BootLoader;
      else if (value == "bsl")
        p.Mode = MeterMode::Bsl;
      else if (value == "silent")
        p.Mode = MeterMode::Silent;
      else
        return bad;
    } else if (key == "power-on") {
      if (value == "firmware")
        p.PowerOnKind = PowerOn::Firmware;
      else if (value == "loader")
        p.PowerOnKind = PowerOn::Loader;
      else if (value == "auto")
        p.PowerOnKind = PowerOn::Auto;
      else
        return bad;
      // The text and its line are kept for FinishChip, whose checks need mode and bsl, and these
      // may come later.
      powerOn_ = std::string(value);
      powerOnLine_ = lineNo_;
    } else if (key == "baud") {
      auto v = RateValue(value);
      if (!v) return bad;
      p.Baud = *v;
    } else if (key == "stop-bits") {
      auto v = StopBitsValue(value);
      if (!v) return bad;
      p.StopBits = *v;
    } else if (key == "mismatch") {
      if (value == "silent")
        p.Mismatch = MismatchAnswer::Silent;
      else if (value == "garbage")
        p.Mismatch = MismatchAnswer::Garbage;
      else
        return bad;
    } else if (key == "delay-ms") {
      auto v = Number(value);
      if (!v || *v > 60000) return bad;
      p.DelayMs = *v;
    } else if (key == "start-prompt-ms") {
      if (value == "none") {
        // -1 marks no start prompt at all. Numbers are capped at 60000, as for the other
        // millisecond keys.
        p.StartPromptMs = -1;
      } else {
        auto v = Number(value);
        if (!v || *v > 60000) return bad;
        p.StartPromptMs = static_cast<int>(*v);
      }
    } else if (key == "echo") {
      if (value == "A" || value == "C")
        p.Echo = value[0];
      else if (value == "none")
        p.Echo = 0;
      else
        return bad;
    } else if (key == "marker") {
      if (value != "I" && value != "B") return bad;
      p.Marker = value[0];
    } else if (key == "variant") {
      auto v = Number(value);
      if (!v || (*v != 20 && *v != 200 && *v != 2010)) return bad;
      p.Variant = *v;
    } else if (key == "pcb" || key == "device" || key == "version" || key == "serial" ||
               key == "boot-banner") {
      auto text = Unescape(value);
      if (!text) return bad;
      if (key == "pcb")
        p.Pcb = *text;
      else if (key == "device")
        p.Device = *text;
      else if (key == "version")
        p.Version = *text;
      else if (key == "boot-banner")
        p.BootBanner = *text;
      else {
        // "none" clears HasSerial and empties Serial; any other text, with its escapes decoded,
        // becomes the serial.
        p.HasSerial = *text != "none";
        p.Serial = p.HasSerial ? *text : std::string();
      }
    } else if (key == "reject") {
      // Each reject line replaces the list rather than adding to it, and commas and blanks both
      // separate items. An empty value leaves no command rejected.
      p.Reject.clear();
      std::string list(value);
      std::replace(list.begin(), list.end(), ',', ' ');
      std::string_view rest = list;
      while (!(rest = Trim(rest)).empty()) {
        auto blank = rest.find(' ');
        std::string_view item = rest.substr(0, blank);
        if (!IsCommandKey(item))
          return "'" + std::string(item) + "' is not a command such as A.1200";
        p.Reject.emplace_back(item);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank);
      }
    } else if (key == "loader-kind") {
      auto v = Number(value);
      // Only 0 to 3 pass. In Run, BootBaudOf turns 1 into 9600 and every other kind into 38400
      // unless boot-baud is given.
      if (!v || *v > 3) return bad;
      p.LoaderKind = *v;
    } else if (key == "boot-baud") {
      auto v = RateValue(value);
      if (!v) return bad;
      p.BootBaud = *v;
      bootBaudSet_ = true;
    } else if (key == "boot-stop-bits") {
      auto v = StopBitsValue(value);
      if (!v) return bad;
      p.BootStopBits = *v;
    } else if (key == "boot-answer") {
      auto it = std::find_if(kBootAnswers.begin(), kBootAnswers.end(),
                             [&](const BootAnswerName& a) { return a.Name == value; });
      if (it == kBootAnswers.end()) return bad;
      p.BootAnswerKind = it->Kind;
    } else if (key == "boot-wake") {
      if (value == "all") {
        // The value "all" is stored as an empty list; otherwise the new sequences replace the
        // earlier ones.
        p.BootWake.clear();
      } else {
        auto seqs = HexSequences(value);
        if (!seqs) return bad;
        p.BootWake = std::move(*seqs);
      }
    } else if (key == "bsl") {
      if (value == "none")
        p.Bsl.Family = BslFamily::None;
      else if (value == "classic")
        p.Bsl.Family = BslFamily::Classic;
      else if (value == "f5xx")
        p.Bsl.Family = BslFamily::F5xx;
      else
        return bad;
    } else if (key == "service-code") {
      auto text = Unescape(value);
      if (!text || text->empty()) return bad;
      p.Bsl.ServiceCode = *text;
    } else if (key == "chip-id") {
      auto v = HexNumber(value, 0xFFFF);
      if (!v) return bad;
      p.Bsl.ChipId = static_cast<std::uint16_t>(*v);
      // Flagged so that FinishChip keeps this id instead of the family's default.
      chipIdSet_ = true;
    } else if (key == "bsl-version") {
      // Kept as text, because its byte count depends on the family, which a later line may set.
      bslVersion_ = std::string(value);
      bslVersionLine_ = lineNo_;
    } else if (key == "flash" || key == "info" || key == "ram") {
      auto ranges = Ranges(value);
      if (!ranges) return bad;
      if (key == "flash") {
        p.Bsl.Map.Main = *ranges;
        mainSet_ = true;
      } else if (key == "info") {
        p.Bsl.Map.Info = *ranges;
        infoSet_ = true;
      } else {
        p.Bsl.Map.Ram = *ranges;
        ramSet_ = true;
      }
    } else if (key == "flash-segment" || key == "info-segment") {
      auto v = Number(value);
      // Must be a power of two from 16 to 65536. v & (v - 1) clears the lowest set bit, so 512
      // gives 0 and passes, while 500 gives 496 and fails.
      if (!v || *v < 16 || *v > 65536 || (*v & (*v - 1)) != 0) return bad;
      (key == "flash-segment" ? p.Bsl.Map.MainSegment : p.Bsl.Map.InfoSegment) = *v;
    } else if (key == "flash-image") {
      if (value.empty()) return bad;
      p.Bsl.FlashImagePath = std::string(value);
    } else if (key == "reset-vector") {
      auto v = HexNumber(value, 0xFFFF);
      if (!v) return bad;
      p.Bsl.ResetVector = static_cast<std::uint16_t>(*v);
    } else if (key == "version-at" || key == "bsl-password-at" || key == "bsl-key-at") {
      auto v = HexNumber(value, Memory::kMask);
      if (!v) return bad;
      if (key == "version-at")
        p.Bsl.VersionAt = *v;
      else if (key == "bsl-password-at")
        p.Bsl.PasswordAt = *v;
      else
        p.Bsl.KeyAt = *v;
    } else if (key == "basic-loader" || key == "basic-rts-cts" || key == "wince") {
      if (value != "yes" && value != "no") return bad;
      (key == "basic-loader" ? p.BasicLoader
       : key == "wince"      ? p.WinCe
                             : p.BasicRtsCts) = value == "yes";
    } else if (key == "basic-baud") {
      auto v = RateValue(value);
      if (!v) return bad;
      p.BasicBaud = *v;
    } else if (key == "basic-text") {
      // "<ms> <text>": the first one replaces the default script.
      const auto blank = value.find(' ');
      auto ms = Number(value.substr(0, blank));
      auto text = Unescape(blank == std::string_view::npos ? std::string_view()
                                                           : Trim(value.substr(blank)));
      if (!ms || *ms > 60000 || !text || text->empty()) return bad + " (<ms> <text>)";
      // The first basic-text line drops the default script, and later ones append in file order.
      // Example: "1000 Ready" adds the entry {1000, "Ready"}.
      if (!basicScriptSet_) p.BasicScript.clear();
      basicScriptSet_ = true;
      p.BasicScript.push_back({*ms, *text});
    } else if (key == "basic-defect" || key == "basic-done" || key == "basic-file") {
      auto text = Unescape(value);
      if (!text || text->empty()) return bad;
      (key == "basic-defect" ? p.BasicDefect
       : key == "basic-done" ? p.BasicDone
                             : p.BasicFile) = *text;
    } else if (key == "basic-done-ms" || key == "speed-prompt-ms") {
      auto v = Number(value);
      if (!v || *v > 60000) return bad;
      (key == "basic-done-ms" ? p.BasicDoneMs : p.SpeedPromptMs) = *v;
    } else if (key == "wince-file") {
      // "<name>, YYYY-MM-DD hh:mm:ss": the name may hold commas, the time none.
      const auto comma = value.rfind(',');
      // rfind splits at the last comma, so a name such as a,b.txt followed by its time still
      // parses.
      if (comma == std::string_view::npos) return bad + " (<name>, YYYY-MM-DD hh:mm:ss)";
      auto name = Unescape(Trim(value.substr(0, comma)));
      auto time = DosTimeOf(Trim(value.substr(comma + 1)));
      if (!name || name->empty() || !time) return bad + " (<name>, YYYY-MM-DD hh:mm:ss)";
      p.HeldFiles.push_back({*name, *time});
    } else if (key == "vector-reply") {
      if (value == "table")
        p.VectorReplyKind = VectorReply::Table;
      else if (value == "reset")
        p.VectorReplyKind = VectorReply::Reset;
      else
        return bad;
    } else if (key == "bsl-bad-password") {
      if (value != "nak" && value != "ack") return bad;
      // nak and ack map to BadPasswordAck false and true.
      p.Bsl.BadPasswordAck = value == "ack";
    } else {
      return "unknown key '" + std::string(key) + "'";
    }
    return {};
  }

  ProfileResult result_;
  // Each flag is set when the profile gives the key itself, so that Run or FinishChip keeps that
  // value instead of a default.
  bool bootBaudSet_ = false;
  bool basicScriptSet_ = false;
  bool mainSet_ = false, infoSet_ = false, ramSet_ = false, chipIdSet_ = false;
  // Raw text and line numbers of keys judged only after every line is read.
  std::string bslVersion_, powerOn_;
  std::size_t bslVersionLine_ = 0, powerOnLine_ = 0, lineNo_ = 0;
};

}  // namespace

bool IsCommandKey(std::string_view key) {
  // Example: "A.2003" passes, while "A.", "a.1", "AB.1" and "A.20x3" fail. Any number of digits
  // may follow the point.
  if (key.size() < 3 || key[0] < 'A' || key[0] > 'Z' || key[1] != '.') return false;
  return std::all_of(key.begin() + 2, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

MemoryMap DefaultMemoryMap(BslFamily family) {
  MemoryMap m;
  if (family == BslFamily::F5xx) {
    // F5438A: 256 KB main flash from 5C00, four 128-byte information
    // segments, 16 KB RAM; the loader's own memory and the device
    // descriptor (TLV) are read-only.
    m.Main = {{0x5C00, 0x45BFF}};
    m.Info = {{0x1800, 0x19FF}};
    m.Ram = {{0x1C00, 0x5BFF}};
    m.Rom = {{0x1000, 0x17FF}, {0x1A00, 0x1AFF}};
  } else {
    // F149: 60 KB main flash from 1100, two 128-byte information segments,
    // 2 KB RAM; the ROM loader at 0C00 with its identity at 0FF0.
    m.Main = {{0x1100, 0xFFFF}};
    m.Info = {{0x1000, 0x10FF}};
    m.Ram = {{0x0200, 0x09FF}};
    m.Rom = {{0x0C00, 0x0FFF}};
  }
  return m;
}

Chip DefaultChip(BslFamily family) {
  Chip c;
  c.Family = family;
  c.Map = DefaultMemoryMap(family);
  // Only F5xx sets an id and a version here; the other families keep the values Chip starts with.
  if (family == BslFamily::F5xx) {
    c.ChipId = 0x5438;
    c.Version = std::string("\x00\x01\x01\x01", 4);
  }
  return c;
}

unsigned BootBaudOf(unsigned loaderKind) { return loaderKind == 1 ? 9600 : 38400; }

std::vector<TimedText> DefaultBasicScript() {
  // Each entry pairs a millisecond count with a line of text. This script stands until the
  // profile's first basic-text line.
  return {
      {1000, "|  Basic-Loader  |"},    {0, "Basic-Loader / 1.02"},
      {0, "Ready PC ?  Seg=0"},        {500, "Erasing Flash-Memory (1) !"},
      {2000, "Flash-Memory erased !"}, {1000, "Waiting for S-Record !"},
  };
}

std::optional<std::uint32_t> DosTimeOf(std::string_view text) {
  // Exactly "YYYY-MM-DD hh:mm:ss".
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  const auto field = [&](std::size_t at, std::size_t n) { return Number(text.substr(at, n)); };
  auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
  auto hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The years fit the seven-bit DOS year field, 0 to 127 counted from 1980. The day is checked
  // only against 31, without consulting the calendar.
  if (*year < 1980 || *year > 2107 || *month < 1 || *month > 12 || *day < 1 || *day > 31 ||
      *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  // Example: 2024-03-05 10:20:31 gives the date (44 << 9) | (3 << 5) | 5 = 22629 and the time (10
  // << 11) | (20 << 5) | 15 = 21135. The odd second is lost to the two-second step.
  const std::uint32_t date = (*year - 1980) << 9 | *month << 5 | *day;
  const std::uint32_t time = *hour << 11 | *minute << 5 | *second / 2;
  return date << 16 | time;
}

// A fresh Parser for each call, so flags such as bootBaudSet_ never carry over from one profile to
// the next.
ProfileResult ParseProfile(std::string_view text) { return Parser().Run(text); }

}  // namespace metersim
