#include "loaders/Bsl54xx.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace mu {

namespace {

// The loader's own memory and what lies below it are never erased.
constexpr std::int32_t kEraseFloor = 0x1800;
// A failure message: the password was wrong (the loader has mass-erased).
constexpr std::uint8_t kMessagePasswordWrong = 5;

constexpr BslProtocol kF5xx = {
    .FileLimit = k54FileLimit,
    .Flash = kF5xxFlash,
    .RetryDepth = 2,
    .KeepRefusedEraseBelow = 0,
    .ConfirmsByMessage = true,
    .AckRepeatsRead = false,
    .SelectByChipAsksVector = true,
    .SavedVectorIndex = 0,  // the first word of the password packet
    .FastRateFromVersion = std::numeric_limits<std::int32_t>::min(),  // every loader
    .RatePauseMs = 0,
    .StartPauseMs = 3000,
    .RestartMs = 4000,
    .RestartBar = false,
    .FrameStart = bsl::kHeader54,
    .HeaderSize = 3,
    .StateOf = bsl::Packet54State,
    .SizeOf = bsl::Packet54Size,
};

}  // namespace

std::array<std::int32_t, 16> ParseVectorText(std::string_view text, std::uint8_t fill) {
  return VectorWords(ParseReportedVectors(text, fill).Table);
}

T_BSL_54XX_430::T_BSL_54XX_430(ILoaderServices& services, int language, TDelay& delay,
                               DeviceRecord& record, ILinePort& port, TEvents& events,
                               TTimerPool& timers)
    : TBslDriver(kF5xx, services, language, delay, record, port, events, timers),
      Blocks(MAX_IMAGE_BLOCKS) {}

// ---- image and passwords ---------------------------------------------------------------

TiTxtResult T_BSL_54XX_430::ParseImage(std::string_view text) { return ParseTiTxt54(text, Blocks); }

TBslDriver::ImageBlock T_BSL_54XX_430::Block(int index) const {
  const Bsl54Block& b = Blocks[static_cast<std::size_t>(index)];
  return {b.Address, {b.Data.data(), static_cast<std::size_t>(b.DataLength())}};
}

std::string_view T_BSL_54XX_430::DefaultVectorText() const {
  return Record.Installation.F5xxVectorText;
}

VectorTable T_BSL_54XX_430::DefaultTable(bool) const {
  return ParseReportedVectors(DefaultVectorText(), Record.Installation.ErasedFill).Table;
}

// Every F5xx loader mass-erases on a wrong password.
RefusalErases T_BSL_54XX_430::Erases() const { return RefusalErases::Always; }

// This loader knows no SYNC; what came while it restarted is dropped.
void T_BSL_54XX_430::FirstCommand(int) { SendPassword(); }

// ---- receiving ---------------------------------------------------------------------------

std::size_t T_BSL_54XX_430::BytesBeforeFrame() const {
  // The answer byte and the shortest response (80 01 00 3B msg CRC CRC).
  if (OnData || OnMessage) return Awaiting == Answer::Ack ? 8 : 7;
  return 1;
}

TBslDriver::ScanResult T_BSL_54XX_430::ScanAnswer() {
  const std::span<const std::uint8_t> held(RxBuffer.data(), RxCount);
  const std::size_t start =
      static_cast<std::size_t>(std::find(held.begin(), held.end(), bsl::kHeader54) - held.begin());
  if (start > 0) return TakeAnswerByte(start);
  if (RxCount == 0) return ScanResult::Nothing;
  switch (bsl::Packet54State(held)) {
    case bsl::FrameState::Incomplete:
      return ScanResult::Nothing;
    case bsl::FrameState::Invalid:
      RemoveRx(1);  // a 0x80 that cannot start a response
      return ScanResult::Consumed;
    case bsl::FrameState::Complete:
      break;
  }
  return TakeResponse();
}

TBslDriver::ScanResult T_BSL_54XX_430::TakeAnswerByte(std::size_t start) {
  // In front of a response: the answer byte (the latest one counts). Once
  // it has come, bytes in front of the response are a repeated answer byte
  // or noise.
  int ackAt = -1, errorAt = -1;
  for (std::size_t i = 0; i < start; ++i) {
    if (RxBuffer[i] == bsl::kAck54)
      ackAt = static_cast<int>(i);
    else if (bsl::IsError54(RxBuffer[i]))
      errorAt = static_cast<int>(i);
  }
  RemoveRx(start);
  if (Awaiting != Answer::Ack || (ackAt < 0 && errorAt < 0)) return ScanResult::Consumed;
  StepProgress();
  if (errorAt > ackAt) {
    Awaiting = Answer::None;
    NakRetry();
    return ScanResult::Answered;
  }
  if (OnData || OnMessage) {
    Awaiting = Answer::Response;  // the response follows
    return ScanResult::Consumed;
  }
  Awaiting = Answer::None;
  if (OnAck) Run(OnAck);
  return ScanResult::Answered;
}

