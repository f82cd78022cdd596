#include "loaders/Bsl54xx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mu {

namespace {

constexpr std::int32_t kDefaultEraseTop = 0xFC00;  // highest segment below the vectors
constexpr std::int32_t kSegment = 0x200;
// The loader's own memory and what lies below it are never erased.
constexpr std::int32_t kEraseFloor = 0x1800;

bool TouchesTop(const Bsl54Block& b) {
  return b.Address < 0x10000 && b.Address + static_cast<std::uint32_t>(b.DataLength()) > kTopSegment;
}

std::span<const std::uint8_t> DataOf(const Bsl54Block& b) {
  return {b.Data.data(), static_cast<std::size_t>(b.DataLength())};
}

}  // namespace

std::array<std::int32_t, 16> ParseVectorText(std::string_view text, std::uint8_t fill) {
  std::array<std::int32_t, 16> vectors;
  vectors.fill(fill | (fill << 8));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' ||
                           text.back() == '\t'))
    text.remove_suffix(1);
  const std::size_t tokens = std::min<std::size_t>(16, std::max<std::size_t>(1, (text.size() + 5) / 6));
  for (std::size_t i = 0; i < tokens; ++i) {
    const std::string_view token = i * 6 < text.size() ? text.substr(i * 6, 6) : std::string_view{};
    vectors[15 - i] = ParseHexValue(token);
  }
  return vectors;
}

T_BSL_54XX_430::T_BSL_54XX_430(ILoaderServices& services, int language, TDelay& delay,
                               DeviceRecord& record, TComPort& port, TEvents& events,
                               TTimerPool& timers)
    : TBslDriver(services, language, delay, record, port, events, timers),
      Blocks(MAX_IMAGE_BLOCKS) {}

// ---- image -------------------------------------------------------------------------------

bool T_BSL_54XX_430::LoadImage(std::string_view fileName) {
  std::string text;
  if (!ReadFileText(fileName, k54FileLimit, text)) return false;
  const TiTxtResult r = ParseTiTxt54(text, Blocks);
  if (!r.Ok() || r.LastBlock < 0) {
    SetImageFailure(fileName, r, MAX_IMAGE_BLOCKS);
    return false;
  }
  LastBlock = r.LastBlock;
  SetProgressMax(8 + 4 * (LastBlock + 1));
  return true;
}

std::uint32_t T_BSL_54XX_430::StartAddress() const {
  // The word at 0xFFFC of the image; without it the fourth- and third-last
  // bytes of the last block (the same word when the vectors end at 0xFFFF).
  auto byteAt = [this](std::uint32_t address) -> int {
    for (int i = 0; i <= LastBlock; ++i) {
      const Bsl54Block& b = Blocks[static_cast<std::size_t>(i)];
      if (address >= b.Address && address < b.Address + static_cast<std::uint32_t>(b.DataLength()))
        return b.Data[address - b.Address];
    }
    return -1;
  };
  const int lo = byteAt(0xFFFC), hi = byteAt(0xFFFD);
  if (lo >= 0 && hi >= 0) return static_cast<std::uint32_t>(lo | (hi << 8));
  const Bsl54Block& last = Blocks[static_cast<std::size_t>(LastBlock)];
  const int n = last.DataLength();
  if (n < 4) return 0;
  return static_cast<std::uint32_t>(last.Data[n - 4] | (last.Data[n - 3] << 8));
}

// ---- meter dialogue ---------------------------------------------------------------------

void T_BSL_54XX_430::StartDirect(int) {
  // The whole table learnt in this update's earlier run; else the defaults.
  if (Record.SavedVectorsValid) {
    Vectors = Record.SavedVectors;
    VectorKnown = true;
  } else {
    Vectors = ParseVectorText(Record.Installation.F5xxVectorText, Record.Installation.ErasedFill);
  }
  EnterBsl(1);
}

void T_BSL_54XX_430::MeterAcknowledged() {
  if (Record.SelectByChip) FileIndex = 2;
  Wait(1000);
  if (Done) return;
  if (AskMeterVector)
    SendMeterCommand(VectorQuery());
  else
    SetVectors(Record.Installation.F5xxVectorText);
}

void T_BSL_54XX_430::VectorAnswer(std::string_view text) { SetVectors(text); }

