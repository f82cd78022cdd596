// The UART boot loader (BSL) of the MSP430 F5xx and F6xx families, as TI
// documents it in SLAU319 chapter 3 (and SLAU550 for the same packet
// format).
//
// Every packet 80 NL NH <core> CRC (BslCodec.h) is answered at once with
// one byte: 00 ACK, or a peripheral-interface error (51 header incorrect,
// 52 checksum incorrect, 53 packet size zero, 54 packet size exceeds
// buffer, 56 unknown baud rate). After the ACK come the core responses:
// 3A + data, or 3B + message (00 ok, 01 flash write check failed, 04 BSL
// locked, 05 password error, 07 unknown command, 08 length exceeds buffer).
// Core commands:
//
//   10 RX data block (3B)      protected; flash only clears bits; 01 when
//                              the data read back differently
//   1B RX data block fast      protected; no core response
//   11 RX password (3B)        unprotected; 32 bytes compared with the
//                              vectors FFE0..FFFF; wrong: 05, and the main
//                              flash is mass-erased (information memory and
//                              the loader's own memory kept)
//   12 erase segment (3B)      protected; information segment A only after
//                              13 unlocked it
//   13 unlock/lock info (3B)   protected; toggles the lock of segment A
//   15 mass erase (3B)         unprotected; all main flash
//   16 CRC check (3A DL DH)    protected; CRC-CCITT of the memory range
//   17 load PC                 protected; ACK only, then: into programmed
//                              flash the firmware starts (the line goes
//                              back to the command protocol), into the
//                              loader's memory the loader starts again
//                              (locked, 9600 baud), into written RAM the
//                              code runs and returns; anywhere else the
//                              chip crashes, the meter falls silent
//                              (ChipStart.h)
//   18 TX data block (3A ...)  protected
//   19 TX BSL version (3A ...) unprotected: vendor, interpreter, API, PI
//   1A TX buffer size (3A)     unprotected: 260
//   52 change baud rate        unprotected, peripheral interface: 02 9600,
//                              03 19200, 04 38400, 05 57600, 06 115200;
//                              ACK at the old rate, 56 for another value
//
// An RX data block that starts the watchdog through WDTCTL (015C on these
// chips) resets the chip into its reset vector (ChipStart.h).
//
// Pure. Single-threaded.
#pragma once

#include <string>

#include "Faults.h"
#include "Memory.h"
#include "Profile.h"
#include "Protocol.h"

namespace metersim {

class F5xxBsl final : public Protocol {
 public:
  // All three must outlive the protocol.
  F5xxBsl(const Profile& profile, FaultPlan& faults, Memory& memory);

  std::string_view Name() const override { return "f5xx-bsl"; }
  UartSetting Uart() const override { return {baud_, 0}; }
  void Receive(std::string_view bytes, const LineSettings& line, Exchange& out) override;
  void Garbled() override;
  void Activate(Exchange& out) override;

  bool Unlocked() const { return unlocked_; }
  unsigned Baud() const { return baud_; }

  static constexpr unsigned kStartBaud = 9600;
  static constexpr std::size_t kBufferSize = 260;  // core bytes one packet may carry

 private:
  enum class State { Idle, Length, Body };
  void Restart();
  void Execute(const std::string& packet, Exchange& out);

  const Profile& profile_;
  FaultPlan& faults_;
  Memory& memory_;
  State state_ = State::Idle;
  std::string packet_;
  std::size_t coreSize_ = 0;
  bool unlocked_ = false;
  bool infoALocked_ = true;
  unsigned baud_ = kStartBaud;
};

}  // namespace metersim
