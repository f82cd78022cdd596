#include "WinCeTransfer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace metersim {

namespace {

// The rates of the speed change.
constexpr std::array<unsigned, 8> kRates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

constexpr std::array<std::string_view, 5> kCommands = {"A.1300", "A.1201", "A.1205", "A.1202",
                                                       "A.1203"};

constexpr std::string_view kBlockStart = "D.";

std::optional<std::uint32_t> Decimal(std::string_view s) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool SameName(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// "2024-03-01 12:30:44" for the log.
std::string DosTimeText(std::uint32_t dos) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", (dos >> 25) + 1980,
                dos >> 21 & 0x0F, dos >> 16 & 0x1F, dos >> 11 & 0x1F, dos >> 5 & 0x3F,
                (dos & 0x1F) * 2);
  return buf;
}

std::string HexByte(char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(c));
  return buf;
}

}  // namespace

std::uint8_t BlockCrc(std::string_view data) {
  std::uint8_t crc = 0xFF;
  for (char c : data) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x1D : crc << 1);
  }
  return crc;
}

char CheckCharacter(std::string_view data) {
  const std::uint8_t crc = BlockCrc(data);
  if (crc == 0) return '\x01';
  if (crc == 'D' || crc == ',' || crc == '#') return static_cast<char>(crc + 1);
  return static_cast<char>(crc);
}

WinCeTransfer::WinCeTransfer(const Profile& profile, FaultPlan& faults)
    : profile_(profile), faults_(faults), rate_(profile.Baud), held_(profile.HeldFiles) {}

void WinCeTransfer::Activate(Exchange& out) {
  rate_ = profile_.Baud;
  buffer_.clear();
  garbled_ = false;
  out.Note("the file system takes the line at " + std::to_string(rate_) + " baud");
}

void WinCeTransfer::Garbled() {
  buffer_.clear();
  garbled_ = true;
}

std::vector<ReceivedFile> WinCeTransfer::Files() const {
  std::vector<ReceivedFile> all = files_;
  if (open_) all.push_back(open_->File);
  return all;
}

void WinCeTransfer::Receive(std::string_view bytes, const LineSettings& /*line*/, Exchange& out) {
  buffer_.append(bytes);
  while (true) {
    if (garbled_) {
      // The UART put garbage in front of what comes next, up to its line end.
      const auto end = buffer_.find("\r\n");
      if (end == std::string::npos) {
        if (buffer_.size() > kMaxLine + kMaxBlock) buffer_.clear();
        return;
      }
      buffer_.erase(0, end + 2);
      garbled_ = false;
      out.Note("line after unreadable bytes ignored");
      continue;
    }
    if (buffer_.starts_with(kBlockStart)) {
      // "D." + 1..4 digits + "," + check character + "#" + the data.
      std::size_t i = kBlockStart.size();
      while (i < buffer_.size() && i - kBlockStart.size() < 5 && buffer_[i] >= '0' &&
             buffer_[i] <= '9')
        ++i;
      const std::size_t digits = i - kBlockStart.size();
      bool bad = digits == 5 || (i < buffer_.size() && (digits == 0 || buffer_[i] != ','));
      if (!bad && buffer_.size() < i + 3) return;  // the header has not all come yet
      const auto length = Decimal(std::string_view(buffer_).substr(kBlockStart.size(), digits));
      bad = bad || buffer_[i + 2] != '#' || !length || *length > kMaxBlock;
      if (bad) {
        out.Got(Piece::MakeBinary(buffer_.substr(0, std::min<std::size_t>(buffer_.size(), 16))));
        out.Note("block header not understood: input dropped; 261#1");
        out.Answers.push_back({"D", {Piece::MakeLine(Code(261, "1"))}});
        buffer_.clear();
        return;
      }
      const std::size_t total = i + 3 + *length;
      if (buffer_.size() < total) return;
      const std::string header = buffer_.substr(0, i + 3);
      const std::string data = buffer_.substr(i + 3, *length);
      buffer_.erase(0, total);
      TakeBlock(header, data, header[i + 1], out);
      continue;
    }
    const auto end = buffer_.find("\r\n");
    if (end == std::string::npos) {
      if (buffer_.size() > kMaxLine) {
        out.Note("line longer than " + std::to_string(kMaxLine) + " bytes dropped");
        Garbled();
      }
      return;
    }
    std::string text = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    if (text.empty()) continue;
    TakeLine(text, out);
    if (!out.HandOver.empty()) return;
  }
}

