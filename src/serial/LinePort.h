// ILinePort: what a loader driver does with the meter's serial port, and no
// more: write, read what has arrived, change and restore the line settings,
// wait for the transmitter. TComPort implements it on a real line with its
// receive and write threads; driver tests use a scripted port in memory on
// the fake host's clock (tests/fakes/ScriptedPort.h).
//
// Arrivals are announced, never polled: an implementation posts
// WM_V24_RECEIVED (wParam = COM number, PortIndex() + 1) to its owner window
// when bytes have arrived and no notification is outstanding; a Read re-arms
// it, and bytes still waiting after a Read announce themselves anew.
//
// Threading: every operation is for the GUI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "serial/SerialLine.h"
#include "serial/V24Types.h"

namespace mu {

// Window messages a port posts to its owner; wParam = COM number (1-based).
enum : std::uint32_t {
  WM_V24_RECEIVED = 34768,
  WM_V24_LINEERROR = 34788,
  WM_V24_OVERRUN = 34798,
  WM_V24_PARITY = 34808,
  WM_V24_LINELOST = 34818,  // posted once when the line hangs up
};

// Results of Read and Write besides byte counts.
enum : int {
  kPortClosed = -10,
  kLineLost = -20,  // the line hung up; only Close and a new Open help
  kTransmitterBusy = -1,
  kTransmitFailed = -100,
};

class ILinePort {
 public:
  virtual ~ILinePort() = default;

  // 0-based; the COM number of the port's messages is PortIndex() + 1.
  virtual int PortIndex() const = 0;

  // Reads up to `count` bytes that have arrived; a 0x00 follows them unless
  // the port was opened without terminator, so the buffer needs count + 1
  // bytes (a smaller buffer shortens count). Returns the number read,
  // kPortClosed or kLineLost (after the bytes taken before the hang-up).
  virtual int Read(char* buffer, std::size_t bufferSize, unsigned long count) = 0;
  // The same, but only what is queued now: never waits for more (a line that
  // chatters cannot hold the caller; the next arrival is announced anew).
  virtual int ReadQueued(char* buffer, std::size_t bufferSize, unsigned long count) = 0;
  // Sends a block; length -1 sends up to the first 0x00. Returns the bytes
  // handed over, kPortClosed, kLineLost, kTransmitterBusy (an asynchronous
  // write still runs) or kTransmitFailed.
  virtual int Write(const char* data, int length, bool asynchronous) = 0;
  int Write(std::string_view text, bool asynchronous = false) {
    return Write(text.data(), static_cast<int>(text.size()), asynchronous);
  }
  // Blocks until the transmitter is idle or `timeout` passes; true when idle.
  virtual bool WaitWriteIdle(std::chrono::milliseconds timeout) = 0;

  // ---- line settings of the open port ----
  virtual void ChangeV24Parameter(BaudTag baud, StopBitTag stop, ParitaetTag parity,
                                  bool discardNull) = 0;
  virtual void ChangeBaudrate(BaudTag baud) = 0;
  virtual void ChangeHandShake(HandshakeTag handshake) = 0;
  virtual LineConfig LoadV24Parameter() const = 0;
  // Keeps the current settings for one later LoadLastV24Parameter (a run
  // saves them at its start and restores them at its end).
  virtual void SaveLastV24Parameter() = 0;
  virtual void LoadLastV24Parameter() = 0;

 protected:
  ILinePort() = default;
  ILinePort(const ILinePort&) = default;
  ILinePort& operator=(const ILinePort&) = default;
};

}  // namespace mu
