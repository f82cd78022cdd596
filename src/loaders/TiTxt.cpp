#include "loaders/TiTxt.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

namespace mu {

std::string_view to_string(TiTxtError error) {
  switch (error) {
    case TiTxtError::None:
      return "no error";
    case TiTxtError::TooManyBlocks:
      return "the image needs more blocks than the loader's list holds";
    case TiTxtError::AddressOutOfRange:
      return "an address lies beyond the loader's address range";
    case TiTxtError::LowAfterHigh:
      return "a section below 64 KB follows one above 64 KB";
    case TiTxtError::NoVectorBlock:
      return "memory above 64 KB but no interrupt-vector block";
    case TiTxtError::BadToken:
      return "data that is not a byte of two hexadecimal digits";
    case TiTxtError::BadAddress:
      return "an address line that is not @ and 4 to 6 hexadecimal digits";
    case TiTxtError::DataBeforeAddress:
      return "data before the first address line";
    case TiTxtError::NoEnd:
      return "no closing q: the file is cut short";
    case TiTxtError::Overlap:
      return "an address is written twice";
    case TiTxtError::NoResetVector:
      return "no reset vector at 0xFFFE";
    case TiTxtError::OddAddress:
      return "a section at an odd address adjoins data of another section";
  }
  return "unknown error";
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// "@" and 4 to 6 hexadecimal digits (the line already trimmed); -1 otherwise.
std::int64_t ParseAddressLine(std::string_view line) {
  const std::string_view digits = line.substr(1);
  if (digits.size() < 4 || digits.size() > 6) return -1;
  std::int64_t v = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Feeds the sink line numbers, address lines, data bytes and data-line ends;
// stops at the first error. True when the closing "q" was reached.
template <class Sink>
bool ScanText(std::string_view text, Sink& sink) {
  std::size_t i = 0;
  std::size_t number = 0;
  while (i < text.size() && !sink.Failed()) {
    std::size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    const std::string_view line = TrimBlanks(text.substr(i, end - i));
    i = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    sink.Line(++number);
    if (line.empty()) continue;
    if (line.front() == 'q') return true;
    if (line.front() == '@') {
      const std::int64_t address = ParseAddressLine(line);
      if (address < 0) {
        sink.Refuse(TiTxtError::BadAddress);
      } else {
        sink.Address(static_cast<std::uint64_t>(address));
      }
      continue;
    }
    for (std::size_t t = 0; t < line.size() && !sink.Failed();) {
      std::size_t te = t;
      while (te < line.size() && !IsBlank(line[te])) ++te;
      const int hi = HexDigit(line[t]);
      const int lo = te - t == 2 ? HexDigit(line[t + 1]) : -1;
      if (hi < 0 || lo < 0) {
        sink.Refuse(TiTxtError::BadToken);
        break;
      }
      sink.Byte(static_cast<std::uint8_t>(hi * 16 + lo));
      for (t = te; t < line.size() && IsBlank(line[t]);) ++t;
    }
    sink.LineEnd();
  }
  return false;
}

struct ClassicTraits {
  using Block = BslBlock;
  static constexpr bool kClassic = true;
  static constexpr std::uint16_t kHeader = 4;
  static constexpr std::uint64_t kAddressEnd = 0x20000;  // memory offset 0 or 1
};

struct F54Traits {
  using Block = Bsl54Block;
  static constexpr bool kClassic = false;
  static constexpr std::uint16_t kHeader = 6;
  static constexpr std::uint64_t kAddressEnd = 0x1000000;  // three address bytes
};

template <class Traits>
class Builder {
  using Block = typename Traits::Block;

 public:
  Builder(std::span<Block> blocks, TiTxtOptions options) : blocks_(blocks), options_(options) {
    std::fill(blocks_.begin(), blocks_.end(), Block{});
  }

  bool Failed() const { return !result_.Ok(); }

  void Line(std::size_t number) {
    line_ = number;
    lineBytes_ = 0;
  }

  // A line the scanner cannot read; a bad token names the address it was for.
  void Refuse(TiTxtError error) {
    Fail(error, error == TiTxtError::BadToken && open_ ? phys_ + len_ : 0);
  }

  void Address(std::uint64_t address) {
    // An odd start right behind the data before it in the text goes on in the
    // same block: a filler byte between them would overwrite the next byte.
    if (open_ && address % 2 != 0 && phys_ + len_ == address) return;
    EndSection();
    Close();
    if (address >= Traits::kAddressEnd) return Fail(TiTxtError::AddressOutOfRange, address);
    if (Traits::kClassic && address < 0x10000 && firstHigh_ >= 0)
      return Fail(TiTxtError::LowAfterHigh, address);
    Open(static_cast<std::uint32_t>(address));
    sectionStart_ = static_cast<std::uint32_t>(address);
    sectionLine_ = line_;
  }

  void Byte(std::uint8_t b) {
    if (Failed()) return;
    if (!open_) return Fail(TiTxtError::DataBeforeAddress, 0);
    if (len_ == 0 && phys_ % 2 != 0) {
      // The loaders write words from even addresses: the erased value in
      // front of an odd start leaves that byte as the erase left it.
      --phys_;
      blocks_[Index()].Data[len_++] = 0xFF;
    }
    if (len_ == kBlockDataMax) {
      CloseByRule();
      if (Failed()) return;
    }
    const std::uint64_t at = std::uint64_t(phys_) + len_;
    if (at >= Traits::kAddressEnd) return Fail(TiTxtError::AddressOutOfRange, at);
    if (Traits::kClassic && !high_ && at == 0x10000) {
      // The loader reaches 0x10000 and up only through its memory offset, so
      // the block ends at 0xFFFF and a high block takes the rest. Blocks start
      // even, so the low block's length is even here.
      Close();
      Open(0x10000);
      if (Failed()) return;
    }
    if (lineBytes_++ == 0) lineFirst_ = static_cast<std::uint32_t>(at);
    blocks_[Index()].Data[len_++] = b;
  }

  void LineEnd() {
    if (!open_ || Failed() || lineBytes_ == 0) return;
    if (const auto twice =
            FirstWritten(lineFirst_, lineFirst_ + static_cast<std::uint32_t>(lineBytes_)))
      return Fail(TiTxtError::Overlap, *twice);
    if (++lines_ >= kLinesPerBlock) CloseByRule();
  }

  TiTxtResult Finish(bool ended) {
    EndSection();
    Close();
    if (Failed()) return result_;
    line_ = 0;
    if (!ended) return Refused(TiTxtError::NoEnd, 0);
    // A filler in front of an odd start lands on the last byte of a section
    // ending right there; the filler behind that section on the first byte.
    for (auto it = sections_.begin(); it != sections_.end(); ++it) {
      if (it->first % 2 != 0 && it != sections_.begin() && std::prev(it)->second.End == it->first) {
        line_ = it->second.Line;
        return Refused(TiTxtError::OddAddress, it->first);
      }
    }
    line_ = 0;
    const int n = count_;
    const int lowEnd = Traits::kClassic && firstHigh_ >= 0 ? firstHigh_ : n;
    // Top-segment blocks of the low range to its end, order kept.
    int tail = lowEnd;
    for (int i = lowEnd - 1; i >= 0; --i) {
      if (TouchesTop(blocks_[static_cast<std::size_t>(i)])) {
        std::rotate(At(i), At(i + 1), At(tail));
        --tail;
      }
    }
    const int tops = lowEnd - tail;
    const bool hasHigh = Traits::kClassic ? firstHigh_ >= 0 : AnyHigh(n);
    if (hasHigh && tops == 0) return Refused(TiTxtError::NoVectorBlock, 0x10000);
    if (options_.RequireResetVector && (!Written(kResetVector) || !Written(kResetVector + 1)))
      return Refused(TiTxtError::NoResetVector, kResetVector);
    if (Traits::kClassic && firstHigh_ >= 0) {
      // low, high, separator, top: the separator tells the driver to switch
      // the offset back and erase the top segment.
      if (n + 1 > static_cast<int>(blocks_.size())) return Refused(TiTxtError::TooManyBlocks, 0);
      std::rotate(At(tail), At(lowEnd), At(n));
      const int topStart = tail + (n - lowEnd);
      blocks_[static_cast<std::size_t>(n)] = Block{};
      std::rotate(At(topStart), At(n), At(n + 1));
      result_.FirstHighBlock = tail;
      result_.LastBlock = n;
    } else {
      result_.LastBlock = n - 1;
    }
    return result_;
  }

 private:
  static constexpr std::uint32_t kResetVector = 0xFFFE;

  // The data of one section as the text wrote it (fillers not included).
  struct Section {
    std::uint32_t End = 0;  // one past its last byte
    std::size_t Line = 0;   // of its address line
  };

  std::size_t Index() const { return static_cast<std::size_t>(count_); }
  auto At(int i) { return blocks_.begin() + i; }

  static bool TouchesTop(const Block& b) {
    const std::uint32_t end = b.Address + static_cast<std::uint32_t>(b.DataLength());
    return b.Address < 0x10000 && end > kTopSegment;
  }
  bool AnyHigh(int n) const {
    for (int i = 0; i < n; ++i)
      if (blocks_[static_cast<std::size_t>(i)].Address >= 0x10000) return true;
    return false;
  }

  // The lowest address of [from, to) that an earlier section wrote.
  std::optional<std::uint32_t> FirstWritten(std::uint32_t from, std::uint32_t to) const {
    auto it = sections_.upper_bound(from);
    if (it != sections_.begin() && std::prev(it)->second.End > from) return from;
    if (it != sections_.end() && it->first < to) return it->first;
    return std::nullopt;
  }
  bool Written(std::uint32_t address) const {
    return FirstWritten(address, address + 1).has_value();
  }

  void Fail(TiTxtError error, std::uint64_t at) {
    if (Failed()) return;
    result_.Error = error;
    result_.ErrorAddress = static_cast<std::uint32_t>(std::min<std::uint64_t>(at, 0xFFFFFFFF));
    result_.ErrorLine = line_;
    open_ = false;
  }

  TiTxtResult Refused(TiTxtError error, std::uint64_t at) {
    Fail(error, at);
    return result_;
  }

  void Open(std::uint32_t phys) {
    if (count_ >= static_cast<int>(blocks_.size())) return Fail(TiTxtError::TooManyBlocks, phys);
    open_ = true;
    phys_ = phys;
    len_ = 0;
    lines_ = 0;
    high_ = Traits::kClassic && phys >= 0x10000;
  }

  // Records the open section's data; sections never overlap (LineEnd).
  void EndSection() {
    if (!open_) return;
    const std::uint32_t end = phys_ + static_cast<std::uint32_t>(len_);
    if (end > sectionStart_) sections_.emplace(sectionStart_, Section{end, sectionLine_});
  }

  // Closed by an address line, a split or the end: an odd length is padded.
  void Close() {
    if (!open_) return;
    open_ = false;
    Block& b = blocks_[Index()];
    if (len_ == 0) {
      b = Block{};  // dropped; the slot is reused
      return;
    }
    if (len_ % 2 != 0) b.Data[len_++] = 0xFF;
    b.Address = static_cast<decltype(b.Address)>(Traits::kClassic ? (phys_ & 0xFFFF) : phys_);
    b.Length = static_cast<std::uint16_t>(Traits::kHeader + len_);
    if (high_ && firstHigh_ < 0) firstHigh_ = count_;
    ++count_;
  }

  // Closed inside a section (15 lines or full): the section goes on in a new
  // block. An odd last byte moves to the new block instead of a filler byte
  // that would shift every later byte of the section.
  void CloseByRule() {
    int carry = -1;
    if (len_ % 2 != 0) carry = blocks_[Index()].Data[--len_];
    const std::uint32_t next = phys_ + static_cast<std::uint32_t>(len_);
    if (carry >= 0) blocks_[Index()].Data[len_] = 0;
    Close();
    Open(next);
    if (Failed() || carry < 0) return;
    blocks_[Index()].Data[len_++] = static_cast<std::uint8_t>(carry);
  }

  std::span<Block> blocks_;
  TiTxtOptions options_;
  int count_ = 0;  // blocks closed with data
  bool open_ = false;
  std::uint32_t phys_ = 0;  // full address of the open block
  std::size_t len_ = 0;
  int lines_ = 0;
  bool high_ = false;
  int firstHigh_ = -1;
  std::size_t line_ = 0;  // of the text, 1-based
  std::size_t lineBytes_ = 0;
  std::uint32_t lineFirst_ = 0;
  std::uint32_t sectionStart_ = 0;
  std::size_t sectionLine_ = 0;
  std::map<std::uint32_t, Section> sections_;  // by start address
  TiTxtResult result_;
};

template <class Traits>
TiTxtResult Parse(std::string_view text, std::span<typename Traits::Block> blocks,
                  TiTxtOptions options) {
  Builder<Traits> builder(blocks, options);
  const bool ended = ScanText(text, builder);
  return builder.Finish(ended);
}

}  // namespace

TiTxtResult ParseTiTxt(std::string_view text, std::span<BslBlock> blocks, TiTxtOptions options) {
  return Parse<ClassicTraits>(text, blocks, options);
}

TiTxtResult ParseTiTxt54(std::string_view text, std::span<Bsl54Block> blocks,
                         TiTxtOptions options) {
  return Parse<F54Traits>(text, blocks, options);
}

}  // namespace mu
