#include "serial/ComPort.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "serial/PortUsers.h"

namespace mu {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

LineConfig LineConfigOf(const V24ParameterTag& r) {
  LineConfig c;
  c.Baud = kBaudRates[static_cast<std::size_t>(std::clamp<int>(r.Baudrate, 0, kBaudCount - 1))];
  c.DatenBits = r.DatenBits;
  c.Paritaet = r.Paritaet;
  c.StopBits = r.StopBits;
  c.Handshake = r.Handshake;
  c.DiscardNull = r.KeinNullZeichen;
  return c;
}

// ---- receive thread -----------------------------------------------------------

// Waits for arrivals and line errors and posts window messages; never reads.
// On a dead line it posts WM_V24_LINELOST once and then only waits for its stop.
class TComPort::ReadThread {
 public:
  ReadThread(SerialLine& line, Host* owner, int comNumber)
      : line_(line), owner_(owner), com_(comNumber) {
    thread_ = std::thread([this] { Execute(); });
  }
  ~ReadThread() {
    {
      // Under the mutex, so a thread about to wait for the stop cannot miss it.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    line_.Interrupt();
    thread_.join();
  }
  bool GetAktiv() {
    std::lock_guard lock(mutex_);
    return aktiv_;
  }
  void SetAktiv(bool on) {
    {
      std::lock_guard lock(mutex_);
      aktiv_ = on;
    }
    // A waiting thread goes back to watching the line.
    if (!on) line_.Interrupt();
  }

 private:
  void Post(std::uint32_t msg) {
    if (owner_) owner_->PostMessage(WindowMessage{msg, static_cast<std::uintptr_t>(com_), 0});
  }

  void Execute() {
    Watch();
    if (stop_) return;
    // Dead: nothing can arrive any more, and every wait on the line would
    // return at once, so the thread waits for its stop alone.
    Post(WM_V24_LINELOST);
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stop_.load(); });
  }

  // Runs until the stop or until the line is found dead.
  void Watch() {
    // `remembered`: an arrival was seen while the owner had not read; the
    // watchdog is then checked on every pass, arrivals or not.
    bool seen = false, timing = false, remembered = false;
    Clock::time_point timingStart{};
    std::size_t lastQueued = 0;
    std::optional<LineErrorCounts> counts = line_.ErrorCounts();
    while (!stop_ && !line_.Dead()) {
      bool arrival = false;
      if (!GetAktiv()) {
        arrival = line_.WaitReadable(milliseconds(1000));
        lastQueued = 0;
      } else {
        // A notification is outstanding: wait for the owner to read, and
        // once a second look whether more has arrived (the watchdog).
        line_.WaitInterrupt(milliseconds(1000));
        if (stop_) break;
        if (GetAktiv()) {
          std::size_t queued = line_.InputQueued();
          arrival = queued > lastQueued;
          lastQueued = queued;
        }
      }
      if (stop_ || line_.Dead()) break;
      if (arrival || remembered) {
        if (!GetAktiv()) {
          SetAktivQuiet(true);
          Post(WM_V24_RECEIVED);
          seen = timing = remembered = false;
          lastQueued = line_.InputQueued();
        } else {
          if (timing && Clock::now() - timingStart > milliseconds(5000)) {
            SetAktivQuiet(false);
            seen = timing = false;
          }
          if (seen && !timing) {
            timingStart = Clock::now();
            timing = true;
            remembered = true;
          }
          seen = true;
        }
      }
      if (counts) {
        std::optional<LineErrorCounts> now = line_.ErrorCounts();
        if (now && *now != *counts) {
          if (now->Frame != counts->Frame) Post(WM_V24_LINEERROR);
          if (now->Overrun != counts->Overrun) Post(WM_V24_OVERRUN);
          if (now->Parity != counts->Parity) Post(WM_V24_PARITY);
          counts = now;
        }
      }
    }
  }
  void SetAktivQuiet(bool on) {
    std::lock_guard lock(mutex_);
    aktiv_ = on;
  }

