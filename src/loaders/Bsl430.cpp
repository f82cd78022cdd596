#include "loaders/Bsl430.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mu {

namespace {

constexpr std::uint16_t kChipInfoAddress = 0x0FF0;  // device id .. loader version
constexpr std::uint16_t kChipInfoLength = 14;
constexpr std::uint16_t kBslEntry = 0x0C22;        // re-entry of loader 1.10 before its patch
constexpr std::int32_t kChipSecondVector = 62007;  // 0xF237
constexpr std::int32_t kChipFirstVectorAfterSelect = 62503;

constexpr BslProtocol kClassic = {
    .FileLimit = kClassicFileLimit,
    .Flash = kClassicFlash,
    .RetryDepth = 3,
    .KeepRefusedEraseBelow = 0x1200,
    .ConfirmsByMessage = false,
    .AckRepeatsRead = true,
    .SelectByChipAsksVector = false,
    .SavedVectorIndex = 15,  // the reset vector
    .FastRateFromVersion = 160,
    .RatePauseMs = 1000,
    .StartPauseMs = 1000,
    .RestartMs = 8000,
    .RestartBar = true,
    .FrameStart = bsl::kSync,
    .HeaderSize = 4,
    .StateOf = bsl::ClassicFrameState,
    .SizeOf = bsl::ClassicFrameSize,
};

std::span<const std::uint8_t> DataOf(const BslBlock& b) {
  return {b.Data.data(), static_cast<std::size_t>(b.DataLength())};
}

}  // namespace

T_BSL430::T_BSL430(ILoaderServices& services, int language, TDelay& delay, DeviceRecord& record,
                   ILinePort& port, TEvents& events, TTimerPool& timers)
    : TBslDriver(kClassic, services, language, delay, record, port, events, timers),
      Blocks(MAX_IMAGE_BLOCKS),
      PatchBlocks(PATCH_BLOCKS) {}

// ---- image ---------------------------------------------------------------------------

TiTxtResult T_BSL430::ParseImage(std::string_view text) {
  const TiTxtResult r = ParseTiTxt(text, Blocks);
  if (!r.Ok() || r.LastBlock < 0) return r;
  FirstHighBlock = r.FirstHighBlock;
  SeparatorIndex = -1;
  for (int i = std::max(FirstHighBlock, 0); FirstHighBlock >= 0 && i <= r.LastBlock; ++i) {
    if (Blocks[static_cast<std::size_t>(i)].IsSeparator()) {
      SeparatorIndex = i;
      break;
    }
  }
  return r;
}

TBslDriver::ImageBlock T_BSL430::Block(int index) const {
  const BslBlock& b = Blocks[static_cast<std::size_t>(index)];
  return {(WantedOffset(index) == 1 ? 0x10000u : 0u) + b.Address, DataOf(b), b.IsSeparator()};
}

int T_BSL430::WantedOffset(int index) const {
  return FirstHighBlock >= 0 && index >= FirstHighBlock && index < SeparatorIndex ? 1 : 0;
}

RefusalErases T_BSL430::Erases() const {
  if (!VersionKnown) return RefusalErases::Unknown;
  return BslVersion >= 200 ? RefusalErases::Yes : RefusalErases::No;
}

VectorTable T_BSL430::ClassicTable(std::int32_t resetVector) const {
  return bsl::ClassicPassword(Record.Installation.ErasedFill,
                              static_cast<std::uint16_t>(resetVector));
}

bool T_BSL430::SelectFileByChip() {
  std::string name = services_.DefaultFileForChip(ChipId);
  if (name.size() <= 4) return true;
  if (name.back() == '@') {  // the "@" mark: this chip's loader stays at 9600 baud
    name.pop_back();
    Record.Keep9600[1] = true;
  }
  if (!LoadImage(name)) return false;
  if (ChipId == kChipFirstVectorAfterSelect) {
    // This chip's firmware starts where the first default says.
    PlanPasswords(std::nullopt, ClassicTable(ParseHexValue(Record.Installation.FirstResetVector)),
                  ImageVectorTable(), Erases());
  }
  return true;
}

// ---- meter dialogue ---------------------------------------------------------------

std::string_view T_BSL430::DefaultVectorText() const {
  const bool second = FirstHighBlock >= 0 || Record.ProcessorType == kChipSecondVector;
  return second ? Record.Installation.SecondResetVector : Record.Installation.FirstResetVector;
}

VectorTable T_BSL430::DefaultTable(bool direct) const {
  // In the loader the meter's identity tells the second vector as well.
  const bool second = direct && Record.IdentityText.find("23774") != std::string::npos;
  return ClassicTable(
      ParseHexValue(second ? Record.Installation.SecondResetVector : DefaultVectorText()));
}

