// The command protocol of the meter's running firmware.
//
// Commands arrive as "A.nnnn\r\n" or "A.nnnn#argument\r\n" (one command,
// "U.606\r\n", has the class letter U); empty lines (the "\r\n\r\n" the
// program sends to wake the line input) are ignored. The one binary-bearing
// command, the file block "A.12010#" + length byte + data, has no CR LF and
// is framed by its length.
//
// Every accepted command is answered with, in this order: an echo line
// ("A.2003" or "C.2003"), the command's reply lines (identification replies
// such as "I.23#<pcb>", or the profile's lines), and the prompt "!" for the
// commands that end in one. Identification commands end without a prompt:
// the program counts prompts to walk its update steps, and a prompt in the
// middle of the identification would start those steps too early. A
// rejected or unknown command is answered with the single line "?".
#pragma once

#include <string>
#include <vector>

#include "Faults.h"
#include "Profile.h"
#include "Protocol.h"

namespace metersim {

class CommandProtocol final : public Protocol {
 public:
  // Both must outlive the protocol.
  CommandProtocol(const Profile& profile, FaultPlan& faults) : profile_(profile), faults_(faults) {}

  std::string_view Name() const override { return "command"; }
  UartSetting Uart() const override { return {profile_.Baud, profile_.StopBits}; }
  void Receive(std::string_view bytes, const LineSettings& line, Exchange& out) override;
  void Garbled() override;

  // The arguments of the clock commands ("A.1600#<value>"), in order.
  const std::vector<std::string>& ClockSettings() const { return clock_; }

  // A meter's line buffer: a line longer than this without CR LF is noise.
  static constexpr std::size_t kMaxLine = 512;

 private:
  void Take(std::string_view command, Exchange& out);
  Answer AnswerFor(const std::string& key, std::string_view argument, Exchange& out);

  const Profile& profile_;
  FaultPlan& faults_;
  std::string buffer_;
  bool garbled_ = false;  // the line being assembled started with unreadable bytes
  std::vector<std::string> clock_;
};

}  // namespace metersim
