// The file system's transfer: the meter keeps its programs as files and
// takes new ones over its command line at a raised speed (profile: wince =
// yes). The command protocol hands the line over at the first of these
// commands and takes it back when the speed is the command rate again.
//
//   A.1300#<baud>            speed change. The meter switches at once and
//                            answers (echo and "!") at the new rate, after
//                            speed-prompt-ms: the program switches its port
//                            two seconds after the command and takes the
//                            next "!" as the go-ahead.
//   A.1201#<name>,<time>,<size>  announces a file: its DOS date-time (date in
//   A.1205#<name>,<time>,<size>  the upper half) and size in decimal. A.1201
//                            is skipped with reply 260 (no prompt: the
//                            program goes on with its next file at once)
//                            when the meter holds a file of that name with
//                            the same or a later time; A.1205 (forced) is
//                            always taken.
//   D.<n>,<c>#<n bytes>      one block of the file, no line end; <c> is the
//                            check character (below). Answered with "!"
//                            alone; a wrong check character with "I.261#2"
//                            (send it again), nothing taken.
//   A.1202                   the file is complete.
//   A.1203                   the transfer ends.
//
// Errors the program cannot mend get "I.261#1" (it gives up at once): a
// block beyond the announced size, a file closed short of it, a block
// header the meter cannot read. Commands out of order (a block or A.1202
// without an announced file, a bad announcement or rate) get "?".
//
// Pure. Single-threaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Faults.h"
#include "FileReceiver.h"
#include "Profile.h"
#include "Protocol.h"

namespace metersim {

// CRC-8 of a block: polynomial x^8 + x^4 + x^3 + x^2 + 1 (1D), register
// preset to FF, most significant bit first, no final inversion.
std::uint8_t BlockCrc(std::string_view data);

// The check character of a block: its CRC, except that a CRC of 00 becomes
// 01 and one equal to a delimiter of the block header ("D", ",", "#")
// becomes the next character, so that the header never holds them.
char CheckCharacter(std::string_view data);

class WinCeTransfer final : public Protocol {
 public:
  // Both must outlive the protocol.
  WinCeTransfer(const Profile& profile, FaultPlan& faults);

  std::string_view Name() const override { return "wince"; }
  UartSetting Uart() const override { return {rate_, profile_.StopBits}; }
  void Receive(std::string_view bytes, const LineSettings& line, Exchange& out) override;
  void Garbled() override;
  // The firmware's command line hands over: the line is at the command rate.
  void Activate(Exchange& out) override;

  unsigned Rate() const { return rate_; }
  // Every file received so far in order (closed, or replaced as incomplete), the open one last.
  std::vector<ReceivedFile> Files() const;

  static constexpr std::size_t kMaxBlock = 2000;
  static constexpr std::size_t kMaxLine = 512;

 private:
  struct OpenFile {
    ReceivedFile File;
    std::uint64_t Size = 0;  // announced
  };
  void TakeLine(const std::string& text, Exchange& out);
  void TakeBlock(const std::string& header, std::string_view data, char check, Exchange& out);
  // Answer lines: the echo of `key` (unless echo = none), `lines`, and "!" when `prompt`.
  Answer Reply(const std::string& key, std::vector<std::string> lines, bool prompt) const;
  std::string Code(unsigned code, std::string_view text = {}) const;
  void CloseIncomplete(Exchange& out);
  // Gives the line back to the command protocol with `forward` (and what follows it).
  void HandBack(std::string forward, Exchange& out);

  const Profile& profile_;
  FaultPlan& faults_;
  unsigned rate_;
  std::string buffer_;
  bool garbled_ = false;
  std::optional<OpenFile> open_;
  std::vector<ReceivedFile> files_;
  std::vector<HeldFile> held_;
};

}  // namespace metersim