void T_BSL430::FirstCommand(int entryMode) {
  if (entryMode == 1)
    Sync(Own(&T_BSL430::ReadVersion));
  else
    ReadVersion();
}

// ---- receiving -----------------------------------------------------------------------

std::size_t T_BSL430::BytesBeforeFrame() const {
  return OnData ? 4 : 1;  // a frame's header, or the one-byte ACK/NAK
}

TBslDriver::ScanResult T_BSL430::ScanAnswer() {
  const std::span<const std::uint8_t> held(RxBuffer.data(), RxCount);
  const std::size_t start =
      static_cast<std::size_t>(std::find(held.begin(), held.end(), bsl::kSync) - held.begin());
  if (start < RxCount && bsl::ClassicFrameState(held.subspan(start)) != bsl::FrameState::Incomplete)
    return TakeFrame(start);
  if (start == 0) return ScanResult::Nothing;
  return TakeAckOrNak(start);
}

TBslDriver::ScanResult T_BSL430::TakeFrame(std::size_t start) {
  const auto frame = std::span<const std::uint8_t>(RxBuffer.data(), RxCount).subspan(start);
  if (bsl::ClassicFrameState(frame) == bsl::FrameState::Invalid) {
    // A 0x80 that cannot start a frame: drop it alone, look again.
    std::memmove(RxBuffer.data() + start, RxBuffer.data() + start + 1, RxCount - start - 1);
    --RxCount;
    return ScanResult::Consumed;
  }
  // Bytes in front of a complete frame are stale answers.
  const std::size_t n = bsl::ClassicFrameSize(frame);
  std::copy_n(frame.begin(), n, RxFrame.begin());
  RemoveRx(start + n);
  if (!bsl::ClassicFrameChecksumOk({RxFrame.data(), n})) return ScanResult::Consumed;
  // A frame where an ACK is due answers an earlier command.
  if (OnData == nullptr) return ScanResult::Consumed;
  Awaiting = Answer::None;
  StepProgress();
  Run(OnData);
  return ScanResult::Answered;
}

TBslDriver::ScanResult T_BSL430::TakeAckOrNak(std::size_t start) {
  bool ack = false, nak = false;
  for (std::size_t i = 0; i < start; ++i) {
    if (RxBuffer[i] == bsl::kDataAck) ack = true;
    if (RxBuffer[i] == bsl::kDataNak || RxBuffer[i] == bsl::kDataNakAlt) nak = true;
  }
  RemoveRx(start);
  if (!ack && !nak) return ScanResult::Consumed;
  Awaiting = Answer::None;
  StepProgress();
  if (!ack) {
    NakRetry();
    return ScanResult::Answered;
  }
  // A NAK in the same read is discarded: the ACK settles the command.
  // An ACK where a data frame is awaited repeats the step: a failure of
  // it, or a loader out of step would keep the run going for ever.
  if (OnData != nullptr && OnAck != nullptr && !RetryAllowed(OnAck)) {
    EndFailed(EndCause::Refused);
    return ScanResult::Answered;
  }
  if (OnAck)
    Run(OnAck);
  else if (OnData)
    NakRetry();  // the ACK was the answer, and the data did not come
  return ScanResult::Answered;
}

// ---- step machinery ----------------------------------------------------------------

void T_BSL430::Repeat(Step step) {
  if (step == &T_BSL430::EraseNext || step == Own(&T_BSL430::SyncAgain))
    Run(step);  // they begin with their own SYNC
  else
    Toward(step);
}

bool T_BSL430::SendsCommand(Step step) {
  // The steps that send a frame at once and so must follow a SYNC's ACK; all
  // other continuations begin with their own SYNC (or send nothing).
  static const Step kCommandSteps[] = {Own(&T_BSL430::ReadVersion),
                                       Own(&T_BSL430::ReadChipInfo),
                                       &T_BSL430::SendPassword,
                                       Own(&T_BSL430::CallBslEntry),
                                       Own(&T_BSL430::SendPatchPassword),
                                       Own(&T_BSL430::WritePatchBlock),
                                       Own(&T_BSL430::VerifyPatchBlock),
                                       &T_BSL430::ChangeBaud,
                                       &T_BSL430::EraseSegment,
                                       Own(&T_BSL430::SetOffset),
                                       &T_BSL430::WriteBlock,
                                       &T_BSL430::EraseTopSegment,
                                       &T_BSL430::VerifyBlock,
                                       Own(&T_BSL430::CallPatch),
                                       &T_BSL430::StartFirmware};
  return std::find(std::begin(kCommandSteps), std::end(kCommandSteps), step) !=
         std::end(kCommandSteps);
}

