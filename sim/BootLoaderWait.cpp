#include "BootLoaderWait.h"

#include <array>

namespace metersim {

namespace {

using namespace std::string_view_literals;

// The wake-up sequences the program probes a silent meter with.
constexpr std::array<std::string_view, 4> kWakeSequences = {
    "\x68\x00\x00\x68\x00\x00\x00\x00\x16"sv,  // loader kind 0, first probe
    "\x80"sv,                                  // loader kind 1 (classic BSL synchronisation)
    "\x0D\x0A"sv,                              // loader kinds 2 and 3; kind 0, repeated probe
    "\x85\x01\x00\x1A"sv,                      // loader kind 1, repeated probe
};

struct FrameShape {
  BootAnswer Kind;
  std::string_view Header;
  char Start, End;  // bytes around the banner text
};

// The frames of the boot-loader generations: header, start byte, end byte.
constexpr std::array<FrameShape, 3> kFrames = {{
    {BootAnswer::FrameH00H, "h00h", '\x1D', '\x0C'},
    {BootAnswer::FrameH11H, "h11h", '\x1E', '\x0A'},
    {BootAnswer::FrameHCommaH, "h,,h", '\x19', '\x0C'},
}};

constexpr char kFrameEnd = '\x16';

}  // namespace

std::string BootAnswerBytes(BootAnswer kind, std::string_view banner) {
  if (kind == BootAnswer::Byte90) return "\x90";
  if (kind == BootAnswer::ByteQ) return "Q";
  for (const auto& f : kFrames)
    if (f.Kind == kind)
      return std::string(f.Header) + f.Start + std::string(banner) + f.End + kFrameEnd;
  return {};
}

BootLoaderWait::BootLoaderWait(const Profile& profile)
    : profile_(profile), wake_(profile.BootWake) {
  if (wake_.empty()) wake_.assign(kWakeSequences.begin(), kWakeSequences.end());
}

void BootLoaderWait::Receive(std::string_view bytes, const LineSettings& /*line*/, Exchange& out) {
  out.Got(Piece::MakeBinary(bytes));
  buffer_.append(bytes);
  std::size_t longest = 1;
  for (const auto& w : wake_) longest = std::max(longest, w.size());
  while (true) {
    // The earliest sequence in the buffer wins; the loader reads byte by byte.
    std::size_t at = std::string::npos;
    const std::string* found = nullptr;
    for (const auto& w : wake_) {
      auto p = buffer_.find(w);
      if (p < at) {
        at = p;
        found = &w;
      }
    }
    if (!found) break;
    std::string sequence = *found;
    buffer_.erase(0, at + sequence.size());
    out.Took(sequence);
    out.Arrived("wake");
    out.Note("wake-up sequence answered");
    out.Answers.push_back(
        {"wake",
         {Piece::MakeBinary(BootAnswerBytes(profile_.BootAnswerKind, profile_.BootBanner))}});
  }
  // Keep only what may still be the beginning of a sequence.
  if (buffer_.size() >= longest) buffer_.erase(0, buffer_.size() - (longest - 1));
}

}  // namespace metersim