  SerialLine& line_;
  Host* owner_;
  int com_;
  std::mutex mutex_;  // guards aktiv_; stop_ is set under it for stopped_
  std::condition_variable stopped_;
  bool aktiv_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- write thread -----------------------------------------------------------------

// Performs asynchronous writes. Idle while it waits for a job; every Send
// made while it is busy is refused with kTransmitterBusy.
class TComPort::WriteThread {
 public:
  explicit WriteThread(SerialLine& line) : line_(line), buffer_(TX_BUFFER_SIZE) {
    thread_ = std::thread([this] { Execute(); });
  }
  ~WriteThread() {
    {
      std::lock_guard lock(mutex_);
      terminated_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  int Send(const char* block, std::size_t n, bool asynchronous, milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (busy_) return kTransmitterBusy;
    if (error_) return kTransmitFailed;
    std::memcpy(buffer_.data(), block, n);
    pending_ = n;
    timeout_ = timeout;
    if (!asynchronous) {
      // Runs on the caller's thread; the write thread stays idle meanwhile.
      busy_ = true;
      lock.unlock();
      std::size_t written = line_.Write({buffer_.data(), n}, timeout);
      lock.lock();
      busy_ = false;
      pending_ = 0;
      cv_.notify_all();
      if (written < n) {
        error_ = true;
        return kTransmitFailed;
      }
      return static_cast<int>(written);
    }
    busy_ = true;
    job_ = true;
    cv_.notify_all();
    return static_cast<int>(n);
  }

  void ClearError() {
    std::lock_guard lock(mutex_);
    error_ = false;
  }
  bool Busy() {
    std::lock_guard lock(mutex_);
    return busy_;
  }
  bool WaitIdle(milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return !busy_; });
  }
  // Drops a job that has not started yet.
  void Suspend() {
    std::lock_guard lock(mutex_);
    if (job_) {
      job_ = false;
      busy_ = false;
      pending_ = 0;
      cv_.notify_all();
    }
  }

 private:
  void Execute() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return job_ || terminated_; });
      if (job_) {
        job_ = false;
        std::size_t n = pending_;
        milliseconds timeout = timeout_;
        lock.unlock();
        std::size_t written = line_.Write({buffer_.data(), n}, timeout);
        lock.lock();
        if (written < n) error_ = true;
        pending_ = 0;
        busy_ = false;
        cv_.notify_all();
      }
      if (terminated_ && !job_) return;
    }
  }

  SerialLine& line_;
  std::vector<char> buffer_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool busy_ = false;
  bool job_ = false;
  bool error_ = false;
  bool terminated_ = false;
  std::size_t pending_ = 0;
  milliseconds timeout_{1000};
  std::thread thread_;
};

// ---- TComPort --------------------------------------------------------------------------

TComPort::TComPort(const PortMap& ports) : ports_(ports) { Check_AllV24(); }

TComPort::~TComPort() { Close(); }

void TComPort::Check_AllV24() {
  devices_.clear();
  useable_.clear();
  refused_.clear();
  for (int index : ports_.Indices()) {
    if (line_ && !line_->Dead() && index == portIndex_) {
      // Our own open port: usable, though a second open would be refused.
      devices_.push_back(index);
      useable_.push_back(index);
      continue;
    }
    OpenResult r = SerialLine::Probe(*ports_.PathOf(index));
    if (r == OpenResult::Ok) {
      devices_.push_back(index);
      useable_.push_back(index);
    } else if (r == OpenResult::AccessDenied || r == OpenResult::Busy) {
      devices_.push_back(index);
      refused_[index] = r;
    }
  }
}

std::string TComPort::OtherUsersText(int portIndex, int language) const {
  const std::optional<std::string> path = ports_.PathOf(portIndex);
  if (!path) return {};
  return PortUsersText(portIndex + 1, *path, OtherPortUsers(*path), language);
}

int TComPort::Get_DeviceV24(int i) const {
  return (i >= 0 && i < GetMaxV24Devices()) ? devices_[static_cast<std::size_t>(i)] : 0;
}

int TComPort::Get_UseableV24(int i) const {
  return (i >= 0 && i < GetMaxV24Useable()) ? useable_[static_cast<std::size_t>(i)] : 0;
}