void T_BSL_54XX_430::SetVectors(std::string_view text) {
  Vectors = ParseVectorText(text, Record.Installation.ErasedFill);
  VectorKnown = true;
  Record.SavedVector = Vectors[0];
  Record.SavedVectorValid = true;
  Record.SavedVectors = Vectors;
  Record.SavedVectorsValid = true;
  SendMeterCommand(BootCommand());
}

void T_BSL_54XX_430::EnterBsl(int) {
  InBsl = true;
  StopTimer();
  Port.ChangeV24Parameter(B__9600, S_1, Even, false);
  Port.ChangeHandShake(NoHandshake);
  Wait(4000);  // the meter restarts into its loader
  if (Done) return;
  RxCount = 0;  // what the meter sent while restarting is no answer
  StartAnswerTimer();
  SendPassword();  // this loader knows no SYNC
}

// ---- receiving ---------------------------------------------------------------------------

std::size_t T_BSL_54XX_430::BytesLacking() const {
  const auto* begin = RxBuffer.data();
  const auto* end = begin + RxCount;
  const auto* start = std::find(begin, end, bsl::kHeader54);
  if (start != end) {
    const std::span<const std::uint8_t> held(start, end);
    if (held.size() < 3) return 3 - held.size();
    if (bsl::Packet54State(held) == bsl::FrameState::Incomplete)
      return bsl::Packet54Size(held) - held.size();
    return 1;
  }
  // The answer byte and the shortest response (80 01 00 3B msg CRC CRC).
  if (OnData || OnMessage) return AckPending ? 8 : 7;
  return 1;
}

TBslDriver::ScanResult T_BSL_54XX_430::ScanReceived() {
  const std::span<const std::uint8_t> held(RxBuffer.data(), RxCount);
  const std::size_t start = static_cast<std::size_t>(
      std::find(held.begin(), held.end(), bsl::kHeader54) - held.begin());
  if (start > 0) {
    // In front of a response: the answer byte (the latest one counts).
    int ackAt = -1, errorAt = -1;
    for (std::size_t i = 0; i < start; ++i) {
      if (held[i] == bsl::kAck54) ackAt = static_cast<int>(i);
      else if (bsl::IsError54(held[i])) errorAt = static_cast<int>(i);
    }
    RemoveRx(start);
    if (ackAt < 0 && errorAt < 0) return ScanResult::Consumed;
    AckPending = false;
    StepProgress();
    if (errorAt > ackAt) {
      Retry();
      return ScanResult::Answered;
    }
    if (OnAck == nullptr) return ScanResult::Consumed;  // the response follows
    (this->*OnAck)();
    return ScanResult::Answered;
  }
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
  const std::size_t n = bsl::Packet54Size(held);
  std::copy_n(held.begin(), n, RxFrame.begin());
  RemoveRx(n);
  AckPending = false;
  if (!bsl::Packet54CrcOk({RxFrame.data(), n})) {
    // Dropped, and the command repeated at once: a corrupted response must
    // neither block the responses behind it nor wait for the time-out.
    Retry();
    return ScanResult::Answered;
  }
  StepProgress();
  const auto core = bsl::Packet54Core({RxFrame.data(), n});
  if (core[0] == bsl::kDataResponse54) {
    if (OnData == nullptr) return ScanResult::Consumed;
    (this->*OnData)();
    return ScanResult::Answered;
  }
  if (core[0] != bsl::kMessageResponse54 || core.size() < 2) return ScanResult::Consumed;
  const std::uint8_t message = core[1];
  if (message == 0) {
    if (OnMessage == nullptr) return ScanResult::Consumed;
    (this->*OnMessage)();
    return ScanResult::Answered;
  }
  // Flash write check failed, flash fail bit, voltage change, wrong password:
  // the user sees it at once; the command is repeated within the retry limit.
  if (message == 1 || message == 2 || message == 3 || message == 5) ShowBslError(ArmedError);
  Retry();
  return ScanResult::Answered;
}

// ---- step machinery ----------------------------------------------------------------------

void T_BSL_54XX_430::Arm(int code, Step onData, Step onMessage, Step onAck, Step onNak) {
  ArmedError = code;
  OnData = onData;
  OnMessage = onMessage;
  OnAck = onAck;
  OnNak = onNak;
}

