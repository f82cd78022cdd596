// A meter's port in memory for driver tests, on the host's clock (the fake
// host's virtual one): what the program writes is recorded and handed to the
// script, and the script's answers arrive when it says, announced with the
// same WM_V24_RECEIVED that TComPort's receive thread posts. No line, no
// threads: a whole programming run takes microseconds.
//
// The script is either rules ("once the program has sent this, answer that,
// N ms later") or a responder that sees every written block and answers with
// Arrive (a meter with state: flash, a boot loader). Both may be used.
//
// The transmitter: a synchronous write is handed over at once; an
// asynchronous one keeps the transmitter busy for its wire time at the line's
// rate, so a second block is refused with kTransmitterBusy until that time has
// passed on the clock. WaitWriteIdle moves the clock (Host::Wait, no pump).
// Either way the bytes take their wire time on the line, one block after the
// other (LineFreeAt): a change of rate before they are out cuts them.
//
// The other end may send at a rate of its own (Arrive's `sentAtBaud`): bytes
// that arrive while the port is at another rate are garbled (each becomes
// 0xFF, as a framing error reads).
//
// Threading: GUI thread only, like the drivers that use it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Host.h"
#include "serial/LinePort.h"

namespace mu::test {

class ScriptedPort final : public ILinePort {
 public:
  using Responder = std::function<void(std::string_view written)>;

  explicit ScriptedPort(Host& host, int portIndex = 0)
      : host_(host), index_(portIndex), timer_(host.CreateTimer()) {
    timer_->SetOnTimer([this](IWindowTimer&) { DeliverDue(); });
  }
  ScriptedPort(const ScriptedPort&) = delete;
  ScriptedPort& operator=(const ScriptedPort&) = delete;

  // ---- the script ----
  // Sees every block written, in order, after the rules.
  void SetResponder(Responder responder) { responder_ = std::move(responder); }
  // Once the bytes written since the previous rule matched contain `sent`,
  // `answer` arrives `afterMs` later. Rules match one after another, once each.
  void When(std::string sent, std::string answer, std::uint32_t afterMs = 0) {
    rules_.push_back({std::move(sent), std::move(answer), afterMs});
  }
  // Bytes from the other end, `afterMs` from now; arrivals keep their order.
  // With `sentAtBaud` they are readable only while the port is at that rate.
  void Arrive(std::string_view bytes, std::uint32_t afterMs = 0, int sentAtBaud = 0) {
    std::uint64_t due = Now() + afterMs;
    if (!pending_.empty()) due = std::max(due, pending_.back().due);  // a line keeps its order
    pending_.push_back({std::string(bytes), due, false, sentAtBaud});
    DeliverDue();
  }
  // The line hangs up `afterMs` from now (after what is already on its way):
  // WM_V24_LINELOST once, then Read returns kLineLost once the bytes that came
  // before are taken, and Write returns kLineLost.
  void HangUp(std::uint32_t afterMs = 0) {
    std::uint64_t due = Now() + afterMs;
    if (!pending_.empty()) due = std::max(due, pending_.back().due);
    pending_.push_back({{}, due, true, 0});
    DeliverDue();
  }
  // Forgets the script, what is on its way, what arrived and what was written
  // (a fresh line for the next run of a long-lived test); keeps the settings.
  void Reset() {
    responder_ = nullptr;
    rules_.clear();
    unmatched_.clear();
    pending_.clear();
    rx_.clear();
    written_.clear();
    blocks_.clear();
    busyUntil_ = lineFreeAt_ = 0;
    cutByRateChange_ = 0;
    lost_ = notified_ = false;
    timer_->SetEnabled(false);
  }
  // Reads return no 0x00 after the bytes (TComPort opened with KeinString).
  void SetNoTerminator(bool on) { noTerminator_ = on; }

  // ---- what happened ----
  // Every byte written, in order.
  const std::string& Written() const { return written_; }
  // The blocks as they were written, with the line settings of each.
  struct Block {
    std::string bytes;
    LineConfig line;
    bool asynchronous = false;
  };
  const std::vector<Block>& Blocks() const { return blocks_; }
  // Bytes that arrived and were not read yet.
  std::size_t Unread() const { return rx_.size(); }
  // WM_V24_RECEIVED messages posted so far.
  int Notifications() const { return notifications_; }
  bool LineLost() const { return lost_; }
  // Rules not matched yet.
  std::size_t RulesLeft() const { return rules_.size(); }
  // The host's clock in milliseconds (a test never runs long enough to wrap it).
  std::uint64_t Now() const { return host_.TickCount(); }
  // When the last byte written so far has left the line.
  std::uint64_t LineFreeAt() const { return std::max(lineFreeAt_, Now()); }
  // Rate or frame changes made while written bytes were still on the line.
  int CutByRateChange() const { return cutByRateChange_; }
  // Milliseconds `bytes` take at the line's rate: start, data, parity and stop bits.
  std::uint64_t WireMs(std::size_t bytes) const {
    const int bits = 1 + 8 + (line_.Paritaet == NoParity ? 0 : 1) + (line_.StopBits == S_1 ? 1 : 2);
    return (static_cast<std::uint64_t>(bytes) * static_cast<std::uint64_t>(bits) * 1000 +
            static_cast<std::uint64_t>(line_.Baud) - 1) /
           static_cast<std::uint64_t>(line_.Baud);
  }

  // ---- ILinePort ----
  int PortIndex() const override { return index_; }

