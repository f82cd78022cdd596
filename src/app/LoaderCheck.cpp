/*
 * Checks whether a port is answered by a real boot loader, as a step machine that the meter link
 * feeds. Begin picks the first bytes to send and the starting step for the kind. Take adds each
 * read to held_ and lets Judge test it. TimedOut either sends one more SYNC or fails. The classic
 * kind goes from Sync (or SyncAgain) to Version, F5xx starts at Version, and Frame stays at Wake.
 * Each judge stays Pending while the answer is incomplete. Once verdict_ leaves Pending, Take and
 * TimedOut only return it and send nothing.
 */
#include "app/LoaderCheck.h"

#include <cstdio>
#include <span>

#include "app/AppMessages.h"
#include "app/MeterReplies.h"
#include "loaders/BslFrames.h"

namespace mu {

namespace {

// The first bytes of an answer as the log shows them ("90 A0 ...").
std::string Shown(std::string_view bytes) {
  constexpr std::size_t kShown = 8;
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])));
    if (!text.empty()) text += ' ';
    text += hex;
  }
  // Ten bytes give the first eight in hex followed by " ...", and an empty answer gives an empty
  // text.
  if (bytes.size() > kShown) text += " ...";
  return text;
}

// The command byte of the classic loader's data frame (an echoed command
// carries its own code there).
constexpr std::uint8_t kClassicDataFrame = 0x00;

std::string AsText(const bsl::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The span views held_ itself, so it is valid only until held_ next changes; each judge builds it
// anew for that reason.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Takes the frames the reply reader finds (their texts), nothing else.
struct FrameSink final : IReplySink {
  bool found = false;
  std::string text;
  void EchoLine(std::string_view) override {}
  void PostReply(std::int32_t code, std::intptr_t data) override {
    // Only the first boot answer counts, and a null data pointer gives an empty text.
    if (code != MSG_BOOT_ANSWER || found) return;
    found = true;
    text = data ? reinterpret_cast<const char*>(data) : "";
  }
  void PortAnswered() override {}
};

}  // namespace

LoaderCheck::LoaderCheck(Kind kind, std::string wake, std::string banner)
    : kind_(kind), wake_(std::move(wake)), banner_(std::move(banner)) {}

std::string LoaderCheck::Begin() {
  held_.clear();
  switch (kind_) {
    case Kind::Classic:
      step_ = Step::Sync;
      return std::string(1, static_cast<char>(bsl::kSync));
    case Kind::F5xx:
      step_ = Step::Version;
      return AsText(bsl::Packet54TxBslVersion());
    case Kind::Frame:
      step_ = Step::Wake;
      return wake_;
  }
  return {};
}

LoaderCheck::Verdict LoaderCheck::Fail(std::string why) {
  verdict_ = Verdict::Failed;
  why_ = std::move(why);
  return verdict_;
}

LoaderCheck::Verdict LoaderCheck::Take(std::string_view bytes, std::string& send) {
  send.clear();
  // After a verdict, further bytes are not kept or judged.
  if (verdict_ != Verdict::Pending) return verdict_;
  held_.append(bytes);
  return Judge(send);
}

LoaderCheck::Verdict LoaderCheck::Judge(std::string& send) {
  // An empty read leaves everything as it was.
  if (held_.empty()) return verdict_;
  switch (step_) {
    case Step::Sync:
    case Step::SyncAgain: {
      // The answer to SYNC is the one byte DATA_ACK; what follows it in the
      // same read belongs to no command and fails the next step.
      if (static_cast<std::uint8_t>(held_[0]) != bsl::kDataAck)
        return Fail("the SYNC of the boot-loader check was answered " + Shown(held_));
      // Dropping the acknowledgement leaves the rest of this read for the version step.
      held_.erase(0, 1);
      step_ = Step::Version;
      send = AsText(bsl::ClassicTxBslVersion());
      // Bytes already read after the ACK are judged at once. If they fail, the version request is
      // withdrawn, so nothing goes out after the verdict.
      if (!held_.empty() && Judge(send) == Verdict::Failed) send.clear();
      return verdict_;
    }
    case Step::Version:
      return kind_ == Kind::Classic ? JudgeClassicVersion() : JudgeF5xxVersion();
    case Step::Wake:
      return JudgeFrame();
  }
  return verdict_;
}

