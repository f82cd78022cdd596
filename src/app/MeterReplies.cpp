#include "app/MeterReplies.h"

#include <algorithm>
#include <cstring>

#include "app/AppMessages.h"
#include "app/CNumbers.h"
#include "core/Events.h"

namespace mu {

namespace {

struct FrameKind {
  std::string_view header;
  char start, end;  // the text lies between them
};
// Frames of a meter in its boot loader; they all end with 0x16.
constexpr std::array<FrameKind, 3> kFrames = {{
    {"h00h", '\x1D', '\x0C'},
    {"h11h", '\x1E', '\x0A'},
    {"h,,h", '\x19', '\x0C'},
}};
constexpr char kFrameEnd = '\x16';
constexpr char kAnswerBytes[] = {'\x90', 'Q'};
// Markers of the meter's echo of a command.
constexpr std::string_view kEchoMarkers[] = {"A.", "C."};

std::size_t Find(std::string_view text, std::string_view pattern, std::size_t from = 0) {
  return text.find(pattern, from);
}

}  // namespace

std::int32_t AtolLike(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) value = INT32_MAX;  // bounded, never overflowing
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

void MeterReplyReader::Remove(std::size_t from, std::size_t count) {
  count = std::min(count, fill_ - from);
  std::memmove(buffer_.data() + from, buffer_.data() + from + count, fill_ - from - count);
  fill_ -= count;
}

void MeterReplyReader::MakeRoom() {
  const std::size_t free = kBufferSize - fill_;
  if (free < kReadChunk) Remove(0, kReadChunk - free);
}

void MeterReplyReader::Append(std::string_view bytes) {
  // A 0x00 is never part of a reply (a meter sends them while it powers up):
  // kept, it would hide every reply behind it until the buffer dropped it.
  for (char c : bytes) {
    if (fill_ == kBufferSize) break;
    if (c != '\0') buffer_[fill_++] = c;
  }
}

std::intptr_t MeterReplyReader::KeepText(std::string text) {
  std::string& slot = texts_[nextText_++ % kKeep];
  slot = std::move(text);
  return reinterpret_cast<std::intptr_t>(slot.c_str());
}

std::intptr_t MeterReplyReader::KeepValue(float value) {
  float& slot = values_[nextValue_++ % kKeep];
  slot = value;
  return reinterpret_cast<std::intptr_t>(&slot);
}

void MeterReplyReader::Classify(const std::string& line, IReplySink& sink, bool& portSelected) {
  auto pos = [&](std::string_view marker) -> std::size_t {
    std::size_t at = line.find(marker);
    return at == std::string::npos ? 0 : at + 1;  // 1-based, 0 = absent
  };
  const std::size_t a = pos("A."), c = pos("C."), i = pos("I."), b = pos("B.");
  const std::size_t hash = pos("#"), dollar = pos("$"), bang = pos("!"), quest = pos("?");
  if (!a && !c && !i && !b && !bang && !quest) return;  // only echoed

  ReplySeen = true;
  const std::size_t m = a + c + i + b;
  ReplyText = m < line.size() ? line.substr(m) : std::string();
  auto codeAt = [&](std::size_t index) {
    return index < line.size() ? AtolLike(std::string_view(line).substr(index)) : 0;
  };
  if (i || b) {
    ReplyCode = codeAt(m + 1);
    ReplyParameter = hash ? line.substr(hash) : std::string();
    sink.PostReply(ReplyCode, KeepText(ReplyParameter));
  }
  if (dollar) {
    // A "B." line counts here as if it had no "B.".
    ReplyCode = codeAt(m - b + 1);
    ReplyValue = static_cast<float>(ReadDoubleC(std::string_view(line).substr(dollar)));
    sink.PostReply(ReplyCode, KeepValue(ReplyValue));
  }
  if (bang) {
    sink.PostReply(MSG_METER_ACK, 0);
    if (!portSelected) {
      sink.PortAnswered();
      portSelected = true;
    }
  }
  if (a || c) sink.PostReply(MSG_METER_ECHO, 0);
  if (quest) sink.PostReply(MSG_METER_REJECT, 0);
}

bool MeterReplyReader::TakeFrame(IReplySink& sink) {
  const std::string_view visible = Held();
  for (const FrameKind& kind : kFrames) {
    const std::size_t h = Find(visible, kind.header);
    if (h == std::string_view::npos) continue;
    const std::size_t e = visible.find(kFrameEnd, h);
    // A header without its end byte waits for more bytes.
    if (e == std::string_view::npos) return false;
    std::string text;
    const std::size_t s = visible.find(kind.start, h);
    if (s != std::string_view::npos && s < e) {
      std::size_t stop = visible.find(kind.end, s + 1);
      if (stop == std::string_view::npos || stop > e) stop = e;
      text.assign(visible.substr(s + 1, stop - s - 1));
    }
    ReplyText = text;
    // Only the frame goes; bytes after it stay for the next pass.
    Remove(h, e - h + 1);
    BinaryAnswerSeen = true;
    sink.PostReply(MSG_BOOT_ANSWER, KeepText(std::move(text)));
    return true;
  }
  return false;
}

bool MeterReplyReader::TakeAnswerByte(IReplySink& sink) {
  const std::string_view visible = Held();
  for (const FrameKind& kind : kFrames)
    if (Find(visible, kind.header) != std::string_view::npos) return false;
  // Complete lines are read first: a "Q" inside one is text, not an answer.
  if (Find(visible, "\r\n") != std::string_view::npos) return false;
  // An echo line still arriving ("A.5588#Q" of "A.5588#QX47", cut by the
  // line after its "Q") holds no answer byte from its marker on.
  std::string_view searched = visible;
  for (std::string_view echo : kEchoMarkers) searched = searched.substr(0, searched.find(echo));
  for (char answer : kAnswerBytes) {
    if (searched.find(answer) == std::string_view::npos) continue;
    fill_ = 0;
    BootAnswerByte = static_cast<std::uint8_t>(answer);
    BinaryAnswerSeen = true;
    sink.PostReply(MSG_LAB_ANSWER, static_cast<std::intptr_t>(BootAnswerByte));
    return true;
  }
  return false;
}

void MeterReplyReader::Process(IReplySink& sink, bool portSelected) {
  for (;;) {
    bool progress = false;
    const std::size_t crlf = Find(Held(), "\r\n");
    if (crlf != std::string_view::npos) {
      LineBuffer.assign(buffer_.data(), crlf);
      Remove(0, crlf + 2);
      sink.EchoLine(LineBuffer);
      Classify(LineBuffer, sink, portSelected);
      progress = true;
    }
    if (TakeFrame(sink) || TakeAnswerByte(sink)) progress = true;
    if (BinaryAnswerSeen && !portSelected) {
      sink.PortAnswered();
      portSelected = true;
    }
    if (!progress) return;
  }
}

}  // namespace mu