void T_BSL_54XX_430::Send(const bsl::Bytes& packet) {
  TxFrame = packet;
  AckPending = true;
  Port.Write(reinterpret_cast<const char*>(TxFrame.data()), static_cast<int>(TxFrame.size()), false);
}

void T_BSL_54XX_430::Retry() {
  const Step step = OnNak;
  if (step == nullptr) return;  // nothing sent yet: bytes of the meter's restart
  // The last two failed steps of the run; a third failure of the same step
  // finds it in both entries.
  for (Step& entry : RetryHistory) {
    if (entry != step) {
      entry = step;
      return (this->*step)();
    }
  }
  EndFailed();
}

void T_BSL_54XX_430::TimeoutRetry() {
  RxCount = 0;  // stale bytes would only hide the repeated command's answer
  if (OnNak == nullptr) return EndFailed();
  Retry();
}

std::span<const std::uint8_t> T_BSL_54XX_430::ResponseData() const {
  const std::span<const std::uint8_t> packet(RxFrame.data(), RxFrame.size());
  return bsl::Packet54Core(packet).subspan(1);
}

// ---- steps -------------------------------------------------------------------------------

void T_BSL_54XX_430::SendPassword() {
  Arm(kBslErrPassword, nullptr, &T_BSL_54XX_430::ReadVersion, nullptr,
      &T_BSL_54XX_430::SendPassword);
  Send(bsl::Packet54RxPassword(Vectors));
}

void T_BSL_54XX_430::ReadVersion() {
  Arm(kBslErrVersion, &T_BSL_54XX_430::VersionReceived, nullptr, nullptr,
      &T_BSL_54XX_430::ReadVersion);
  Send(bsl::Packet54TxBslVersion());
}

void T_BSL_54XX_430::VersionReceived() {
  OnData = nullptr;
  const auto data = ResponseData();  // vendor, interpreter, API, peripheral interface
  if (data.size() < 4) return Retry();
  char text[12];
  std::snprintf(text, sizeof text, "%X.%X%X", data[1], data[2], data[3]);
  VersionText = text;
  BslVersion = VersionTimes100(VersionText);
  ReadDeviceId();
}

void T_BSL_54XX_430::ReadDeviceId() {
  Arm(kBslErrVersion, &T_BSL_54XX_430::DeviceIdReceived, nullptr, nullptr,
      &T_BSL_54XX_430::ReadDeviceId);
  Send(bsl::Packet54TxDataBlock(kDeviceIdAddress, 4));
}

void T_BSL_54XX_430::DeviceIdReceived() {
  OnData = nullptr;
  const auto data = ResponseData();
  if (data.size() < 2) return Retry();
  const auto slot = static_cast<std::size_t>(BlockSlot());
  std::int32_t top = kDefaultEraseTop;
  for (int i = 0; i <= LastBlock; ++i) {
    // Memory above 64 KB is erased as well, from the segment of its highest byte.
    const Bsl54Block& b = Blocks[static_cast<std::size_t>(i)];
    if (b.Address >= 0x10000)
      top = std::max(top, static_cast<std::int32_t>(b.Address + b.DataLength() - 1) & ~(kSegment - 1));
  }
  EraseAddress = Record.EraseTop[slot] > 0 ? Record.EraseTop[slot] : top;
  JumpedToFirst = false;
  SetProgressMax(ProgressMax +
                 ((EraseAddress - static_cast<std::int32_t>(Blocks[1].Address)) / 512 + 2) * 2);
  ChipId = data[0] | (data[1] << 8);
  if (Record.Keep9600[slot])
    EraseSegment();
  else
    ChangeBaud();
}

void T_BSL_54XX_430::ChangeBaud() {
  Arm(kBslErrBaud, nullptr, nullptr, &T_BSL_54XX_430::BaudChanged, &T_BSL_54XX_430::ChangeBaud);
  Send(bsl::Packet54ChangeBaud(bsl::kBaud54_38400));
}

void T_BSL_54XX_430::BaudChanged() {
  Arm(kBslErrBaud, nullptr, nullptr, nullptr, &T_BSL_54XX_430::ChangeBaud);
  Port.ChangeV24Parameter(B_38400, S_1, Even, false);
  Wait(1000);
  if (Done) return;
  RestartAnswerTimer();
  EraseSegment();
}

