// The Basic-Loader: a text-mode boot loader that takes its firmware as a
// stream of Motorola S-records. The firmware restarts into it after
// "A.1220" (profile: basic-loader = yes).
//
// On its start it erases the main flash and sends its start script, line by
// line with the pauses of the profile (banner, version, "Erasing
// Flash-Memory (1) !", "Flash-Memory erased !", last "Waiting for S-Record
// !"). It reads at 19200 baud and needs the RTS/CTS handshake: without it
// the program's stream overruns the loader while it writes the flash, so an
// S-record that arrives on a line without the handshake is lost (defective).
//
// It reads lines (CR LF, LF or CR ends). Lines before the first one that
// starts with "S" (commands the program sent before the loader was ready)
// are ignored; from there on every line must be a good S-record: its
// checksum right and its data inside the flash, on erased cells. Data
// records are programmed into the chip's memory (--flash-out), the end
// record (S7, S8, S9) makes the loader report "Flash-Memory programmed"; a
// bad record makes it report "S-Record defect!" and ignore the rest, as
// does a loader that has finished: it waits for its power to be switched
// off.
//
// Everything it read from the first "S" on is kept as one received file
// (basic-file, for --files-out): the firmware file byte for byte when the
// program sent nothing else.
//
// Pure. Single-threaded.
#pragma once

#include <optional>
#include <string>

#include "Faults.h"
#include "FileReceiver.h"
#include "Memory.h"
#include "Profile.h"
#include "Protocol.h"

namespace metersim {

class BasicLoader final : public Protocol {
 public:
  // All three must outlive the protocol.
  BasicLoader(const Profile& profile, FaultPlan& faults, Memory& memory);

  std::string_view Name() const override { return "basic-loader"; }
  // Any stop bits: a receiver samples only the first.
  UartSetting Uart() const override { return {profile_.BasicBaud, 0}; }
  void Receive(std::string_view bytes, const LineSettings& line, Exchange& out) override;
  void Garbled() override;
  void Activate(Exchange& out) override;

  // The stream read from the first S-record on, if one came.
  std::optional<ReceivedFile> Stream() const;
  bool Programmed() const { return state_ == State::Programmed; }
  bool Defective() const { return state_ == State::Defective; }

  // A line longer than any S-record (2 + 2 + 255 pairs) is garbage.
  static constexpr std::size_t kMaxLine = 520;

 private:
  enum class State { Reading, Programmed, Defective };
  void Take(std::string_view text, const LineSettings& line, Exchange& out);
  void Defect(const std::string& why, Exchange& out);

  const Profile& profile_;
  FaultPlan& faults_;
  Memory& memory_;
  State state_ = State::Reading;
  std::string buffer_;  // the line being assembled
  bool garbled_ = false;
  bool started_ = false;  // the first S-record began
  ReceivedFile stream_;
  std::size_t records_ = 0;
  std::size_t dataBytes_ = 0;
};

}  // namespace metersim