  int Read(char* buffer, std::size_t bufferSize, unsigned long count) override {
    const std::size_t room = noTerminator_ ? bufferSize : (bufferSize > 0 ? bufferSize - 1 : 0);
    const std::size_t n = std::min({static_cast<std::size_t>(count), room, rx_.size()});
    std::copy_n(rx_.begin(), n, buffer);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
    if (!noTerminator_ && bufferSize > 0) buffer[n] = '\0';
    // Like the receive thread: re-armed by the read, and what still waits
    // announces itself anew.
    notified_ = false;
    if (!rx_.empty()) Notify();
    if (n == 0 && lost_) return kLineLost;
    return static_cast<int>(n);
  }

  // Nothing here waits: both reads give what has arrived.
  int ReadQueued(char* buffer, std::size_t bufferSize, unsigned long count) override {
    return Read(buffer, bufferSize, count);
  }

  int Write(const char* data, int length, bool asynchronous) override {
    if (lost_) return kLineLost;
    if (TransmitterBusy()) return kTransmitterBusy;
    const std::size_t n = length < 0 ? std::strlen(data) : static_cast<std::size_t>(length);
    const std::string_view block(data, n);
    written_.append(block);
    blocks_.push_back({std::string(block), line_, asynchronous});
    if (asynchronous) busyUntil_ = Now() + WireMs(n);
    lineFreeAt_ = LineFreeAt() + WireMs(n);
    MatchRules(block);
    if (responder_) responder_(block);
    return static_cast<int>(n);
  }
  using ILinePort::Write;

  bool WaitWriteIdle(std::chrono::milliseconds timeout) override {
    if (TransmitterBusy()) {
      const auto left = static_cast<std::uint64_t>(busyUntil_ - Now());
      host_.Wait(static_cast<std::uint32_t>(
                     std::min<std::uint64_t>(left, static_cast<std::uint64_t>(timeout.count()))),
                 false);
    }
    return !TransmitterBusy();
  }

  void ChangeV24Parameter(BaudTag baud, StopBitTag stop, ParitaetTag parity,
                          bool discardNull) override {
    NoteChange();
    line_.Baud = kBaudRates[static_cast<std::size_t>(std::clamp<int>(baud, 0, kBaudCount - 1))];
    line_.StopBits = stop;
    line_.Paritaet = parity;
    line_.DiscardNull = discardNull;
  }
  void ChangeBaudrate(BaudTag baud) override {
    NoteChange();
    line_.Baud = kBaudRates[static_cast<std::size_t>(std::clamp<int>(baud, 0, kBaudCount - 1))];
  }
  void ChangeHandShake(HandshakeTag handshake) override { line_.Handshake = handshake; }
  LineConfig LoadV24Parameter() const override { return line_; }
  void SaveLastV24Parameter() override { last_ = line_; }
  void LoadLastV24Parameter() override {
    if (!last_) return;
    NoteChange();
    line_ = *last_;
  }

 private:
  struct Rule {
    std::string sent, answer;
    std::uint32_t afterMs;
  };
  struct Arrival {
    std::string bytes;
    std::uint64_t due;
    bool hangUp;
    int baud;  // 0: whatever rate the port is at
  };

  void NoteChange() {
    if (lineFreeAt_ > Now()) ++cutByRateChange_;
  }

  bool TransmitterBusy() const { return busyUntil_ > Now(); }

  void MatchRules(std::string_view block) {
    unmatched_.append(block);
    while (!rules_.empty()) {
      const auto at = unmatched_.find(rules_.front().sent);
      if (at == std::string::npos) return;
      unmatched_.erase(0, at + rules_.front().sent.size());
      const Rule rule = std::move(rules_.front());
      rules_.pop_front();
      Arrive(rule.answer, rule.afterMs);
    }
  }

  void Notify() {
    if (notified_) return;
    notified_ = true;
    ++notifications_;
    host_.PostMessage(WindowMessage{WM_V24_RECEIVED, static_cast<std::uintptr_t>(index_ + 1), 0});
  }

  // Hands over what is due and arms the timer for the next arrival.
  void DeliverDue() {
    while (!pending_.empty() && pending_.front().due <= Now()) {
      Arrival a = std::move(pending_.front());
      pending_.pop_front();
      if (lost_) continue;
      if (a.hangUp) {
        lost_ = true;
        host_.PostMessage(
            WindowMessage{WM_V24_LINELOST, static_cast<std::uintptr_t>(index_ + 1), 0});
        continue;
      }
      const bool garbled = a.baud != 0 && a.baud != line_.Baud;
      for (char c : a.bytes)
        if (garbled)
          rx_.push_back('\xFF');
        else if (!(line_.DiscardNull && c == '\0'))
          rx_.push_back(c);
      if (!rx_.empty()) Notify();
    }
    if (pending_.empty()) {
      timer_->SetEnabled(false);
    } else {
      timer_->SetEnabled(false);
      timer_->SetInterval(static_cast<int>(pending_.front().due - Now()));
      timer_->SetEnabled(true);
    }
  }

  Host& host_;
  int index_;
  std::unique_ptr<IWindowTimer> timer_;
  Responder responder_;
  std::deque<Rule> rules_;
  std::string unmatched_;
  std::deque<Arrival> pending_;
  std::deque<char> rx_;
  std::string written_;
  std::vector<Block> blocks_;
  LineConfig line_;
  std::optional<LineConfig> last_;
  std::uint64_t busyUntil_ = 0;
  std::uint64_t lineFreeAt_ = 0;
  int cutByRateChange_ = 0;
  bool notified_ = false;
  bool lost_ = false;
  bool noTerminator_ = false;
  int notifications_ = 0;
};

}  // namespace mu::test
