// T_BSL_54XX_430: programs an MSP430 F5xx/F6xx through its UART boot loader:
// packets 0x80, length, core command, CRC-16; one acknowledgement byte per
// packet and, for commands that return something, a response packet with
// data (':') or a message byte (';'). No SYNC; 24-bit addresses.
//
// The shared steps (BslDriver.h) send at once; erase, write and password are
// confirmed by a message response, reads by a data response, Load PC and the
// rate change by the acknowledgement byte alone. An error byte, a failure
// message or a corrupted response repeats the step; the same step failing a
// third time ends the run.
//
// Threading: GUI thread only (see BslDriver.h).
#pragma once

#include <vector>

#include "loaders/BslDriver.h"
#include "loaders/BslFrames.h"
#include "loaders/TiTxt.h"

namespace mu {

// The vector table the password is made of, from the meter's vector text:
// six-character hexadecimal tokens (at most 16, "0x" allowed), the first for
// the reset vector at 0xFFFE, the next for the vector below it; the entries
// without a token hold the erased-flash value.
std::array<std::int32_t, 16> ParseVectorText(std::string_view text, std::uint8_t fill);

class T_BSL_54XX_430 : public TBslDriver {
 public:
  static constexpr std::uint32_t kDeviceIdAddress = 0x1A04;  // device descriptor

  T_BSL_54XX_430(ILoaderServices& services, int language, TDelay& delay, DeviceRecord& record,
                 ILinePort& port, TEvents& events, TTimerPool& timers);

 protected:
  TiTxtResult ParseImage(std::string_view text) override;
  ImageBlock Block(int index) const override;
  std::string_view DefaultVectorText() const override;
  VectorTable DefaultTable(bool direct) const override;
  RefusalErases Erases() const override;
  void FirstCommand(int entryMode) override;
  std::size_t BytesBeforeFrame() const override;
  ScanResult ScanAnswer() override;
  void TimeoutRetry() override;
  void AfterPassword() override;
  bsl::Bytes PasswordFrame() const override;
  bsl::Bytes BaudFrame() const override;
  bsl::Bytes EraseFrame(std::uint32_t address) const override;
  bsl::Bytes WriteFrame(const ImageBlock& block) const override;
  bsl::Bytes ReadFrame(const ImageBlock& block) const override;
  bsl::Bytes LoadPcFrame(std::uint32_t address) const override;
  std::span<const std::uint8_t> AnswerData() const override;  // after the ':'
  bool PrepareErase() override;

 private:
  // A step of this loader alone, as the engine arms it.
  static Step Own(void (T_BSL_54XX_430::*step)()) { return static_cast<Step>(step); }

  // The answer byte in front of a response, and the response packet.
  ScanResult TakeAnswerByte(std::size_t start);
  ScanResult TakeResponse();
  ScanResult TakeMessage(std::uint8_t code);

  // ---- steps ----
  void ReadVersion();
  void VersionReceived();
  void ReadDeviceId();
  void DeviceIdReceived();

  std::vector<Bsl54Block> Blocks;  // MAX_IMAGE_BLOCKS, allocated once
};

}  // namespace mu