void T_BSL430::TimeoutRetry() {
  const Step step = OnNak;
  if (step == nullptr || !RetryAllowed(step)) return EndFailed(EndCause::NoAnswer);
  if (step == &T_BSL430::EraseNext) return EraseNext();
  // The pending continuation goes on as if the answer had come (a lost ACK
  // counts as given; the verification finds a block lost that way). One that
  // begins with its own SYNC runs at once: a second SYNC right behind the
  // first would reach the loader where it expects a frame header. A command
  // step goes behind a new SYNC; a step answered by a frame alone has no ACK
  // continuation and is repeated.
  if (OnAck != nullptr && !SendsCommand(OnAck)) return Run(OnAck);
  Toward(OnAck ? OnAck : step);
}

void T_BSL430::Sync(Step next) {
  ArmAck(kBslErrSync, next, Own(&T_BSL430::SyncAgain));
  Send({bsl::kSync});
}

void T_BSL430::SyncAgain() { Sync(OnAck); }

void T_BSL430::Next(Step step) {
  if (PatchActive) {
    AfterPatchCall = step;
    Sync(Own(&T_BSL430::CallPatch));
  } else {
    Sync(step);
  }
}

void T_BSL430::Toward(Step step) {
  // Loader 1.10 takes a block command only right after its patch was called,
  // so a repeated or first block command goes through the patch as well.
  if (step == &T_BSL430::WriteBlock || step == &T_BSL430::VerifyBlock)
    Next(step);
  else
    Sync(step);
}

bool T_BSL430::OffsetIs(int offset, Step step) {
  if (OffsetActive == (offset == 1)) return true;
  OffsetWanted = offset;
  AfterOffset = step;
  SetOffset();
  return false;
}

bool T_BSL430::PrepareErase() {
  return OffsetIs(EraseAddress > 0xFFFF ? 1 : 0, &T_BSL430::EraseSegment);
}

bool T_BSL430::PrepareBlockCommand(Step step) {
  // On at the first high block; off again at the separator.
  if (!OffsetIs(WantedOffset(BlockIndex), step)) return false;
  if (BlockIndex == SeparatorIndex) ++BlockIndex;
  return true;
}

// ---- frames ------------------------------------------------------------------------

bsl::Bytes T_BSL430::PasswordFrame() const {
  return bsl::ClassicRxPassword(Record.Installation.ErasedFill, Passwords.Current().Table);
}

bsl::Bytes T_BSL430::BaudFrame() const { return bsl::ClassicChangeBaud(ChipId); }

// Addresses go out as their low 16 bits: the memory offset supplies the rest.
bsl::Bytes T_BSL430::EraseFrame(std::uint32_t address) const {
  return bsl::ClassicEraseSegment(static_cast<std::uint16_t>(address));
}

bsl::Bytes T_BSL430::WriteFrame(const ImageBlock& b) const {
  return bsl::ClassicRxDataBlock(static_cast<std::uint16_t>(b.Address), b.Data);
}

bsl::Bytes T_BSL430::ReadFrame(const ImageBlock& b) const {
  return bsl::ClassicTxDataBlock(static_cast<std::uint16_t>(b.Address),
                                 static_cast<std::uint16_t>(b.Data.size()));
}

bsl::Bytes T_BSL430::LoadPcFrame(std::uint32_t address) const {
  return bsl::ClassicLoadPc(static_cast<std::uint16_t>(address));
}

std::span<const std::uint8_t> T_BSL430::AnswerData() const {
  return bsl::ClassicFrameData({RxFrame.data(), RxFrame.size()});
}

// ---- steps ---------------------------------------------------------------------------

void T_BSL430::ReadVersion() {
  Arm(kBslErrVersion, Own(&T_BSL430::VersionReceived), nullptr, nullptr,
      Own(&T_BSL430::ReadChipInfo));
  Send(bsl::ClassicTxBslVersion());
}

void T_BSL430::ReadChipInfo() {
  // Reading memory needs the password; older loaders know no version command.
  if (!PasswordAccepted) return SendPassword();
  ArmRead(kBslErrVersion, Own(&T_BSL430::VersionReceived), Own(&T_BSL430::ReadChipInfo));
  Send(bsl::ClassicTxDataBlock(kChipInfoAddress, kChipInfoLength));
}