std::string WinCeTransfer::Code(unsigned code, std::string_view text) const {
  return std::string(1, profile_.Marker) + "." + std::to_string(code) +
         (text.empty() ? "" : "#" + std::string(text));
}

Answer WinCeTransfer::Reply(const std::string& key, std::vector<std::string> lines,
                            bool prompt) const {
  Answer a{key, {}};
  if (profile_.Echo) a.Pieces.push_back(Piece::MakeLine(profile_.Echo + key.substr(1)));
  for (const auto& l : lines) a.Pieces.push_back(Piece::MakeLine(l));
  if (prompt) a.Pieces.push_back(Piece::MakeLine("!"));
  return a;
}

void WinCeTransfer::CloseIncomplete(Exchange& out) {
  if (!open_) return;
  out.Note("file " + Printable(open_->File.Name) + " left after " +
           std::to_string(open_->File.Data.size()) + " of " + std::to_string(open_->Size) +
           " bytes: kept incomplete");
  files_.push_back(open_->File);
  out.FilesClosed.push_back(std::move(open_->File));
  open_.reset();
}

void WinCeTransfer::HandBack(std::string forward, Exchange& out) {
  out.HandOver = "command";
  out.Resume = true;
  out.Forward = std::move(forward);
}

void WinCeTransfer::TakeLine(const std::string& text, Exchange& out) {
  const std::string key = text.substr(0, text.find('#'));
  if (!IsCommandKey(key)) {
    out.Got(Piece::MakeLine(text));
    out.Note("not a command: ignored");
    return;
  }
  const bool known = std::find(kCommands.begin(), kCommands.end(), key) != kCommands.end();
  if (!known && rate_ == profile_.Baud) {
    // Not ours, and the line is at the command rate: the firmware's command line reads it.
    HandBack(text + "\r\n" + buffer_, out);
    buffer_.clear();
    return;
  }
  out.Got(Piece::MakeLine(text));
  out.Took(text);
  out.Arrived(key);
  const std::string_view argument =
      key.size() < text.size() ? std::string_view(text).substr(key.size() + 1) : std::string_view();
  const auto reject = [&](const std::string& why) {
    out.Note(key + " rejected: " + why);
    out.Answers.push_back({key, {Piece::MakeLine("?")}});
  };
  if (!known)
    return reject("no command of the file transfer (the line is at " + std::to_string(rate_) +
                  " baud)");
  if (auto fault = faults_.Hits(FaultKind::Reject, key)) return reject("fault " + *fault);
  if (std::find(profile_.Reject.begin(), profile_.Reject.end(), key) != profile_.Reject.end())
    return reject("the profile rejects it");

  if (key == "A.1300") {
    const auto rate = Decimal(argument);
    if (!rate || std::find(kRates.begin(), kRates.end(), *rate) == kRates.end())
      return reject("no such rate '" + Printable(argument) + "'");
    Answer a = Reply(key, {}, true);
    a.DelayMs = profile_.SpeedPromptMs;
    out.Answers.push_back(std::move(a));
    out.Note("line switched to " + std::to_string(*rate) +
             " baud; the answer follows at that rate in " + std::to_string(profile_.SpeedPromptMs) +
             " ms");
    rate_ = *rate;
    if (rate_ == profile_.Baud) {
      CloseIncomplete(out);
      HandBack(std::move(buffer_), out);
      buffer_.clear();
    }
    return;
  }
  if (key == "A.1201" || key == "A.1205") {
    // "<name>,<time>,<size>": the name may hold commas, the numbers none.
    const auto last = argument.rfind(',');
    const auto middle = last == std::string_view::npos || last == 0 ? std::string_view::npos
                                                                    : argument.rfind(',', last - 1);
    if (middle == std::string_view::npos || middle == 0) return reject("not <name>,<time>,<size>");
    const std::string name(argument.substr(0, middle));
    const auto time = Decimal(argument.substr(middle + 1, last - middle - 1));
    const auto size = Decimal(argument.substr(last + 1));
    if (!time || !size) return reject("time or size is no decimal number");
    CloseIncomplete(out);
    const bool forced = key == "A.1205";
    auto held = std::find_if(held_.begin(), held_.end(),
                             [&](const HeldFile& h) { return SameName(h.Name, name); });
    if (!forced && held != held_.end() && held->DosTime >= *time) {
      out.Note("file " + Printable(name) + " of " + DosTimeText(*time) +
               " skipped: the meter holds it of " + DosTimeText(held->DosTime) + "; 260");
      out.Answers.push_back(Reply(key, {Code(260)}, false));
      return;
    }
    open_ = OpenFile{ReceivedFile{name, {}, false, *time}, *size};
    out.Note("file " + Printable(name) + " announced" + (forced ? " (forced)" : "") + ": " +
             std::to_string(*size) + " bytes of " + DosTimeText(*time));
    out.Answers.push_back(Reply(key, {}, true));
    return;
  }
  if (key == "A.1202") {
    if (!open_) return reject("no file announced");
    OpenFile f = std::move(*open_);
    open_.reset();
    if (f.File.Data.size() != f.Size) {
      out.Note("file " + Printable(f.File.Name) + " ends after " +
               std::to_string(f.File.Data.size()) + " of " + std::to_string(f.Size) +
               " announced bytes: kept incomplete; 261#1");
      files_.push_back(f.File);
      out.FilesClosed.push_back(std::move(f.File));
      out.Answers.push_back(Reply(key, {Code(261, "1")}, false));
      return;
    }
    f.File.Complete = true;
    out.Note("file " + Printable(f.File.Name) + " received: " + std::to_string(f.Size) + " bytes");
    auto held = std::find_if(held_.begin(), held_.end(),
                             [&](const HeldFile& h) { return SameName(h.Name, f.File.Name); });
    if (held != held_.end())
      held->DosTime = *f.File.DosTime;
    else
      held_.push_back({f.File.Name, *f.File.DosTime});
    files_.push_back(f.File);
    out.FilesClosed.push_back(std::move(f.File));
    out.Answers.push_back(Reply(key, {}, true));
    return;
  }
  // A.1203
  CloseIncomplete(out);
  out.Note("file transfer ended");
  out.Answers.push_back(Reply(key, {}, true));
  if (rate_ == profile_.Baud) {
    HandBack(std::move(buffer_), out);
    buffer_.clear();
  }
}

