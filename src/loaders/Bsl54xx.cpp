#include "loaders/Bsl54xx.h"

#include "loaders/ErasePlan.h"
#include "loaders/ImageVectors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mu {

namespace {

constexpr std::int32_t kDefaultEraseTop = 0xFC00;  // highest segment below the vectors
// The loader's own memory and what lies below it are never erased.
constexpr std::int32_t kEraseFloor = 0x1800;

bool TouchesTop(const Bsl54Block& b) {
  return b.Address < 0x10000 &&
         b.Address + static_cast<std::uint32_t>(b.DataLength()) > kTopSegment;
}

std::span<const std::uint8_t> DataOf(const Bsl54Block& b) {
  return {b.Data.data(), static_cast<std::size_t>(b.DataLength())};
}

}  // namespace

std::array<std::int32_t, 16> ParseVectorText(std::string_view text, std::uint8_t fill) {
  return VectorWords(ParseReportedVectors(text, fill).Table);
}

T_BSL_54XX_430::T_BSL_54XX_430(ILoaderServices& services, int language, TDelay& delay,
                               DeviceRecord& record, ILinePort& port, TEvents& events,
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

int T_BSL_54XX_430::ImageByteAt(std::uint32_t address) const {
  for (int i = 0; i <= LastBlock; ++i) {
    const Bsl54Block& b = Blocks[static_cast<std::size_t>(i)];
    if (address >= b.Address && address < b.Address + static_cast<std::uint32_t>(b.DataLength()))
      return b.Data[address - b.Address];
  }
  return -1;
}

std::uint32_t T_BSL_54XX_430::StartAddress() const {
  return FirmwareStart([this](std::uint32_t a) { return ImageByteAt(a); });
}

VectorTable T_BSL_54XX_430::ImageVectorTable() const {
  return ImageVectorBytes([this](std::uint32_t a) { return ImageByteAt(a); },
                          Record.Installation.ErasedFill);
}

VectorTable T_BSL_54XX_430::DefaultTable() const {
  return ParseReportedVectors(Record.Installation.F5xxVectorText, Record.Installation.ErasedFill)
      .Table;
}

void T_BSL_54XX_430::NoteTopBlockWritten(const Bsl54Block& b) {
  OverlayVectorBytes(Record.LoaderPassword, b.Address, DataOf(b));
}

std::uint32_t T_BSL_54XX_430::FailureAddress() const {
  switch (ArmedError) {
    case kBslErrErase:
    case kBslErrEraseTop:
      return static_cast<std::uint32_t>(EraseAddress);
    case kBslErrWrite:
    case kBslErrVerify:
      return Blocks[static_cast<std::size_t>(std::clamp(BlockIndex, 0, MAX_IMAGE_BLOCKS - 1))]
          .Address;
    case kBslErrStart:
      return StartAddress();
    default:
      return 0;
  }
}

// ---- meter dialogue ---------------------------------------------------------------------

void T_BSL_54XX_430::StartDirect(int) {
  // The table learnt from the meter in this update's earlier run, if any.
  std::optional<ReportedVectors> reported;
  if (Record.SavedVectorsValid) {
    reported = ReportedVectors{VectorBytes(Record.SavedVectors), Record.SavedVectorCount};
    VectorKnown = true;
  }
  // Every F5xx loader mass-erases on a wrong password.
  PlanPasswords(reported, DefaultTable(), ImageVectorTable(), RefusalErases::Always);
  EnterBsl(1);
}

void T_BSL_54XX_430::MeterAcknowledged() {
  if (Record.SelectByChip) FileIndex = 2;
  Wait(1000);
  if (Done) return;
  if (AskMeterVector)
    SendMeterCommand(VectorQuery());
  else
    SetVectors(Record.Installation.F5xxVectorText, false);
}

void T_BSL_54XX_430::VectorAnswer(std::string_view text) { SetVectors(text, true); }

void T_BSL_54XX_430::SetVectors(std::string_view text, bool fromMeter) {
  const ReportedVectors vectors = ParseReportedVectors(text, Record.Installation.ErasedFill);
  if (fromMeter)
    PlanPasswords(vectors, DefaultTable(), ImageVectorTable(), RefusalErases::Always);
  else
    PlanPasswords(std::nullopt, vectors.Table, ImageVectorTable(), RefusalErases::Always);
  VectorKnown = true;
  const auto words = VectorWords(vectors.Table);
  Record.SavedVector = words[0];
  Record.SavedVectorValid = true;
  if (fromMeter) {
    Record.SavedVectors = words;
    Record.SavedVectorCount = vectors.Count;
    Record.SavedVectorsValid = true;
  }
  SendMeterCommand(BootCommand());
}

void T_BSL_54XX_430::EnterBsl(int) {
  InBsl = true;
  Awaiting = Answer::None;
  StopTimer();
  // A loader this program left waiting keeps the rate it was switched to.
  const bool at38400 = Record.WaitsInLoader && Record.LoaderAt38400;
  Record.LoaderAt38400 = at38400;
  Port.ChangeV24Parameter(at38400 ? B_38400 : B__9600, S_1, Even, false);
  Port.ChangeHandShake(NoHandshake);
  Wait(4000);  // the meter restarts into its loader
  if (Done) return;
  StartAnswerTimer();
  SendPassword();  // this loader knows no SYNC; what came while it restarted is dropped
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
  if (OnData || OnMessage) return Awaiting == Answer::Ack ? 8 : 7;
  return 1;
}

TBslDriver::ScanResult T_BSL_54XX_430::ScanReceived() {
  if (Awaiting == Answer::None) {
    // No command is waiting for an answer: whatever came answers none (a
    // repeated or late answer, the meter's restart, noise) and moves nothing.
    if (RxCount == 0) return ScanResult::Nothing;
    RxCount = 0;
    return ScanResult::Consumed;
  }
  const std::span<const std::uint8_t> held(RxBuffer.data(), RxCount);
  const std::size_t start =
      static_cast<std::size_t>(std::find(held.begin(), held.end(), bsl::kHeader54) - held.begin());
  if (start > 0) {
    // In front of a response: the answer byte (the latest one counts). Once
    // it has come, bytes in front of the response are a repeated answer byte
    // or noise.
    int ackAt = -1, errorAt = -1;
    for (std::size_t i = 0; i < start; ++i) {
      if (held[i] == bsl::kAck54)
        ackAt = static_cast<int>(i);
      else if (bsl::IsError54(held[i]))
        errorAt = static_cast<int>(i);
    }
    RemoveRx(start);
    if (Awaiting != Answer::Ack || (ackAt < 0 && errorAt < 0)) return ScanResult::Consumed;
    StepProgress();
    if (errorAt > ackAt) {
      Awaiting = Answer::None;
      Retry();
      return ScanResult::Answered;
    }
    if (OnData || OnMessage) {
      Awaiting = Answer::Response;  // the response follows
      return ScanResult::Consumed;
    }
    Awaiting = Answer::None;
    if (OnAck) (this->*OnAck)();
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
  // A response to a command that has none (the answer byte is all it gets)
  // belongs to an earlier command.
  if (OnData == nullptr && OnMessage == nullptr) return ScanResult::Consumed;
  if (!bsl::Packet54CrcOk({RxFrame.data(), n})) {
    // Dropped, and the command repeated at once: a corrupted response must
    // neither block the responses behind it nor wait for the time-out.
    Awaiting = Answer::None;
    Retry();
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
  if (data) {
    (this->*OnData)();
    return ScanResult::Answered;
  }
  const std::uint8_t code = core[1];
  if (code == 0) {
    (this->*OnMessage)();
    return ScanResult::Answered;
  }
  // A wrong password is a clean refusal: the loader has mass-erased its main
  // flash, so repeating it is pointless. Other failures (flash write check,
  // fail bit, voltage change, a locked or unknown command) are repeated within
  // the retry limit; the box comes once, when the run ends.
  if (code == 5 && ArmedError == kBslErrPassword) {
    PasswordRefused();
    return ScanResult::Answered;
  }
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
  DiscardStaleInput();
  // Exactly one answer belongs to this packet: its answer byte and, for a
  // command that returns something, one response behind it.
  Awaiting = Answer::Ack;
  Port.Write(reinterpret_cast<const char*>(TxFrame.data()), static_cast<int>(TxFrame.size()),
             false);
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
  EndFailed(EndCause::Refused);
}

void T_BSL_54XX_430::TimeoutRetry() {
  RxCount = 0;  // stale bytes would only hide the repeated command's answer
  Awaiting = Answer::None;
  if (OnNak == nullptr) return EndFailed(EndCause::NoAnswer);
  Retry();
}

std::span<const std::uint8_t> T_BSL_54XX_430::ResponseData() const {
  const std::span<const std::uint8_t> packet(RxFrame.data(), RxFrame.size());
  return bsl::Packet54Core(packet).subspan(1);
}

// ---- steps -------------------------------------------------------------------------------

void T_BSL_54XX_430::SendPassword() {
  Arm(kBslErrPassword, nullptr, &T_BSL_54XX_430::PasswordAccepted, nullptr,
      &T_BSL_54XX_430::SendPassword);
  Send(bsl::Packet54RxPassword(VectorWords(Passwords.Current().Table)));
}

void T_BSL_54XX_430::PasswordRefused() {
  if (OfferAnotherPassword()) return SendPassword();
  PasswordWasRefused(Passwords.RefusalsErased());
}

void T_BSL_54XX_430::PasswordAccepted() {
  PasswordTaken();
  ReadVersion();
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
  std::vector<WrittenRange> written;
  for (int i = 0; i <= LastBlock; ++i) {
    const Bsl54Block& b = Blocks[static_cast<std::size_t>(i)];
    written.push_back({b.Address, static_cast<std::uint32_t>(b.DataLength())});
  }
  EraseList = PlanErase(written, kF5xxFlash,
                        static_cast<std::uint32_t>(Record.EraseTop[slot] > 0 ? Record.EraseTop[slot]
                                                                             : kDefaultEraseTop));
  EraseIndex = 0;
  EraseAddress = EraseList.empty() ? 0 : static_cast<std::int32_t>(EraseList.front());
  SetProgressMax(ProgressMax + static_cast<int>(EraseList.size()) * 2);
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
  Record.LoaderAt38400 = true;
  Wait(1000);
  if (Done) return;
  RestartAnswerTimer();
  EraseSegment();
}

void T_BSL_54XX_430::EraseSegment() {
  if (EraseIndex >= EraseList.size()) {
    NoteStage(ILoaderServices::Stage::Erased);
    BlockIndex = 0;
    return WriteBlock();
  }
  EraseAddress = static_cast<std::int32_t>(EraseList[EraseIndex]);
  // The loader's own memory and what lies below it are never erased.
  if (EraseAddress < kEraseFloor) return EraseNext();
  Record.FirmwareIncomplete = true;
  NoteStage(ILoaderServices::Stage::Erasing);
  Arm(kBslErrErase, nullptr, &T_BSL_54XX_430::EraseNext, nullptr, &T_BSL_54XX_430::EraseSegment);
  Send(bsl::Packet54EraseSegment(static_cast<std::uint32_t>(EraseAddress)));
}

void T_BSL_54XX_430::EraseNext() {
  ++EraseIndex;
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
  Record.FirmwareIncomplete = true;
  Arm(kBslErrEraseTop, nullptr, &T_BSL_54XX_430::TopSegmentErased, nullptr,
      &T_BSL_54XX_430::EraseTopSegment);
  Send(bsl::Packet54EraseSegment(0xFFFF));
}

void T_BSL_54XX_430::TopSegmentErased() {
  TopErased = true;
  Record.LoaderPassword.fill(Record.Installation.ErasedFill);
  WriteBlock();
}

void T_BSL_54XX_430::WriteNext() {
  NoteTopBlockWritten(Blocks[static_cast<std::size_t>(BlockIndex)]);
  if (BlockIndex < LastBlock) {
    ++BlockIndex;
    return WriteBlock();
  }
  BlockIndex = 0;
  NoteStage(ILoaderServices::Stage::Written);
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
    return EndFailed(EndCause::Mismatch);
  if (BlockIndex < LastBlock) {
    ++BlockIndex;
    return VerifyBlock();
  }
  BlockIndex = 0;
  OnData = nullptr;
  NoteStage(ILoaderServices::Stage::Verified);
  StartFirmware();
}

void T_BSL_54XX_430::StartFirmware() {
  Arm(kBslErrStart, nullptr, nullptr, nullptr, &T_BSL_54XX_430::StartFirmware);
  Wait(3000);
  if (Done) return;
  RestartAnswerTimer();
  Arm(kBslErrStart, nullptr, nullptr, &T_BSL_54XX_430::Finished, &T_BSL_54XX_430::StartFirmware);
  StartSent = true;
  Send(bsl::Packet54LoadPc(StartAddress()));
}

void T_BSL_54XX_430::Finished() {
  StartAnswered = true;
  InBsl = false;
  services_.ShowProgress("", 100);
  Done = true;
}

}  // namespace mu