void T_BSL430::VersionReceived() {
  const auto data = AnswerData();
  if (data.size() < 12) return NakRetry();
  VersionKnown = true;
  ChipId = data[0] * 256 + data[1];
  char text[12];
  std::snprintf(text, sizeof text, "%X.%2X", data[10], data[11]);
  VersionText = text;
  BslVersion = VersionTimes100(VersionText);
  Passwords.SetErases(Erases());
  if (Record.SelectByChip && !SelectFileByChip()) return EndFailed();
  Sync(&T_BSL430::SendPassword);
}

void T_BSL430::AfterPassword() {
  PasswordAccepted = true;
  if (!VersionKnown) return Sync(Own(&T_BSL430::ReadVersion));
  ErasePreparation();
}

void T_BSL430::ErasePreparation() {
  PlanEraseRun();
  if (BslVersion == 110) return LoadPatch();
  SwitchRateThenErase();
}

void T_BSL430::LoadPatch() {
  std::string text;
  if (!ReadFileText(kPatchFile, kPatchFileLimit, text)) return EndFailed();
  const TiTxtResult r = ParseTiTxt(text, PatchBlocks, {.RequireResetVector = false});
  if (!r.Ok() || r.LastBlock < 0 || r.FirstHighBlock >= 0) {
    SetImageFailure(kPatchFile, r, PATCH_BLOCKS);
    return EndFailed();
  }
  LastPatchBlock = r.LastBlock;
  SetProgressMax(8 + 8 * (LastBlock + 1) + 4 * (LastPatchBlock + 1) + 246);
  Sync(Own(&T_BSL430::CallBslEntry));
}

void T_BSL430::CallBslEntry() {
  ArmAck(kBslErrBslEntry, Own(&T_BSL430::SyncForPatchPassword), Own(&T_BSL430::CallBslEntry));
  Send(bsl::ClassicLoadPc(kBslEntry));
}

void T_BSL430::SyncForPatchPassword() { Sync(Own(&T_BSL430::SendPatchPassword)); }

void T_BSL430::SendPatchPassword() {
  ArmAck(kBslErrPassword, Own(&T_BSL430::StartPatchWrite), Own(&T_BSL430::SendPatchPassword));
  Send(PasswordFrame());
}

void T_BSL430::StartPatchWrite() {
  PatchIndex = 0;
  Sync(Own(&T_BSL430::WritePatchBlock));
}

void T_BSL430::WritePatchBlock() {
  const BslBlock& b = PatchBlocks[static_cast<std::size_t>(PatchIndex)];
  ArmAck(kBslErrPatchWrite, Own(&T_BSL430::PatchBlockWritten), Own(&T_BSL430::WritePatchBlock));
  Send(bsl::ClassicRxDataBlock(b.Address, DataOf(b)));
}

void T_BSL430::PatchBlockWritten() {
  if (Advance(PatchIndex, LastPatchBlock)) return Sync(Own(&T_BSL430::WritePatchBlock));
  Sync(Own(&T_BSL430::VerifyPatchBlock));
}

void T_BSL430::VerifyPatchBlock() {
  const BslBlock& b = PatchBlocks[static_cast<std::size_t>(PatchIndex)];
  ArmRead(kBslErrPatchVerify, Own(&T_BSL430::ComparePatchBlock), Own(&T_BSL430::VerifyPatchBlock));
  Send(bsl::ClassicTxDataBlock(b.Address, static_cast<std::uint16_t>(b.DataLength())));
}

void T_BSL430::ComparePatchBlock() {
  const BslBlock& b = PatchBlocks[static_cast<std::size_t>(PatchIndex)];
  if (!SameData(AnswerData(), {b.Address, DataOf(b)})) return EndFailed(EndCause::Mismatch);
  if (Advance(PatchIndex, LastPatchBlock)) return Sync(Own(&T_BSL430::VerifyPatchBlock));
  PatchActive = true;
  Sync(&T_BSL430::EraseSegment);
}

void T_BSL430::SetOffset() {
  ArmAck(kBslErrOffset, Own(&T_BSL430::OffsetSet), Own(&T_BSL430::SetOffset));
  Send(bsl::ClassicSetMemOffset(static_cast<std::uint8_t>(OffsetWanted)));
}

void T_BSL430::OffsetSet() {
  OffsetActive = OffsetWanted == 1;
  Toward(AfterOffset);
}

void T_BSL430::CallPatch() {
  ArmAck(kBslErrPatchCall, Own(&T_BSL430::PatchCalled), Own(&T_BSL430::CallPatch));
  Send(bsl::ClassicLoadPc(PatchBlocks[0].Address));
}

void T_BSL430::PatchCalled() { Sync(AfterPatchCall); }

}  // namespace mu
