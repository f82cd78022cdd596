// T_BSL_54XX_430: programs an MSP430 F5xx/F6xx through its UART boot loader:
// packets 0x80, length, core command, CRC-16; one acknowledgement byte per
// packet and, for commands that return something, a response packet with
// data (':') or a message byte (';'). No SYNC; 24-bit addresses.
//
// The loader dialogue is a chain of step routines with the continuations
// OnData (a data response), OnMessage (message 0, success), OnAck (the
// acknowledgement of a command without response) and OnNak (the step that
// repeats the action after an error byte, a failure message, a corrupted
// response or the answer time-out). The same step failing a third time (the
// last two retries are remembered for the whole run) ends the run. Each
// packet takes exactly one answer: what arrived before it went out, and
// whatever comes once it is answered (a repeated or late answer), moves
// nothing; the run succeeds only by the acknowledged Load PC.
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
  bool LoadImage(std::string_view fileName) override;
  void StartDirect(int entryMode) override;
  void MeterAcknowledged() override;
  void VectorAnswer(std::string_view text) override;
  void EnterBsl(int mode) override;
  std::size_t BytesLacking() const override;
  ScanResult ScanReceived() override;
  void TimeoutRetry() override;

 private:
  using Step = void (T_BSL_54XX_430::*)();

  // The vector text of the meter's answer (`fromMeter`) or the default.
  void SetVectors(std::string_view text, bool fromMeter);
  void Arm(int code, Step onData, Step onMessage, Step onAck, Step onNak);
  void Send(const bsl::Bytes& packet);
  void Retry();
  std::uint32_t StartAddress() const;
  int ImageByteAt(std::uint32_t address) const;  // -1 where the image writes none
  // The image's bytes at 0xFFE0-0xFFFF over erased cells.
  VectorTable ImageVectorTable() const;
  VectorTable DefaultTable() const;
  void NoteTopBlockWritten(const Bsl54Block& block);
  std::uint32_t FailureAddress() const override;
  std::span<const std::uint8_t> ResponseData() const;  // after the ':'

  // ---- steps ----
  void SendPassword();
  void PasswordAccepted();
  void PasswordRefused();
  void ReadVersion();
  void VersionReceived();
  void ReadDeviceId();
  void DeviceIdReceived();
  void ChangeBaud();
  void BaudChanged();
  void EraseSegment();
  void EraseNext();
  void WriteBlock();
  void EraseTopSegment();
  void TopSegmentErased();
  void WriteNext();
  void VerifyBlock();
  void CompareBlock();
  void StartFirmware();
  void Finished();

  std::vector<std::uint32_t> EraseList;  // this run's erase addresses, in order
  std::size_t EraseIndex = 0;
  std::vector<Bsl54Block> Blocks;  // MAX_IMAGE_BLOCKS, allocated once
  std::array<std::uint8_t, bsl::kPacket54Max> RxFrame{};
  bsl::Bytes TxFrame;
  // What the packet sent last still waits for; None once it was answered
  // (or given up), so that nothing else that arrives is taken for an answer.
  enum class Answer { None, Ack, Response };
  Answer Awaiting = Answer::None;
  Step OnData = nullptr;
  Step OnMessage = nullptr;
  Step OnAck = nullptr;
  Step OnNak = nullptr;
  std::array<Step, 2> RetryHistory{};
};

}  // namespace mu