void WinCeTransfer::TakeBlock(const std::string& header, std::string_view data, char check,
                              Exchange& out) {
  // The header as text even when its check character is no printable one.
  out.Log.push_back({'<', Printable(header) + " + " + std::to_string(data.size()) + " bytes"});
  out.Commands.push_back(header);
  out.Log.push_back({'=', Printable(header)});
  out.Arrived("D");
  const auto answer = [&](const std::string& line) {
    out.Answers.push_back({"D", {Piece::MakeLine(line)}});
  };
  if (!open_) {
    out.Note("block without an announced file: ?");
    return answer("?");
  }
  if (auto fault = faults_.Hits(FaultKind::Reject, "D")) {
    out.Note("block of " + std::to_string(data.size()) + " bytes taken for a bad one (fault " +
             *fault + "); 261#2");
    return answer(Code(261, "2"));
  }
  if (const char expected = CheckCharacter(data); check != expected) {
    out.Note("check character " + HexByte(check) + ", the block gives " + HexByte(expected) +
             "; 261#2");
    return answer(Code(261, "2"));
  }
  ReceivedFile& file = open_->File;
  if (file.Data.size() + data.size() > open_->Size) {
    out.Note("block of " + std::to_string(data.size()) + " bytes goes beyond the announced " +
             std::to_string(open_->Size) + " bytes; 261#1");
    return answer(Code(261, "1"));
  }
  file.Data.append(data);
  out.Note("block of " + std::to_string(data.size()) + " bytes for " + Printable(file.Name) + ", " +
           std::to_string(file.Data.size()) + " of " + std::to_string(open_->Size));
  answer("!");
}

}  // namespace metersim