TBslDriver::ScanResult T_BSL_54XX_430::TakeResponse() {
  const std::size_t n = bsl::Packet54Size({RxBuffer.data(), RxCount});
  std::copy_n(RxBuffer.begin(), n, RxFrame.begin());
  RemoveRx(n);
  // A response to a command that has none (the answer byte is all it gets)
  // belongs to an earlier command.
  if (OnData == nullptr && OnMessage == nullptr) return ScanResult::Consumed;
  if (!bsl::Packet54CrcOk({RxFrame.data(), n})) {
    // Dropped, and the command repeated at once: a corrupted response must
    // neither block the responses behind it nor wait for the time-out.
    Awaiting = Answer::None;
    NakRetry();
    return ScanResult::Answered;
  }
  const auto core = bsl::Packet54Core({RxFrame.data(), n});
  const bool data = core[0] == bsl::kDataResponse54;
  const bool message = core[0] == bsl::kMessageResponse54 && core.size() >= 2;
  // A response of the other kind (data where a message is due, a success
  // message where data is due) answers an earlier command: the one awaited
  // is still to come.
  if (!(data && OnData) && !(message && (OnMessage || core[1] != 0))) return ScanResult::Consumed;
  Awaiting = Answer::None;
  StepProgress();
  if (!data) return TakeMessage(core[1]);
  Run(OnData);
  return ScanResult::Answered;
}

TBslDriver::ScanResult T_BSL_54XX_430::TakeMessage(std::uint8_t code) {
  if (code == 0) {
    Run(OnMessage);
    return ScanResult::Answered;
  }
  // A wrong password is a clean refusal: the loader has mass-erased its main
  // flash, so repeating it is pointless. Other failures (flash write check,
  // fail bit, voltage change, a locked or unknown command) are repeated within
  // the retry limit; the box comes once, when the run ends.
  if (code == kMessagePasswordWrong && ArmedError == kBslErrPassword)
    PasswordRefused();
  else
    NakRetry();
  return ScanResult::Answered;
}

void T_BSL_54XX_430::TimeoutRetry() {
  if (OnNak == nullptr) return EndFailed(EndCause::NoAnswer);
  NakRetry();
}

bool T_BSL_54XX_430::PrepareErase() {
  if (EraseAddress >= kEraseFloor) return true;
  EraseNext();
  return false;
}

// ---- frames ------------------------------------------------------------------------------

bsl::Bytes T_BSL_54XX_430::PasswordFrame() const {
  return bsl::Packet54RxPassword(VectorWords(Passwords.Current().Table));
}

bsl::Bytes T_BSL_54XX_430::BaudFrame() const { return bsl::Packet54ChangeBaud(bsl::kBaud54_38400); }

bsl::Bytes T_BSL_54XX_430::EraseFrame(std::uint32_t address) const {
  return bsl::Packet54EraseSegment(address);
}

bsl::Bytes T_BSL_54XX_430::WriteFrame(const ImageBlock& b) const {
  return bsl::Packet54RxDataBlock(b.Address, b.Data);
}

bsl::Bytes T_BSL_54XX_430::ReadFrame(const ImageBlock& b) const {
  return bsl::Packet54TxDataBlock(b.Address, static_cast<std::uint16_t>(b.Data.size()));
}

bsl::Bytes T_BSL_54XX_430::LoadPcFrame(std::uint32_t address) const {
  return bsl::Packet54LoadPc(address);
}

std::span<const std::uint8_t> T_BSL_54XX_430::AnswerData() const {
  const std::span<const std::uint8_t> packet(RxFrame.data(), RxFrame.size());
  return bsl::Packet54Core(packet).subspan(1);
}

// ---- steps -------------------------------------------------------------------------------

void T_BSL_54XX_430::AfterPassword() { ReadVersion(); }

void T_BSL_54XX_430::ReadVersion() {
  ArmRead(kBslErrVersion, Own(&T_BSL_54XX_430::VersionReceived), Own(&T_BSL_54XX_430::ReadVersion));
  Send(bsl::Packet54TxBslVersion());
}

void T_BSL_54XX_430::VersionReceived() {
  OnData = nullptr;
  const auto data = AnswerData();  // vendor, interpreter, API, peripheral interface
  if (data.size() < 4) return NakRetry();
  char text[12];
  std::snprintf(text, sizeof text, "%X.%X%X", data[1], data[2], data[3]);
  VersionText = text;
  BslVersion = VersionTimes100(VersionText);
  ReadDeviceId();
}

void T_BSL_54XX_430::ReadDeviceId() {
  ArmRead(kBslErrVersion, Own(&T_BSL_54XX_430::DeviceIdReceived),
          Own(&T_BSL_54XX_430::ReadDeviceId));
  Send(bsl::Packet54TxDataBlock(kDeviceIdAddress, 4));
}

void T_BSL_54XX_430::DeviceIdReceived() {
  OnData = nullptr;
  const auto data = AnswerData();
  if (data.size() < 2) return NakRetry();
  PlanEraseRun();
  ChipId = data[0] | (data[1] << 8);
  SwitchRateThenErase();
}

}  // namespace mu