int TComPort::Open(Host* owner, int portIndex, bool showError) {
  if (line_) {
    if (!line_->Dead()) return 0;
    // A lost line is given up: the device path is opened anew below.
    Close();
  }
  V24ParameterTag local = V24.GetParameter(StreamOn, Datei);
  if (portIndex != -1) local.Schnittstelle = portIndex;
  if (AutoSearch) local.Schnittstelle = 0;
  owner_ = owner;

  OpenResult result = OpenResult::NotFound;
  auto tryOpen = [&](int index) -> std::unique_ptr<SerialLine> {
    auto path = ports_.PathOf(index);
    if (!path) return nullptr;
    return SerialLine::Open(*path, result);
  };
  std::unique_ptr<SerialLine> line = tryOpen(local.Schnittstelle);
  if (!line && AutoSearch) {
    for (int index : devices_) {
      if (index == local.Schnittstelle) continue;
      if ((line = tryOpen(index))) {
        local.Schnittstelle = index;
        break;
      }
    }
  }
  lastOpenResult_ = line ? OpenResult::Ok : result;
  if (!line) {
    if (showError && OnErrorBox) {
      char name[16];
      std::snprintf(name, sizeof name, "COM%d", local.Schnittstelle + 1);
      std::string text = language_ == 0 ? std::string(name) +
                                              " konnte nicht ge\xF6"
                                              "ffnet werden!"
                                        : "Cannot open " + std::string(name) + "! ";
      // A port in use: the program that holds it, where it can be seen.
      if (result == OpenResult::Busy)
        if (std::string users = OtherUsersText(local.Schnittstelle, language_); !users.empty())
          text += "\r\n" + users;
      OnErrorBox(text, language_ == 0 ? "Fehler" : "Error");
    }
    return -1;
  }

  V24.SetParameter(local);
  portIndex_ = local.Schnittstelle;
  noTerminator_ = local.KeinString;
  handshake_ = local.Handshake;
  rxTimeOut_ = std::max<std::int32_t>(0, local.RXTimeOut);
  txTimeOut_ = std::max<std::int32_t>(0, local.TXTimeOut);
  line_ = std::move(line);
  line_->Apply(LineConfigOf(local));
  // Bytes from before the open (a pseudo-terminal keeps them) are not ours.
  line_->DiscardInput();
  writer_ = std::make_unique<WriteThread>(*line_);
  reader_ = std::make_unique<ReadThread>(*line_, owner_, portIndex_ + 1);
  return 1 + portIndex_;
}

void TComPort::Close() {
  if (!line_) return;
  reader_.reset();
  writer_.reset();
  line_->RestoreOriginal();
  line_.reset();
}

int TComPort::Read(char* buffer, std::size_t bufferSize, unsigned long count) {
  return ReadWithin(buffer, bufferSize, count, true);
}

int TComPort::ReadQueued(char* buffer, std::size_t bufferSize, unsigned long count) {
  return ReadWithin(buffer, bufferSize, count, false);
}

int TComPort::ReadWithin(char* buffer, std::size_t bufferSize, unsigned long count,
                         bool waitForMore) {
  if (!line_) return kPortClosed;
  std::size_t room = noTerminator_ ? bufferSize : (bufferSize > 0 ? bufferSize - 1 : 0);
  std::size_t want = std::min<std::size_t>(count, room);
  std::size_t got =
      waitForMore ? line_->Read({buffer, want}, milliseconds(20),
                                milliseconds(static_cast<long>(want) + rxTimeOut_))
                  : line_->Read({buffer, want}, milliseconds(0), milliseconds(0));
  if (!noTerminator_ && bufferSize > 0) buffer[got] = '\0';
  // Bytes taken before the hang-up are still handed over; the next Read
  // says the line is lost.
  if (got == 0 && line_->Dead()) return kLineLost;
  // Re-armed only after the bytes were taken: clearing it first would let the
  // receive thread announce the very bytes being read, and the owner would
  // wake for an empty read.
  reader_->SetAktiv(false);
  return static_cast<int>(got);
}

