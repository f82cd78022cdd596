// One serial device (a /dev/tty* line or a pseudo-terminal) on POSIX termios.
//
// Why our own layer: the common serial libraries refuse pseudo-terminals, and
// the program is tested end to end against a virtual meter on one. Platform
// code lives only in SerialLine.cpp.
//
// Threading: Read/Write/WaitReadable may run on different threads at once (the
// port's receive and write threads); configuration calls are for the owner.
//
// A dead line: once the device hangs up (a USB adapter pulled, the other side
// of a pseudo-terminal closed) nothing can pass it again, and the driver keeps
// saying so at once on every call. The first call that meets the hang-up (a
// POLLHUP/POLLERR/POLLNVAL, an EOF after bytes were announced, EIO, ENXIO or
// ENODEV) marks the line dead, on whichever thread, and wakes a waiting thread.
// From then on Read and Write return 0 and WaitReadable false at once, so a
// caller that loops on them must check Dead() (any thread) or it would spin.
// Only closing the line and opening its path anew brings it back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "serial/V24Types.h"

namespace mu {

// The line configuration we apply (the counterpart of a Win32 DCB).
struct LineConfig {
  int Baud = 4800;
  DatBitTag DatenBits = D_8;
  ParitaetTag Paritaet = NoParity;
  StopBitTag StopBits = S_1;
  HandshakeTag Handshake = NoHandshake;
  bool DiscardNull = false;  // received 0x00 bytes are dropped

  bool operator==(const LineConfig&) const = default;
};

// Line-error counters as the driver keeps them.
struct LineErrorCounts {
  std::uint32_t Frame = 0, Overrun = 0, Parity = 0, Break = 0;
  bool operator==(const LineErrorCounts&) const = default;
};

enum class OpenResult { Ok, NotFound, AccessDenied, Busy, Failed };

// Capabilities differ between real lines and pseudo-terminals: callers test
// these flags instead of the device kind.
struct LineCapabilities {
  bool ErrorCounters = false;  // TIOCGICOUNT works
  bool ModemLines = false;     // RTS/DTR can be set
  bool PseudoTerminal = false;
};

// The termios image a config maps to (pure; unit-tested, since a
// pseudo-terminal does not keep parity or data size).
struct TermiosImage {
  unsigned long Cflag = 0, Iflag = 0, Oflag = 0, Lflag = 0;
  unsigned int Speed = 0;  // Bxxxx constant
  unsigned char VStart = 0, VStop = 0;
};
TermiosImage TermiosFor(const LineConfig& config);

class SerialLine {
 public:
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Opens the device exclusively; the configuration it had is kept for Close.
  static std::unique_ptr<SerialLine> Open(const std::string& path, OpenResult& result);
  // Tries whether the device could be opened now (used to list the ports).
  static OpenResult Probe(const std::string& path);

  const std::string& Path() const { return path_; }
  const LineCapabilities& Capabilities() const { return caps_; }

  // Applies a configuration; false when the driver refused it.
  bool Apply(const LineConfig& config);
  const LineConfig& Current() const { return current_; }
  // Puts back the configuration the device had when it was opened.
  void RestoreOriginal();

  // True once the line has hung up (see above); never false again.
  bool Dead() const { return dead_.load(std::memory_order_acquire); }

  // Waits until bytes are waiting or `timeout` passes or Interrupt() is called.
  // Returns true when bytes are waiting; false at once on a dead line.
  bool WaitReadable(std::chrono::milliseconds timeout);
  // Waits for Interrupt(), the time-out or the line's hang-up, not for bytes.
  void WaitInterrupt(std::chrono::milliseconds timeout);
  // Wakes a WaitReadable or WaitInterrupt of another thread.
  void Interrupt();
  // Bytes waiting in the driver's input queue.
  std::size_t InputQueued() const;

  // Reads with the port's time-outs: returns when `buffer` is full, when
  // `interval` passes without a further byte, or when `total` has passed.
  // Received 0x00 bytes are dropped when the configuration says so.
  std::size_t Read(std::span<char> buffer, std::chrono::milliseconds interval,
                   std::chrono::milliseconds total);
  // Writes the whole block unless `total` passes first; returns bytes written.
  std::size_t Write(std::span<const char> block, std::chrono::milliseconds total);
  void DiscardInput();

  std::optional<LineErrorCounts> ErrorCounts() const;

 private:
  SerialLine(int fd, std::string path);
  // Polls the line for `events` (and, with `withWake`, the wake pipe, which it
  // drains); returns the line's revents, noting a hang-up.
  short PollLine(short events, int timeoutMs, bool withWake) const;
  // Marks the line dead when `err` says the device has gone.
  void NoteError(int err) const;
  void MarkDead() const;
  void Wake() const;

  int fd_ = -1;
  int wake_[2] = {-1, -1};  // self-pipe that interrupts a wait
  std::string path_;
  LineCapabilities caps_;
  LineConfig current_;
  struct Original;
  std::unique_ptr<Original> original_;
  // Set by whichever thread meets the hang-up first, read by all.
  mutable std::atomic<bool> dead_{false};
};

}  // namespace mu
