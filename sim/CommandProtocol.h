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
//
// The way into the MSP430 boot loader: the vector query ("A.5577",
// "A.5555") is answered with the echo and "I.80#<vector>" / "I.81#<vector>"
// (the interrupt vectors from flash, FFFE first, each as "0x" and four hex
// digits, down to the lowest one not erased; the reset vector alone with
// vector-reply = reset or an erased table), the boot command
// ("A.5588#QX47", "A.5566#...", "A.5567#...") with the acknowledgement line
// "A.5588" alone, after which the line belongs to the boot loader. Neither
// ends with a prompt: the driver takes a prompt as the start of its
// dialogue. A meter without boot loader, or a wrong service code, gets "?".
//
// The software version the meter reports is read from flash when the
// profile says where it lies (version-at), at start and after every restart
// into new firmware.
//
// With basic-loader = yes, "A.1220" (sent after reply 208) is answered as
// usual and then restarts the meter into its Basic-Loader (BasicLoader.h).
// With wince = yes, the commands of the file system's transfer
// ("A.1300#<baud>", "A.1201#...", "A.1205#...", "A.1202", "A.1203") hand the
// line to it (WinCeTransfer.h), which gives it back at the command rate.
//
// Commands with an effect on the meter: the clock ("A.1600#<value>") and the
// air pressure ("A.6162#<hPa>", a decimal number, else "?") are recorded;
// "A.2005" (opening of the second software's update) is acknowledged like
// any command; the file transfer "A.12000#<name>" / blocks / "A.12030" fills
// the FileReceiver. A block or an "A.12030" without an open file, and an
// opening without a name, are rejected with "?".
#pragma once

#include <string>
#include <vector>

#include "Faults.h"
#include "FileReceiver.h"
#include "Memory.h"
#include "Profile.h"
#include "Protocol.h"

namespace metersim {

class CommandProtocol final : public Protocol {
 public:
  // All three must outlive the protocol.
  CommandProtocol(const Profile& profile, FaultPlan& faults, const Memory& memory);

  std::string_view Name() const override { return "command"; }
  UartSetting Uart() const override { return {profile_.Baud, profile_.StopBits}; }
  void Receive(std::string_view bytes, const LineSettings& line, Exchange& out) override;
  void Garbled() override;
  // The firmware (re)starts: it reads its version again.
  void Activate(Exchange& out) override;
  // The file system's transfer gives the line back: nothing restarts.
  void Resume(Exchange& out) override;

  // The software version it reports (A.2001).
  const std::string& Version() const { return version_; }

  // The arguments of the clock commands ("A.1600#<value>"), in order.
  const std::vector<std::string>& ClockSettings() const { return clock_; }
  // The arguments of the air-pressure commands ("A.6162#947.0"), in order.
  const std::vector<std::string>& AirPressures() const { return airPressure_; }
  const FileReceiver& Files() const { return files_; }

  // A meter's line buffer: a line longer than this without CR LF is noise.
  static constexpr std::size_t kMaxLine = 512;

 private:
  void Take(std::string_view command, Exchange& out);
  Answer AnswerFor(const std::string& key, std::string_view argument, Exchange& out);
  // Carries out what `key` does to the meter; returns why it is refused, or empty.
  std::string Apply(const std::string& key, std::string_view argument, Exchange& out);

  const Profile& profile_;
  FaultPlan& faults_;
  const Memory& memory_;
  std::string version_;
  std::string buffer_;
  bool garbled_ = false;  // the line being assembled started with unreadable bytes
  std::vector<std::string> clock_;
  std::vector<std::string> airPressure_;
  FileReceiver files_;
};

}  // namespace metersim