int TComPort::Write(const char* data, int length, bool asynchronous) {
  if (!line_) return kPortClosed;
  if (line_->Dead()) return kLineLost;
  std::size_t n = length < 0 ? std::strlen(data) : static_cast<std::size_t>(length);
  const bool framed = handshake_ == ZEK_XonXoff;
  if (n + (framed ? 2 : 0) > TX_BUFFER_SIZE) return kTransmitFailed;
  std::vector<char> block;
  block.reserve(n + 2);
  if (framed) block.push_back(0x13);  // XOFF
  block.insert(block.end(), data, data + n);
  if (framed) block.push_back(0x11);  // XON
  // Bounded like the original's write time-out: 1 ms per byte + TXTimeOut.
  milliseconds timeout(static_cast<long>(block.size()) + txTimeOut_);
  int sent = writer_->Send(block.data(), block.size(), asynchronous, timeout);
  return sent == kTransmitFailed && line_->Dead() ? kLineLost : sent;
}

bool TComPort::LineLost() const { return line_ && line_->Dead(); }

void TComPort::GetWriteStatus() {
  if (writer_) writer_->ClearError();
}

bool TComPort::WriteBusy() const { return writer_ && writer_->Busy(); }

bool TComPort::WaitWriteIdle(milliseconds timeout) {
  return !writer_ || writer_->WaitIdle(timeout);
}

void TComPort::TXSuspend() {
  if (writer_) writer_->Suspend();
}

void TComPort::Reset_SetAktiv() {
  if (reader_) reader_->SetAktiv(false);
}

bool TComPort::ApplyConfig(const LineConfig& config) { return line_ && line_->Apply(config); }

void TComPort::ChangeV24Parameter(BaudTag baud, StopBitTag stop, ParitaetTag parity,
                                  bool discardNull) {
  if (!line_) return;
  LineConfig c = line_->Current();
  c.Baud = kBaudRates[static_cast<std::size_t>(std::clamp<int>(baud, 0, kBaudCount - 1))];
  c.StopBits = stop;
  c.Paritaet = parity;
  c.DiscardNull = discardNull;
  ApplyConfig(c);
}

void TComPort::ChangeBaudrate(BaudTag baud) {
  if (!line_) return;
  LineConfig c = line_->Current();
  c.Baud = kBaudRates[static_cast<std::size_t>(std::clamp<int>(baud, 0, kBaudCount - 1))];
  ApplyConfig(c);
}

void TComPort::ChangeHandShake(HandshakeTag handshake) {
  handshake_ = handshake;
  if (!line_) return;
  LineConfig c = line_->Current();
  c.Handshake = handshake;
  ApplyConfig(c);
}

LineConfig TComPort::LoadV24Parameter() const { return line_ ? line_->Current() : LineConfig{}; }

void TComPort::SaveV24Parameter(const LineConfig& config) { ApplyConfig(config); }

void TComPort::SaveLastV24Parameter() {
  if (!line_) return;
  last_ = line_->Current();
  lastValid_ = true;
}

void TComPort::LoadLastV24Parameter() {
  if (lastValid_) ApplyConfig(last_);
}

V24ParameterTag* TComPort::GetV24Parameter() { return &V24.GetParameter(false, ""); }

void TComPort::InitParameter(const V24ParameterTag& record, bool automaticSearch) {
  V24.SetParameter(record);
  AutoSearch = automaticSearch;
}

void TComPort::SetV24(TV24Parameter& parameters) {
  const V24ParameterTag& theirs = parameters.GetParameter(false, "");
  V24.GetParameter(false, "") = theirs;
}

void TComPort::SetV24Dlg(const TDlgParameter& flags) { V24Dialog = flags; }

int TComPort::OpenDialog(IV24Dialog& dialog) {
  Check_AllV24();
  V24ParameterTag local = V24.GetParameter(StreamOn, Datei);
  int result = dialog.RunDialog(V24Dialog, local, devices_, language_);
  if (result == 1) {
    V24.SetParameter(local);
    if (line_) {
      Close();
      Open(owner_, local.Schnittstelle, true);
    }
  }
  return result;
}

}  // namespace mu
