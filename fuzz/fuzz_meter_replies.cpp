// The meter's reply lines as the window reads them: the bytes arrive in reads
// of up to 250 bytes (the fuzzer's first bytes choose the cuts), 0x00 bytes
// and all. Oracles: the buffer never holds more than its size; an echoed line
// holds no CR LF; every event's text is the one the reader had just read and
// stays readable while the event queue can hold it; and 0x00 bytes are noise:
// the same bytes without them give the same lines and events.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "app/AppMessages.h"
#include "app/MeterReplies.h"
#include "core/Events.h"

namespace {

using namespace mu;

struct Posted {
  std::int32_t code;
  std::intptr_t data;
  std::string text;    // the text or value bytes the event pointed to when posted
  bool value = false;  // text holds a value's bytes, not a text
  bool operator==(const Posted& o) const { return code == o.code && text == o.text; }
};

struct Sink final : IReplySink {
  explicit Sink(const MeterReplyReader& r) : reader(r) {}
  const MeterReplyReader& reader;
  std::vector<std::string> lines;
  std::vector<Posted> posted;
  int answered = 0;

  void EchoLine(std::string_view line) override {
    MU_FUZZ_CHECK(line.find("\r\n") == std::string_view::npos);
    lines.emplace_back(line);
    // What the line's events carry, in their order: the parameter text of an
    // "I."/"B." reply, then the value of a "$" reply (a line with no reply
    // marker at all posts nothing).
    auto has = [&](std::string_view m) { return line.find(m) != std::string_view::npos; };
    const bool reply = has("A.") || has("C.") || has("I.") || has("B.") || has("!") || has("?");
    textPending = reply && (has("I.") || has("B."));
    valuePending = reply && has("$");
  }
  void PostReply(std::int32_t code, std::intptr_t data) override {
    Posted p{code, data, {}};
    const auto* pointed = reinterpret_cast<const char*>(data);
    if (textPending) {
      textPending = false;
      p.text = pointed;
      MU_FUZZ_CHECK(p.text == reader.ReplyParameter);
    } else if (valuePending) {
      valuePending = false;
      MU_FUZZ_CHECK(std::memcmp(pointed, &reader.ReplyValue, sizeof(float)) == 0);
      p.text.assign(pointed, sizeof(float));
      p.value = true;
    } else if (code == MSG_BOOT_ANSWER) {
      p.text = pointed;
      MU_FUZZ_CHECK(p.text == reader.ReplyText);
    } else if (code == MSG_LAB_ANSWER) {
      MU_FUZZ_CHECK(data == reader.BootAnswerByte);
      p.text = std::to_string(data);
      p.value = true;
    } else {
      MU_FUZZ_CHECK(data == 0);
    }
    posted.push_back(std::move(p));
  }
  bool textPending = false, valuePending = false;
  void PortAnswered() override { ++answered; }
};

struct Outcome {
  std::vector<std::string> lines;
  std::vector<Posted> posted;
};

Outcome Feed(const std::vector<std::string_view>& reads) {
  MeterReplyReader reader;
  Sink sink(reader);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    reader.MakeRoom();
    reader.Append(reads[i]);
    MU_FUZZ_CHECK(reader.Held().size() <= MeterReplyReader::kBufferSize);
    reader.Process(sink, i % 2 == 0);
  }
  // The texts of the events a full queue can still hold are intact.
  const std::size_t keep = std::min<std::size_t>(sink.posted.size(), TEvents::kCapacity);
  for (std::size_t i = sink.posted.size() - keep; i < sink.posted.size(); ++i) {
    const Posted& p = sink.posted[i];
    if (p.data != 0 && !p.value) MU_FUZZ_CHECK(p.text == reinterpret_cast<const char*>(p.data));
  }
  return {std::move(sink.lines), std::move(sink.posted)};
}

// Cuts `bytes` into reads that hold `sizes` bytes other than 0x00 each (a
// 0x00 goes with the bytes before it), as a line would deliver them.
std::vector<std::string_view> Reads(std::string_view bytes, const std::vector<std::size_t>& sizes) {
  std::vector<std::string_view> reads;
  std::size_t at = 0;
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    std::size_t end = at, counted = 0;
    const std::size_t want = sizes.empty() ? MeterReplyReader::kReadChunk : sizes[i % sizes.size()];
    while (end < bytes.size() && (counted < want || bytes[end] == '\0'))
      counted += bytes[end++] != '\0';
    reads.push_back(bytes.substr(at, end - at));
    at = end;
  }
  return reads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices in(data, size);
  std::vector<std::size_t> cuts;
  for (std::uint8_t n = in.Byte() % 8; n > 0; --n)
    cuts.push_back(1 + in.Byte() % MeterReplyReader::kReadChunk);
  const std::string_view bytes = fuzz::AsText(in.Rest());
  const Outcome with = Feed(Reads(bytes, cuts));
  // Short inputs only: the reads stay within the buffer, which so never has
  // to drop bytes, and each read within the port's chunk.
  if (bytes.size() <= MeterReplyReader::kBufferSize - MeterReplyReader::kReadChunk &&
      bytes.find('\0') != std::string_view::npos) {
    std::string clean(bytes);
    std::erase(clean, '\0');
    const Outcome without = Feed(Reads(clean, cuts));
    if (with.lines != without.lines || with.posted != without.posted) {
      for (const Outcome* o : {&with, &without}) {
        std::fprintf(stderr, "%s 0x00 bytes:\n", o == &with ? "with" : "without");
        for (const auto& line : o->lines) std::fprintf(stderr, "  line \"%s\"\n", line.c_str());
        for (const auto& p : o->posted)
          std::fprintf(stderr, "  event %d \"%s\"\n", p.code, p.text.c_str());
      }
      fuzz::Fail("0x00 bytes changed what was read", __FILE__, __LINE__);
    }
  }
  return 0;
}
