// A meter that waits in its boot loader: it reads no command lines, and
// answers a wake-up sequence, at the boot-loader rate, with its binary
// answer: a frame (header, start byte, banner text, end byte, 16 hex) or a
// single answer byte (90 hex or "Q").
#pragma once

#include <string>

#include "Profile.h"
#include "Protocol.h"

namespace metersim {

// The bytes the boot loader answers with.
std::string BootAnswerBytes(BootAnswer kind, std::string_view banner);

class BootLoaderWait final : public Protocol {
 public:
  explicit BootLoaderWait(const Profile& profile);  // must outlive the protocol

  std::string_view Name() const override { return "boot-loader"; }
  UartSetting Uart() const override { return {profile_.BootBaud, profile_.BootStopBits}; }
  void Receive(std::string_view bytes, const LineSettings& line, Exchange& out) override;
  void Garbled() override { buffer_.clear(); }

 private:
  const Profile& profile_;
  std::vector<std::string> wake_;  // the sequences it answers
  std::string buffer_;             // bytes that may still begin a sequence
};

}  // namespace metersim
