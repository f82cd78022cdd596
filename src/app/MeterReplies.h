// Reading the meter's replies: the bounded receive buffer, its split into
// CR LF lines, the classification of each line by its markers, and the
// binary answers of a meter waiting in its boot loader.
//
// Pure: bytes in, calls on a sink out. The texts and values that events
// point to stay valid until many later replies have been read (a ring of
// kKeep entries, more than the event queue holds).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mu {

class IReplySink {
 public:
  virtual ~IReplySink() = default;
  // Every complete line, as it arrived (without CR LF).
  virtual void EchoLine(std::string_view line) = 0;
  // An event for the queue: reply codes, MSG_METER_ACK, ... with its data.
  virtual void PostReply(std::int32_t code, std::intptr_t data) = 0;
  // The port answered (a prompt or a binary answer).
  virtual void PortAnswered() = 0;
};

class MeterReplyReader {
 public:
  static constexpr std::size_t kBufferSize = 1000;
  static constexpr std::size_t kReadChunk = 250;
  static constexpr std::size_t kKeep = 64;

  // Makes room for one read of up to kReadChunk bytes: when the buffer is too
  // full (no CR LF came for a long time), its oldest bytes are dropped.
  void MakeRoom();
  // Appends what a read returned (at most the free space is taken); 0x00
  // bytes are dropped.
  void Append(std::string_view bytes);
  // Splits, classifies and posts; see the rules in the implementation.
  void Process(IReplySink& sink, bool portSelected);
  void Clear() { fill_ = 0; }
  std::string_view Held() const { return {buffer_.data(), fill_}; }

  // What the last classified line left behind.
  std::string LineBuffer;
  std::string ReplyText;
  std::int32_t ReplyCode = 0;
  std::string ReplyParameter;
  float ReplyValue = 0;
  bool ReplySeen = false;
  bool BinaryAnswerSeen = false;
  std::uint8_t BootAnswerByte = 0;

 private:
  void Classify(const std::string& line, IReplySink& sink, bool& portSelected);
  bool TakeFrame(IReplySink& sink);
  bool TakeAnswerByte(IReplySink& sink);
  void Remove(std::size_t from, std::size_t count);
  std::intptr_t KeepText(std::string text);
  std::intptr_t KeepValue(float value);

  std::array<char, kBufferSize> buffer_{};
  std::size_t fill_ = 0;
  std::array<std::string, kKeep> texts_;
  std::array<float, kKeep> values_{};
  std::size_t nextText_ = 0, nextValue_ = 0;
};

// atol: leading blanks, an optional sign, then digits; 0 when there are none.
std::int32_t AtolLike(std::string_view text);

}  // namespace mu