LoaderCheck::Verdict LoaderCheck::JudgeClassicVersion() {
  const auto bytes = AsBytes(held_);
  // A classic data frame starts with the SYNC byte, so anything else fails at once without waiting
  // for more bytes.
  if (bytes[0] != bsl::kSync)
    return Fail("TX BSL version was answered " + Shown(held_) + ", not by a data frame");
  switch (bsl::ClassicFrameState(bytes)) {
    case bsl::FrameState::Incomplete:
      return verdict_;
    case bsl::FrameState::Invalid:
      return Fail("TX BSL version was answered by a malformed frame " + Shown(held_));
    case bsl::FrameState::Complete:
      break;
  }
  // The checksum covers only the frame's own size, so bytes after the frame are not tested.
  if (!bsl::ClassicFrameChecksumOk(bytes.first(bsl::ClassicFrameSize(bytes))))
    return Fail("the answer to TX BSL version fails its checksum: " + Shown(held_));
  if (bytes[1] != kClassicDataFrame)
    return Fail("TX BSL version was answered by a frame that is no data frame (an echo?): " +
                Shown(held_));
  verdict_ = Verdict::Passed;
  return verdict_;
}

LoaderCheck::Verdict LoaderCheck::JudgeF5xxVersion() {
  const auto bytes = AsBytes(held_);
  if (bytes[0] != bsl::kAck54)
    return Fail("TX BSL version was answered " + Shown(held_) + ", not acknowledged");
  const auto packet = bytes.subspan(1);
  // Only the acknowledgement has arrived so far, so the check waits for the packet.
  if (packet.empty()) return verdict_;
  if (packet[0] != bsl::kHeader54)
    return Fail("TX BSL version was answered " + Shown(held_) + ", not by a packet");
  switch (bsl::Packet54State(packet)) {
    case bsl::FrameState::Incomplete:
      return verdict_;
    case bsl::FrameState::Invalid:
      return Fail("TX BSL version was answered by a malformed packet " + Shown(held_));
    case bsl::FrameState::Complete:
      break;
  }
  // The CRC and the kind are tested over the packet's own size only, and bytes after it are
  // ignored.
  const auto whole = packet.first(bsl::Packet54Size(packet));
  if (!bsl::Packet54CrcOk(whole) || bsl::Packet54Core(whole).empty() ||
      bsl::Packet54Core(whole)[0] != bsl::kDataResponse54)
    return Fail("the answer to TX BSL version fails its CRC or kind: " + Shown(held_));
  verdict_ = Verdict::Passed;
  return verdict_;
}

LoaderCheck::Verdict LoaderCheck::JudgeFrame() {
  MeterReplyReader reader;
  FrameSink sink;
  // The reader is built anew on each call and rereads held_ from its start, capped at its buffer
  // size, so a frame that lies beyond that cap is never seen.
  reader.Append(std::string_view(held_).substr(0, MeterReplyReader::kBufferSize));
  reader.Process(sink, true);
  if (!sink.found) {
    // Bytes that hold no frame keep arriving: a chattering port, no loader.
    if (held_.size() >= MeterReplyReader::kBufferSize)
      return Fail("the wake-up sequence was answered by " + Shown(held_) + ", no frame");
    return verdict_;
  }
  // With an empty banner, every frame fails.
  if (banner_.empty() || sink.text != banner_)
    return Fail("the wake-up sequence was answered by a frame with another banner (\"" +
                sink.text + "\")");
  verdict_ = Verdict::Passed;
  return verdict_;
}

LoaderCheck::Verdict LoaderCheck::TimedOut(std::string& send) {
  send.clear();
  if (verdict_ != Verdict::Pending) return verdict_;
  // Only the first time-out of the Sync step, with nothing read, repeats SYNC. The step then
  // becomes SyncAgain, so a second time-out fails.
  if (step_ == Step::Sync && held_.empty()) {
    // The loader took the probe's SYNC and read ours as a frame header.
    step_ = Step::SyncAgain;
    send = std::string(1, static_cast<char>(bsl::kSync));
    return verdict_;
  }
  return Fail(held_.empty() ? "no answer to the boot-loader check"
                            : "an incomplete answer to the boot-loader check: " + Shown(held_));
}

}  // namespace mu