void T_BSL_54XX_430::EraseSegment() {
  // At or below 0x1800 (the loader's memory, information segment D) nothing
  // is erased; the loop goes on as if the segment had been done.
  if (EraseAddress <= kEraseFloor) return EraseNext();
  Arm(kBslErrErase, nullptr, &T_BSL_54XX_430::EraseNext, nullptr, &T_BSL_54XX_430::EraseSegment);
  Send(bsl::Packet54EraseSegment(static_cast<std::uint32_t>(EraseAddress)));
}

void T_BSL_54XX_430::EraseNext() {
  const auto first = static_cast<std::int32_t>(Blocks[0].Address);
  const auto second = static_cast<std::int32_t>(Blocks[1].Address);
  const std::int32_t was = EraseAddress;
  EraseAddress -= kSegment;
  // Down from above 64 KB the top segment is skipped: it is erased right
  // before the first block that reaches into it.
  if (was >= 0x10000 && EraseAddress < 0x10000) EraseAddress = kDefaultEraseTop;
  if (EraseAddress < second - kSegment) {
    BlockIndex = 0;
    return WriteBlock();
  }
  if (EraseAddress == second - 0x100) {
    EraseAddress = second;
  } else if (EraseAddress < second) {
    // Down to the second block's segment, then the first block's. Only once:
    // an image whose first block lies above its second would loop forever.
    if (JumpedToFirst) {
      BlockIndex = 0;
      return WriteBlock();
    }
    JumpedToFirst = true;
    EraseAddress = first;
  }
  EraseSegment();
}

void T_BSL_54XX_430::WriteBlock() {
  const Bsl54Block& b = Blocks[static_cast<std::size_t>(BlockIndex)];
  if (!TopErased && TouchesTop(b)) return EraseTopSegment();
  Arm(kBslErrWrite, nullptr, &T_BSL_54XX_430::WriteNext, nullptr, &T_BSL_54XX_430::WriteBlock);
  Send(bsl::Packet54RxDataBlock(b.Address, DataOf(b)));
}

void T_BSL_54XX_430::EraseTopSegment() {
  EraseAddress = 0xFFFF;
  Arm(kBslErrEraseTop, nullptr, &T_BSL_54XX_430::TopSegmentErased, nullptr,
      &T_BSL_54XX_430::EraseTopSegment);
  Send(bsl::Packet54EraseSegment(0xFFFF));
}

void T_BSL_54XX_430::TopSegmentErased() {
  TopErased = true;
  WriteBlock();
}

void T_BSL_54XX_430::WriteNext() {
  if (BlockIndex < LastBlock) {
    ++BlockIndex;
    return WriteBlock();
  }
  BlockIndex = 0;
  VerifyBlock();
}

void T_BSL_54XX_430::VerifyBlock() {
  const Bsl54Block& b = Blocks[static_cast<std::size_t>(BlockIndex)];
  Arm(kBslErrVerify, &T_BSL_54XX_430::CompareBlock, nullptr, nullptr, &T_BSL_54XX_430::VerifyBlock);
  Send(bsl::Packet54TxDataBlock(b.Address, static_cast<std::uint16_t>(b.DataLength())));
}

void T_BSL_54XX_430::CompareBlock() {
  const auto data = ResponseData();
  const auto expected = DataOf(Blocks[static_cast<std::size_t>(BlockIndex)]);
  if (data.size() != expected.size() || !std::equal(data.begin(), data.end(), expected.begin()))
    return EndFailed();
  if (BlockIndex < LastBlock) {
    ++BlockIndex;
    return VerifyBlock();
  }
  BlockIndex = 0;
  OnData = nullptr;
  StartFirmware();
}

void T_BSL_54XX_430::StartFirmware() {
  Arm(kBslErrStart, nullptr, nullptr, nullptr, &T_BSL_54XX_430::StartFirmware);
  Wait(3000);
  if (Done) return;
  RestartAnswerTimer();
  Arm(kBslErrStart, nullptr, nullptr, &T_BSL_54XX_430::Finished, &T_BSL_54XX_430::StartFirmware);
  Send(bsl::Packet54LoadPc(StartAddress()));
}

void T_BSL_54XX_430::Finished() {
  InBsl = false;
  services_.ShowProgress("", 100);
  Done = true;
}

}  // namespace mu
