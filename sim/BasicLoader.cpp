#include "BasicLoader.h"

#include <cstdio>

#include "SRecord.h"

namespace metersim {

namespace {

std::string Hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04llX", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

BasicLoader::BasicLoader(const Profile& profile, FaultPlan& faults, Memory& memory)
    : profile_(profile), faults_(faults), memory_(memory) {}

void BasicLoader::Activate(Exchange& out) {
  state_ = State::Reading;
  buffer_.clear();
  garbled_ = false;
  started_ = false;
  stream_ = ReceivedFile{profile_.BasicFile, {}, false};
  records_ = dataBytes_ = 0;
  memory_.EraseMain();
  out.Note("Basic-Loader at " + std::to_string(profile_.BasicBaud) + " baud" +
           (profile_.BasicRtsCts ? " with RTS/CTS" : "") + ": main flash erased");
  for (const auto& t : profile_.BasicScript)
    out.Answers.push_back({"basic-text", {Piece::MakeLine(t.Text)}, t.DelayMs});
}

void BasicLoader::Garbled() {
  buffer_.clear();
  garbled_ = true;
}

std::optional<ReceivedFile> BasicLoader::Stream() const {
  if (!started_) return std::nullopt;
  return stream_;
}

void BasicLoader::Receive(std::string_view bytes, const LineSettings& line, Exchange& out) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", at);
    const std::string_view piece =
        bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // CR LF is one line end (when both are here; a lone LF later is an empty line).
    if (end != std::string_view::npos && bytes[end] == '\r' && end + 1 < bytes.size() &&
        bytes[end + 1] == '\n')
      ++end;
    if (!started_ && buffer_.empty() && !garbled_ && piece.starts_with('S')) {
      started_ = true;
      out.Note("first S-record: the stream is kept as " + Printable(stream_.Name));
    }
    if (started_)
      stream_.Data.append(
          bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end + 1 - at));
    buffer_.append(piece);
    if (end == std::string_view::npos) {
      if (buffer_.size() > kMaxLine) {
        out.Note("line longer than " + std::to_string(kMaxLine) + " bytes");
        Garbled();
      }
      return;
    }
    at = end + 1;
    std::string text = std::move(buffer_);
    buffer_.clear();
    if (garbled_) {
      garbled_ = false;
      if (started_ && state_ == State::Reading) {
        Defect("a record with unreadable bytes", out);
      } else {
        out.Note("line with unreadable bytes ignored");
      }
      continue;
    }
    if (!text.empty()) Take(text, line, out);
    if (out.HungUp) return;
  }
}

void BasicLoader::Take(std::string_view text, const LineSettings& line, Exchange& out) {
  out.Got(Piece::MakeLine(text));
  if (!started_) {
    out.Note("not an S-record: ignored (the loader waits for its S-records)");
    return;
  }
  out.Arrived("srec");
  if (state_ != State::Reading) {
    out.Note(state_ == State::Programmed ? "ignored: programming has ended"
                                         : "ignored after the defective record");
    return;
  }
  const std::string what = "record " + std::to_string(++records_);
  if (profile_.BasicRtsCts && !line.RtsCts)
    return Defect(what + " overran the loader (no RTS/CTS handshake)", out);
  if (auto fault = faults_.Hits(FaultKind::Reject, "srec"))
    return Defect(what + ": fault " + *fault, out);
  std::string error;
  auto record = ParseSRecord(text, error);
  if (!record) return Defect(what + ": " + error, out);

  if (record->IsData()) {
    const std::uint64_t first = record->Address;
    const std::uint64_t last = first + record->Data.size() - (record->Data.empty() ? 0 : 1);
    const std::string range = Hex(first) + ".." + Hex(last);
    bool flash = last < Memory::kSize;
    for (std::uint64_t a = first; flash && a <= last && !record->Data.empty(); ++a)
      flash = memory_.IsFlash(static_cast<std::uint32_t>(a));
    if (!flash) return Defect(what + ": " + range + " is not flash", out);
    if (!memory_.Write(record->Address, record->Data))
      return Defect(what + ": " + range + " reads back wrong (written before?)", out);
    dataBytes_ += record->Data.size();
  } else if (record->Type == '0') {
    out.Note(what + ": header " + Printable(record->Data));
  } else if (record->IsEnd()) {
    state_ = State::Programmed;
    stream_.Complete = true;
    out.Note(what + ": end, start address " + Hex(record->Address) + "; " +
             std::to_string(dataBytes_) + " bytes programmed");
    out.FlashProgrammed = true;
    out.FilesClosed.push_back(stream_);
    out.Answers.push_back(
        {"basic-done", {Piece::MakeLine(profile_.BasicDone)}, profile_.BasicDoneMs});
  }
  // S5/S6 (record counts) carry nothing to program.
}

void BasicLoader::Defect(const std::string& why, Exchange& out) {
  state_ = State::Defective;
  out.Note(why + ": the loader stops");
  out.Answers.push_back({"srec", {Piece::MakeLine(profile_.BasicDefect)}});
}

}  // namespace metersim
