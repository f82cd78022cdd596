#include "loaders/TiTxt.h"

#include <algorithm>

namespace mu {

std::string_view to_string(TiTxtError error) {
  switch (error) {
    case TiTxtError::None: return "no error";
    case TiTxtError::TooManyBlocks: return "the image needs more blocks than the loader's list holds";
    case TiTxtError::AddressOutOfRange: return "an address lies beyond the loader's address range";
    case TiTxtError::LowAfterHigh: return "a section below 64 KB follows one above 64 KB";
    case TiTxtError::UnsplittableSection: return "a section runs across 0xFFFF from an odd address";
    case TiTxtError::NoVectorBlock: return "memory above 64 KB but no interrupt-vector block";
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

// Up to the first non-digit; saturates so that an over-long address is
// recognisably out of range rather than wrapped.
std::uint64_t ParseAddress(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  std::uint64_t v = 0;
  for (; i < s.size() && HexDigit(s[i]) >= 0; ++i) v = std::min<std::uint64_t>(v * 16 + HexDigit(s[i]), 1ull << 40);
  return v;
}

// A pair is read up to its first character that is not a hexadecimal digit.
std::uint8_t ParsePair(std::string_view pair) {
  int v = 0;
  for (char c : pair) {
    const int d = HexDigit(c);
    if (d < 0) break;
    v = v * 16 + d;
  }
  return static_cast<std::uint8_t>(v);
}

// Feeds the sink address lines, data bytes and data-line ends.
template <class Sink>
void ScanText(std::string_view text, Sink& sink) {
  std::size_t i = 0;
  while (i < text.size() && !sink.Failed()) {
    std::size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != 'q') ++end;
    std::string_view line = text.substr(i, end - i);
    std::size_t lead = 0;
    while (lead < line.size() && IsBlank(line[lead])) ++lead;
    line.remove_prefix(lead);
    if (!line.empty() && line[0] == '@') {
      sink.Address(ParseAddress(line.substr(1)));
    } else if (!line.empty()) {
      bool any = false;
      std::size_t t = 0;
      while (t < line.size()) {
        while (t < line.size() && IsBlank(line[t])) ++t;
        std::size_t te = t;
        while (te < line.size() && !IsBlank(line[te])) ++te;
        for (std::size_t p = t; p < te; p += 2) {
          sink.Byte(ParsePair(line.substr(p, std::min<std::size_t>(2, te - p))));
          any = true;
        }
        t = te;
      }
      if (any) sink.LineEnd();
    }
    if (end < text.size() && text[end] == 'q') break;
    i = end + 1;
  }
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
  explicit Builder(std::span<Block> blocks) : blocks_(blocks) {
    std::fill(blocks_.begin(), blocks_.end(), Block{});
  }

  bool Failed() const { return !result_.Ok(); }

  void Address(std::uint64_t address) {
    Close();
    if (Failed()) return;
    if (address >= Traits::kAddressEnd) return Fail(TiTxtError::AddressOutOfRange, address);
    if (Traits::kClassic && address < 0x10000 && firstHigh_ >= 0)
      return Fail(TiTxtError::LowAfterHigh, address);
    Open(static_cast<std::uint32_t>(address));
  }

  void Byte(std::uint8_t b) {
    if (!open_ || Failed()) return;  // bytes before the first address line go nowhere
    if (len_ == kBlockDataMax) {
      CloseByRule();
      if (Failed()) return;
    }
    const std::uint64_t at = std::uint64_t(phys_) + len_;
    if (at >= Traits::kAddressEnd) return Fail(TiTxtError::AddressOutOfRange, at);
    if (Traits::kClassic && !high_ && at == 0x10000) {
      // The loader reaches 0x10000 and up only through its memory offset,
      // so the block must end at 0xFFFF and a high block take the rest.
      if (len_ % 2 != 0) return Fail(TiTxtError::UnsplittableSection, phys_);
      Close();
      Open(0x10000);
      if (Failed()) return;
    }
    blocks_[Index()].Data[len_++] = b;
  }

  void LineEnd() {
    if (!open_ || Failed()) return;
    if (++lines_ >= kLinesPerBlock) CloseByRule();
  }

  TiTxtResult Finish() {
    Close();
    if (Failed()) return result_;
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
    if (hasHigh && tops == 0) {
      Fail(TiTxtError::NoVectorBlock, 0x10000);
      return result_;
    }
    if (Traits::kClassic && firstHigh_ >= 0) {
      // low, high, separator, top: the separator tells the driver to switch
      // the offset back and erase the top segment.
      if (n + 1 > static_cast<int>(blocks_.size())) {
        Fail(TiTxtError::TooManyBlocks, 0);
        return result_;
      }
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

  void Fail(TiTxtError error, std::uint64_t at) {
    if (Failed()) return;
    result_.Error = error;
    result_.ErrorAddress = static_cast<std::uint32_t>(std::min<std::uint64_t>(at, 0xFFFFFFFF));
    open_ = false;
  }

  void Open(std::uint32_t phys) {
    if (count_ >= static_cast<int>(blocks_.size())) return Fail(TiTxtError::TooManyBlocks, phys);
    open_ = true;
    phys_ = phys;
    len_ = 0;
    lines_ = 0;
    high_ = Traits::kClassic && phys >= 0x10000;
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
  int count_ = 0;  // blocks closed with data
  bool open_ = false;
  std::uint32_t phys_ = 0;  // full address of the open block
  std::size_t len_ = 0;
  int lines_ = 0;
  bool high_ = false;
  int firstHigh_ = -1;
  TiTxtResult result_;
};

template <class Traits>
TiTxtResult Parse(std::string_view text, std::span<typename Traits::Block> blocks) {
  Builder<Traits> builder(blocks);
  ScanText(text, builder);
  return builder.Finish();
}

}  // namespace

TiTxtResult ParseTiTxt(std::string_view text, std::span<BslBlock> blocks) {
  return Parse<ClassicTraits>(text, blocks);
}

TiTxtResult ParseTiTxt54(std::string_view text, std::span<Bsl54Block> blocks) {
  return Parse<F54Traits>(text, blocks);
}

}  // namespace mu
