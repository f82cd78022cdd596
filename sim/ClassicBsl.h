// The ROM boot loader (BSL) of the MSP430 1xx, 2xx and 4xx families, as TI
// documents it in SLAU319 chapter 2 and SLAA089.
//
// The host synchronises before every command: SYNC 80 is answered with
// DATA_ACK 90, then the loader reads one frame (80 CMD L1 L2 AL AH LL LH
// data CKL CKH, see BslCodec.h) and answers it with DATA_ACK 90, DATA_NAK
// A0 or a data frame. Commands:
//
//   10 RX password      unprotected; the 32 bytes are compared with the
//                       interrupt vectors (FFE0..FFFF). Wrong: DATA_NAK and
//                       still locked; from loader 2.00 on all flash, main
//                       and information memory, is also erased (the
//                       loader's ROM never) unless the word below the
//                       vectors (FFDE) is 0000; before 2.00 nothing is
//                       erased
//   12 RX data block    protected; flash only clears bits; from 1.40 on the
//                       written data are verified (DATA_NAK when they read
//                       back wrong, addresses 0200 and up)
//   14 TX data block    protected; up to 250 bytes, even count
//   16 erase segment    protected; LL LH = 02 A5 segment, 04 A5 main (or
//                       information) memory, 06 A5 all flash
//   18 mass erase       unprotected; main and information memory
//   1C erase check      protected, 1.50 and later
//   1A load PC          protected; into programmed flash: the firmware
//                       starts (the line goes back to the command
//                       protocol); into the loader's ROM: the loader starts
//                       again (locked, 9600 baud); into written RAM: the
//                       code there runs and returns (with loader 1.10: the
//                       patch, see below); anywhere else the chip crashes
//                       and the meter falls silent (ChipStart.h)
//   1E TX BSL version   unprotected, 1.50 and later: the 16 identity bytes
//                       at 0FF0 (chip identity, loader version at 10, 11)
//   20 change baud rate unprotected, 1.60 and later; LL selects 0 9600,
//                       1 19200, 2 38400; DATA_ACK at the old rate
//   21 set mem offset   2.12 and later; the word LL LH becomes the upper
//                       word of every following address (20 bits kept)
//
// An RX data block that starts the watchdog through WDTCTL resets the chip
// into its reset vector (ChipStart.h), as host tools do at their end.
//
// Loader 1.10 (F13x/F14x) has a ROM fault that TI works around with a patch
// loaded into RAM and called before each block command: this loader
// refuses (DATA_NAK) an RX or TX data block that touches flash unless the
// command right before it was a Load PC into RAM holding written code.
//
// Pure. Single-threaded.
#pragma once

#include <string>

#include "Faults.h"
#include "Memory.h"
#include "Profile.h"
#include "Protocol.h"

namespace metersim {

class ClassicBsl final : public Protocol {
 public:
  // All three must outlive the protocol.
  ClassicBsl(const Profile& profile, FaultPlan& faults, Memory& memory);

  std::string_view Name() const override { return "classic-bsl"; }
  // 9600 baud until changed; any stop bits (a receiver samples only the first).
  UartSetting Uart() const override { return {baud_, 0}; }
  void Receive(std::string_view bytes, const LineSettings& line, Exchange& out) override;
  void Garbled() override;
  void Activate(Exchange& out) override;

  bool Unlocked() const { return unlocked_; }
  unsigned Baud() const { return baud_; }
  std::uint16_t Version() const { return version_; }

  static constexpr unsigned kStartBaud = 9600;

 private:
  enum class State { Idle, Frame };
  void Restart();
  void Execute(const std::string& frame, Exchange& out);
  std::uint32_t Effective(std::uint16_t address) const;

  const Profile& profile_;
  FaultPlan& faults_;
  Memory& memory_;
  std::uint16_t version_;
  State state_ = State::Idle;
  std::string frame_;
  bool unlocked_ = false;
  bool patchCalled_ = false;  // the command before this one called the patch (loader 1.10)
  unsigned baud_ = kStartBaud;
  std::uint16_t offset_ = 0;
};

}  // namespace metersim
