#include "Session.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "BasicLoader.h"
#include "BootLoaderWait.h"
#include "ChipMemory.h"
#include "ChipStart.h"
#include "ClassicBsl.h"
#include "CommandProtocol.h"
#include "F5xxBsl.h"
#include "WinCeTransfer.h"

namespace metersim {

namespace {

// Noise on the line (noise-between-lines and chatter): no CR LF, no reply
// marker (. ! ? # $), no frame header byte "h", no answer byte of a loader
// (90 and A0, "Q", 00, 51..56 hex), no frame start 80, no "S" of an
// S-record and no NUL, so that it can only delay a reply, never fake one.
constexpr std::string_view kNoise = "~^%&*<>-_=+";

// Answers that answer nothing that arrived: a hang-up keyed to them hits
// when they are due.
constexpr std::array<std::string_view, 3> kUnprompted = {"start", "basic-text", "basic-done"};

// What a byte stream at the wrong rate looks like to the receiver: framing
// debris, again without anything a reader could take for an answer.
constexpr std::string_view kGarbage = "\xFF\xF8\xE0\xFC\xF0\xFE";
constexpr std::size_t kGarbageMax = 8;

// A corrupted answer keeps its lines but loses its markers. A boot loader's
// frame or packet (80 ...) keeps its shape and fails its checksum; any other
// binary answer becomes "~" bytes.
void Corrupt(Piece& piece) {
  if (piece.Type == Piece::Kind::Binary) {
    if (piece.Bytes.size() >= 4 && piece.Bytes.front() == '\x80') {
      piece.Bytes.back() = static_cast<char>(~piece.Bytes.back());
      return;
    }
    std::fill(piece.Bytes.begin(), piece.Bytes.end(), '~');
    return;
  }
  for (char& c : piece.Bytes)
    if (c == '.' || c == '!' || c == '?' || c == '#' || c == '$') c = '~';
}

}  // namespace

Session::Session(Profile profile, std::vector<FaultSpec> faults)
    : profile_(std::move(profile)), faults_(std::move(faults)), memory_(BuildMemory(profile_.Bsl)) {
  auto command = std::make_unique<CommandProtocol>(profile_, faults_, memory_);
  command_ = command.get();
  protocols_.emplace("command", std::move(command));
  protocols_.emplace("boot-loader", std::make_unique<BootLoaderWait>(profile_));
  protocols_.emplace("classic-bsl", std::make_unique<ClassicBsl>(profile_, faults_, memory_));
  protocols_.emplace("f5xx-bsl", std::make_unique<F5xxBsl>(profile_, faults_, memory_));
  auto wince = std::make_unique<WinCeTransfer>(profile_, faults_);
  wince_ = wince.get();
  protocols_.emplace("wince", std::move(wince));
  auto basic = std::make_unique<BasicLoader>(profile_, faults_, memory_);
  basic_ = basic.get();
  protocols_.emplace("basic-loader", std::move(basic));
  startMode_ = profile_.Mode;
  if (profile_.Mode == MeterMode::Command) {
    switch (profile_.PowerOnKind) {
      case PowerOn::Firmware:
        break;
      case PowerOn::Loader:
        startMode_ = MeterMode::Bsl;
        powerOnNote_ = "power-on: the meter waits in its boot loader (power-on = loader)";
        break;
      case PowerOn::Auto: {
        PowerOnStart start = StartAtPowerOn(memory_);
        if (!start.Firmware) startMode_ = MeterMode::Bsl;
        powerOnNote_ = std::move(start.Note);
        break;
      }
    }
  }
  switch (startMode_) {
    case MeterMode::Command:
      active_ = protocols_["command"].get();
      break;
    case MeterMode::BootLoader:
      active_ = protocols_["boot-loader"].get();
      break;
    case MeterMode::Bsl:
      active_ =
          protocols_[profile_.Bsl.Family == BslFamily::F5xx ? "f5xx-bsl" : "classic-bsl"].get();
      break;
    case MeterMode::Silent:
      active_ = nullptr;
      break;
  }
  const FaultSpec* chatter = faults_.Chatter();
  chattering_ = chatter && chatter->Command.empty();
}

std::optional<std::chrono::milliseconds> Session::ChatterEvery() const {
  if (!chattering_) return std::nullopt;
  return std::chrono::milliseconds(faults_.Chatter()->Count);
}

std::string Session::ChatterByte() { return std::string(1, kNoise[noiseIndex_++ % kNoise.size()]); }

void Session::WatchHangUps(Exchange& ex, SessionStep& step) {
  ex.HangsUpAt = [this, &step](std::string_view key) {
    HangUpAt(key, step);
    return step.HangUp;
  };
}

void Session::HangUpAt(std::string_view key, SessionStep& step) {
  auto fault = faults_.Hits(FaultKind::HangUp, key);
  if (!fault || step.HangUp) return;
  step.HangUp = true;
  step.Log.push_back({'-', "fault " + *fault +
                               ": the meter closes its end of the line before it answers " +
                               std::string(key) + " (it keeps its state)"});
}

const std::string& Session::Version() const { return command_->Version(); }

std::vector<ReceivedFile> Session::ReceivedFiles() const {
  std::vector<ReceivedFile> all = command_->Files().All();
  for (auto& f : wince_->Files()) all.push_back(std::move(f));
  if (auto stream = basic_->Stream()) all.push_back(std::move(*stream));
  return all;
}

std::string_view Session::Active() const { return active_ ? active_->Name() : std::string_view(); }

SessionStep Session::Receive(std::string_view bytes, const LineSettings& line) {
  SessionStep step;
  if (bytes.empty()) return step;
  if (!active_) {
    step.Log.push_back({'<', Readable(bytes)});
    return step;
  }
  UartSetting uart = active_->Uart();
  if (!uart.Reads(line)) {
    step.Log.push_back({'<', HexList(bytes)});
    step.Log.push_back({'-', "unreadable: the line is at " + Describe(line) + ", the meter at " +
                                 (uart.StopBits ? Describe(LineSettings{uart.Baud, uart.StopBits})
                                                : std::to_string(uart.Baud) + " baud")});
    active_->Garbled();
    if (profile_.Mismatch == MismatchAnswer::Garbage && !silenced_) {
      std::string garbage;
      for (std::size_t i = 0; i < std::min(bytes.size(), kGarbageMax); ++i)
        garbage += kGarbage[i % kGarbage.size()];
      std::string mark = HexList(garbage) + " (garbage)";
      step.Sends.push_back({garbage, std::chrono::milliseconds(profile_.DelayMs), {{0, mark}}});
    }
    return step;
  }
  Exchange ex;
  WatchHangUps(ex, step);
  active_->Receive(bytes, line, ex);
  Absorb(ex, step, line);
  if (step.HangUp) step.Sends.clear();
  return step;
}

void Session::Absorb(Exchange& ex, SessionStep& step, const LineSettings& line) {
  // A hand-over may hand over again, on activation or with the bytes passed
  // on; each pass is one protocol. Every pass with bytes passed on takes at
  // least one line of them, so the bound only stops a ping-pong of protocols
  // that would take nothing.
  constexpr int kMaxHops = 64;
  for (int hop = 0;; ++hop) {
    step.Log.insert(step.Log.end(), ex.Log.begin(), ex.Log.end());
    commands_.insert(commands_.end(), ex.Commands.begin(), ex.Commands.end());
    std::move(ex.FilesClosed.begin(), ex.FilesClosed.end(), std::back_inserter(step.FilesClosed));
    step.FirmwareStarted = step.FirmwareStarted || ex.FirmwareStarted;
    step.FlashProgrammed = step.FlashProgrammed || ex.FlashProgrammed;
    for (const auto& key : ex.Arrivals) HangUpAt(key, step);
    for (const auto& answer : ex.Answers) Emit(answer, step);
    if (ex.HandOver.empty()) return;
    if (ex.HandOver == kHalted) {
      active_ = nullptr;
      step.Log.push_back({'-', "the chip runs no program: nothing answers any more"});
      return;
    }
    auto it = protocols_.find(ex.HandOver);
    if (it == protocols_.end()) {
      step.Log.push_back({'-', "no protocol named " + ex.HandOver});
      return;
    }
    if (hop == kMaxHops) {
      step.Log.push_back(
          {'-', "hand-over to " + ex.HandOver + " refused: too many in one delivery"});
      return;
    }
    active_ = it->second.get();
    const bool resume = ex.Resume;
    std::string forward = std::move(ex.Forward);
    step.Log.push_back(
        {'-', std::string(resume ? "line handed back to " : "line handed to ") + ex.HandOver});
    ex = Exchange{};
    WatchHangUps(ex, step);
    if (resume)
      active_->Resume(ex);
    else
      active_->Activate(ex);
    if (forward.empty()) continue;
    if (!active_->Uart().Reads(line)) {
      // They came at the rate of the protocol that passed them on.
      ex.Note(std::to_string(forward.size()) + " byte(s) passed on are unreadable at " +
              Describe(line));
      active_->Garbled();
      continue;
    }
    active_->Receive(forward, line, ex);
  }
}

std::string Session::Noise() {
  std::string noise;
  for (unsigned i = 0; i < faults_.NoiseBytes(); ++i)
    noise += kNoise[noiseIndex_++ % kNoise.size()];
  return noise;
}

void Session::Emit(const Answer& answer, SessionStep& step) {
  const auto note = [&](std::string text) { step.Log.push_back({'-', std::move(text)}); };
  // Each kind is asked once per answer, so that occurrences count alike.
  auto lose = faults_.Hits(FaultKind::LoseReply, answer.Command);
  auto corrupt = faults_.Hits(FaultKind::CorruptReply, answer.Command);
  auto split = faults_.Hits(FaultKind::SplitReply, answer.Command);
  auto silence = faults_.Hits(FaultKind::SilenceFrom, answer.Command);
  if (std::find(kUnprompted.begin(), kUnprompted.end(), answer.Command) != kUnprompted.end())
    HangUpAt(answer.Command, step);
  if (!chattering_ && faults_.Hits(FaultKind::Chatter, answer.Command)) {
    chattering_ = true;
    note("fault " + faults_.Chatter()->Text + ": a noise byte every " +
         std::to_string(faults_.Chatter()->Count) + " ms from the answer to " + answer.Command +
         " on");
  }
  if (step.HangUp || silenced_) return;
  if (silence) {
    silenced_ = true;
    note("fault " + *silence + ": the meter falls silent");
    return;
  }
  if (lose) {
    note("fault " + *lose + ": answer to " + answer.Command + " not sent");
    return;
  }
  if (corrupt)
    note("fault " + *corrupt + ": markers of the answer to " + answer.Command + " destroyed");

  Transmit t;
  t.PauseBefore = std::chrono::milliseconds(profile_.DelayMs + answer.DelayMs);
  auto silenceAfter = faults_.SilenceAfter();
  for (Piece piece : answer.Pieces) {
    if (silenceAfter && piecesSent_ >= *silenceAfter) {
      silenced_ = true;
      note("fault silence-after:" + std::to_string(*silenceAfter) + ": the meter falls silent");
      break;
    }
    if (faults_.NoiseBytes() > 0 && piecesSent_ > 0) {
      std::string noise = Noise();
      t.Marks.emplace_back(t.Bytes.size(), HexList(noise) + " (noise)");
      t.Bytes += noise;
    }
    if (corrupt) Corrupt(piece);
    t.Marks.emplace_back(t.Bytes.size(), Describe(piece));
    t.Bytes += piece.Bytes;
    ++piecesSent_;
  }
  if (t.Bytes.empty()) return;
  if (!split || t.Bytes.size() < 2) {
    step.Sends.push_back(std::move(t));
    return;
  }
  note("fault " + *split + ": answer to " + answer.Command + " split");
  const std::size_t cut = t.Bytes.size() / 2;
  Transmit second;
  second.Bytes = t.Bytes.substr(cut);
  second.PauseBefore = kSplitPause;
  for (const auto& [offset, text] : t.Marks)
    if (offset >= cut) second.Marks.emplace_back(offset - cut, text);
  std::erase_if(t.Marks, [&](const auto& m) { return m.first >= cut; });
  t.Bytes.resize(cut);
  step.Sends.push_back(std::move(t));
  step.Sends.push_back(std::move(second));
}

}  // namespace metersim
