#include "loaders/Bsl430.h"

#include "loaders/ErasePlan.h"
#include "loaders/ImageVectors.h"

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
constexpr std::int32_t kDefaultEraseTop = 0xFC00;  // highest segment below the vectors

bool TouchesTop(const BslBlock& b) {
  return b.Length != 0 && b.Address + b.DataLength() > static_cast<int>(kTopSegment);
}

std::span<const std::uint8_t> DataOf(const BslBlock& b) {
  return {b.Data.data(), static_cast<std::size_t>(b.DataLength())};
}

}  // namespace

T_BSL430::T_BSL430(ILoaderServices& services, int language, TDelay& delay, DeviceRecord& record,
                   ILinePort& port, TEvents& events, TTimerPool& timers)
    : TBslDriver(services, language, delay, record, port, events, timers),
      Blocks(MAX_IMAGE_BLOCKS),
      PatchBlocks(PATCH_BLOCKS) {}

// ---- image ---------------------------------------------------------------------------

bool T_BSL430::BuildImage(std::string_view fileName) {
  std::string text;
  if (!ReadFileText(fileName, kClassicFileLimit, text)) return false;
  const TiTxtResult r = ParseTiTxt(text, Blocks);
  if (!r.Ok() || r.LastBlock < 0) {
    SetImageFailure(fileName, r, MAX_IMAGE_BLOCKS);
    return false;
  }
  LastBlock = r.LastBlock;
  FirstHighBlock = r.FirstHighBlock;
  SeparatorIndex = -1;
  for (int i = std::max(FirstHighBlock, 0); FirstHighBlock >= 0 && i <= LastBlock; ++i) {
    if (Blocks[static_cast<std::size_t>(i)].IsSeparator()) {
      SeparatorIndex = i;
      break;
    }
  }
  return true;
}

bool T_BSL430::LoadImage(std::string_view fileName) {
  if (!BuildImage(fileName)) return false;
  SetProgressMax(8 + 4 * (LastBlock + 1));
  return true;
}

int T_BSL430::ImageByteAt(std::uint32_t address) const {
  for (int i = 0; i <= LastBlock; ++i) {
    const BslBlock& b = Blocks[static_cast<std::size_t>(i)];
    if (b.IsSeparator() || WantedOffset(i) == 1) continue;
    if (address >= b.Address && address < std::uint32_t(b.Address) + b.DataLength())
      return b.Data[address - b.Address];
  }
  return -1;
}

std::uint16_t T_BSL430::StartAddress() const {
  return FirmwareStart([this](std::uint32_t a) { return ImageByteAt(a); });
}

std::array<std::uint8_t, 32> T_BSL430::ImageVectorTable() const {
  return ImageVectorBytes([this](std::uint32_t a) { return ImageByteAt(a); },
                          Record.Installation.ErasedFill);
}

void T_BSL430::NoteTopBlockWritten(const BslBlock& b) {
  // What the loader will compare the next password with: the top segment
  // as erased, with what has been written into it since.
  OverlayVectorBytes(Record.LoaderPassword, b.Address, DataOf(b));
}

RefusalErases T_BSL430::Erases() const {
  if (!VersionKnown) return RefusalErases::Unknown;
  return BslVersion >= 200 ? RefusalErases::Yes : RefusalErases::No;
}

VectorTable T_BSL430::DefaultTable(std::int32_t resetVector) const {
  return bsl::ClassicPassword(Record.Installation.ErasedFill,
                              static_cast<std::uint16_t>(resetVector));
}

std::uint32_t T_BSL430::FailureAddress() const {
  switch (ArmedError) {
    case kBslErrErase:
    case kBslErrEraseTop:
      return static_cast<std::uint32_t>(EraseAddress);
    case kBslErrWrite:
    case kBslErrVerify: {
      const BslBlock& b =
          Blocks[static_cast<std::size_t>(std::clamp(BlockIndex, 0, MAX_IMAGE_BLOCKS - 1))];
      return (WantedOffset(BlockIndex) == 1 ? 0x10000u : 0u) + b.Address;
    }
    case kBslErrStart:
      return StartAddress();
    default:
      return 0;
  }
}

bool T_BSL430::SelectFileByChip() {
  std::string name = services_.DefaultFileForChip(ChipId);
  if (name.size() <= 4) return true;
  if (name.back() == '@') {  // the "@" mark: this chip's loader stays at 9600 baud
    name.pop_back();
    Record.Keep9600[1] = true;
  }
  if (!BuildImage(name)) return false;
  SetProgressMax(8 + 4 * (LastBlock + 1));
  if (ChipId == kChipFirstVectorAfterSelect) {
    // This chip's firmware starts where the first default says.
    PlanPasswords(std::nullopt, DefaultTable(ParseHexValue(Record.Installation.FirstResetVector)),
                  ImageVectorTable(), Erases());
  }
  return true;
}

// ---- meter dialogue ---------------------------------------------------------------

std::string_view T_BSL430::DefaultVectorText() const {
  const bool second = FirstHighBlock >= 0 || Record.ProcessorType == kChipSecondVector;
  return second ? Record.Installation.SecondResetVector : Record.Installation.FirstResetVector;
}

void T_BSL430::StartDirect(int entryMode) {
  // The table learnt from the meter in this update's earlier run, if any.
  std::optional<ReportedVectors> reported;
  if (Record.SavedVectorsValid)
    reported = ReportedVectors{VectorBytes(Record.SavedVectors), Record.SavedVectorCount};
  const bool second = FirstHighBlock >= 0 ||
                      Record.IdentityText.find("23774") != std::string::npos ||
                      Record.ProcessorType == kChipSecondVector;
  const std::int32_t resetVector = ParseHexValue(second ? Record.Installation.SecondResetVector
                                                       : Record.Installation.FirstResetVector);
  PlanPasswords(reported, DefaultTable(resetVector), ImageVectorTable(), Erases());
  VectorKnown = true;
  EnterBsl(entryMode);
}

void T_BSL430::MeterAcknowledged() {
  if (Record.SelectByChip) {
    FileIndex = 2;
    AskMeterVector = false;
  }
  Wait(1000);
  if (Done) return;
  if (AskMeterVector)
    SendMeterCommand(VectorQuery());
  else
    SetVector(DefaultVectorText(), false);
}

void T_BSL430::VectorAnswer(std::string_view text) { SetVector(text, true); }

void T_BSL430::SetVector(std::string_view text, bool fromMeter) {
  const ReportedVectors vectors = ParseReportedVectors(text, Record.Installation.ErasedFill);

  if (fromMeter) {
    PlanPasswords(vectors, DefaultTable(ParseHexValue(DefaultVectorText())), ImageVectorTable(),
                  Erases());
    Record.SavedVectors = VectorWords(vectors.Table);
    Record.SavedVectorCount = vectors.Count;
    Record.SavedVectorsValid = true;
  } else {
    PlanPasswords(std::nullopt, vectors.Table, ImageVectorTable(), Erases());
  }
  VectorKnown = true;
  Record.SavedVector = VectorWord(vectors.Table, 15);
  Record.SavedVectorValid = true;
  SendMeterCommand(BootCommand());
}

void T_BSL430::EnterBsl(int mode) {
  // No modem lines and no break: the meter restarts into its loader by itself.
  InBsl = true;
  AnswerPending = false;
  StopTimer();
  // A loader this program left waiting keeps the rate it was switched to.
  const bool at38400 = Record.WaitsInLoader && Record.LoaderAt38400;
  Record.LoaderAt38400 = at38400;
  Port.ChangeV24Parameter(at38400 ? B_38400 : B__9600, S_1, Even, false);
  Port.ChangeHandShake(NoHandshake);
  // The meter needs 8 s to restart into its loader. The wait bar runs over
  // them a step each 500 ms, as over the window's other waits, and panel 4
  // says what the program waits for: without it the window looks frozen.
  constexpr int kRestartMs = 8000;
  constexpr int kStepMs = 500;
  constexpr int kSteps = kRestartMs / kStepMs;
  const std::string_view waitingFor = Lang1() ? "Loader start" : "Loader-Start";
  services_.SetProgressMax(kSteps);
  for (int step = 0; step < kSteps && !Done; ++step) {
    services_.ShowProgress(waitingFor, step * 100.0 / kSteps);
    services_.SetProgressPosition(step);
    Wait(kStepMs);
  }
  services_.SetProgressMax(ProgressMax);
  services_.SetProgressPosition(0);
  services_.ShowProgress("", -1);
  if (Done) return;
  RxCount = 0;  // what the meter sent while restarting is no answer
  StartAnswerTimer();
  if (mode == 1)
    Sync(&T_BSL430::ReadVersion);
  else
    ReadVersion();
}

// ---- receiving -----------------------------------------------------------------------

std::size_t T_BSL430::BytesLacking() const {
  const auto* begin = RxBuffer.data();
  const auto* end = begin + RxCount;
  const auto* start = std::find(begin, end, bsl::kSync);
  if (start != end) {
    const std::span<const std::uint8_t> held(start, end);
    if (held.size() < 4) return 4 - held.size();
    if (bsl::ClassicFrameState(held) == bsl::FrameState::Incomplete)
      return bsl::ClassicFrameSize(held) - held.size();
    return 1;
  }
  return OnFrame ? 4 : 1;  // a frame's header, or the one-byte ACK/NAK
}

TBslDriver::ScanResult T_BSL430::ScanReceived() {
  if (!AnswerPending) {
    // No command is waiting for an answer: whatever came answers none (a
    // repeated or late answer, noise) and moves nothing.
    if (RxCount == 0) return ScanResult::Nothing;
    RxCount = 0;
    return ScanResult::Consumed;
  }
  const std::span<const std::uint8_t> held(RxBuffer.data(), RxCount);
  const std::size_t start =
      static_cast<std::size_t>(std::find(held.begin(), held.end(), bsl::kSync) - held.begin());
  if (start < RxCount) {
    const auto frame = held.subspan(start);
    switch (bsl::ClassicFrameState(frame)) {
      case bsl::FrameState::Invalid:
        // A 0x80 that cannot start a frame: drop it alone, look again.
        std::memmove(RxBuffer.data() + start, RxBuffer.data() + start + 1, RxCount - start - 1);
        --RxCount;
        return ScanResult::Consumed;
      case bsl::FrameState::Complete: {
        // Bytes in front of a complete frame are stale answers.
        const std::size_t n = bsl::ClassicFrameSize(frame);
        std::copy_n(frame.begin(), n, RxFrame.begin());
        RemoveRx(start + n);
        if (!bsl::ClassicFrameChecksumOk({RxFrame.data(), n})) return ScanResult::Consumed;
        // A frame where an ACK is due answers an earlier command.
        if (OnFrame == nullptr) return ScanResult::Consumed;
        AnswerPending = false;
        StepProgress();
        (this->*OnFrame)();
        return ScanResult::Answered;
      }
      case bsl::FrameState::Incomplete:
        break;
    }
  }
  if (start == 0) return ScanResult::Nothing;
  bool ack = false, nak = false;
  for (std::size_t i = 0; i < start; ++i) {
    if (held[i] == bsl::kDataAck) ack = true;
    if (held[i] == bsl::kDataNak || held[i] == bsl::kDataNakAlt) nak = true;
  }
  RemoveRx(start);
  if (ack || nak) AnswerPending = false;
  if (ack) {
    // A NAK in the same read is discarded: the ACK settles the command.
    StepProgress();
    // An ACK where a data frame is awaited repeats the step: a failure of
    // it, or a loader out of step would keep the run going for ever.
    if (OnFrame != nullptr && OnAck != nullptr && !RetryAllowed(OnAck)) {
      EndFailed(EndCause::Refused);
      return ScanResult::Answered;
    }
    if (OnAck)
      (this->*OnAck)();
    else if (OnFrame)
      NakRetry();  // the ACK was the answer, and the data did not come
    return ScanResult::Answered;
  }
  if (nak) {
    StepProgress();
    NakRetry();
    return ScanResult::Answered;
  }
  return ScanResult::Consumed;
}

// ---- step machinery ----------------------------------------------------------------

void T_BSL430::Arm(int code, Step onFrame, Step onAck, Step onNak) {
  ArmedError = code;
  OnFrame = onFrame;
  OnAck = onAck;
  OnNak = onNak;
}

void T_BSL430::Send(const bsl::Bytes& frame) {
  TxFrame = frame;
  DiscardStaleInput();
  AnswerPending = true;  // one answer (ACK, NAK or a data frame) belongs to this frame
  Port.Write(reinterpret_cast<const char*>(TxFrame.data()), static_cast<int>(TxFrame.size()),
             false);
}

bool T_BSL430::RetryAllowed(Step step) {
  // The last three failed steps of the run; a fourth failure of the same
  // step finds it in all three entries.
  for (Step& entry : RetryHistory) {
    if (entry != step) {
      entry = step;
      return true;
    }
  }
  return false;
}

void T_BSL430::NakRetry() {
  const Step step = OnNak;
  if (step == nullptr) return;
  // The guesses at the password are counted by their own plan, and the next
  // one goes behind its own SYNC.
  if (step == &T_BSL430::PasswordRefused) return PasswordRefused();
  if (!RetryAllowed(step)) return EndFailed(EndCause::Refused);
  if (step == &T_BSL430::EraseNext || step == &T_BSL430::SyncAgain)
    (this->*step)();  // they begin with their own SYNC
  else
    Behind(step);
}

bool T_BSL430::SendsCommand(Step step) {
  // The steps that send a frame at once and so must follow a SYNC's ACK; all
  // other continuations begin with their own SYNC (or send nothing).
  static constexpr Step kCommandSteps[] = {
      &T_BSL430::ReadVersion,      &T_BSL430::ReadChipInfo,      &T_BSL430::SendPassword,
      &T_BSL430::CallBslEntry,     &T_BSL430::SendPatchPassword, &T_BSL430::WritePatchBlock,
      &T_BSL430::VerifyPatchBlock, &T_BSL430::ChangeBaud,        &T_BSL430::EraseSegment,
      &T_BSL430::SetOffset,        &T_BSL430::WriteBlock,        &T_BSL430::EraseTopSegment,
      &T_BSL430::VerifyBlock,      &T_BSL430::CallPatch,         &T_BSL430::StartFirmware};
  return std::find(std::begin(kCommandSteps), std::end(kCommandSteps), step) !=
         std::end(kCommandSteps);
}

void T_BSL430::TimeoutRetry() {
  RxCount = 0;
  AnswerPending = false;
  const Step step = OnNak;
  if (step == nullptr || !RetryAllowed(step)) return EndFailed(EndCause::NoAnswer);
  if (step == &T_BSL430::EraseNext) return EraseNext();
  // The pending continuation goes on as if the answer had come (a lost ACK
  // counts as given; the verification finds a block lost that way). One that
  // begins with its own SYNC runs at once: a second SYNC right behind the
  // first would reach the loader where it expects a frame header. A command
  // step goes behind a new SYNC; a step answered by a frame alone has no ACK
  // continuation and is repeated.
  if (OnAck != nullptr && !SendsCommand(OnAck)) return (this->*OnAck)();
  Behind(OnAck ? OnAck : step);
}

void T_BSL430::Sync(Step next) {
  Arm(kBslErrSync, nullptr, next, &T_BSL430::SyncAgain);
  Send({bsl::kSync});
}

void T_BSL430::SyncAgain() {
  Arm(kBslErrSync, nullptr, OnAck, &T_BSL430::SyncAgain);
  Send({bsl::kSync});
}

void T_BSL430::Next(Step step) {
  if (PatchActive) {
    AfterPatchCall = step;
    Sync(&T_BSL430::CallPatch);
  } else {
    Sync(step);
  }
}

void T_BSL430::Behind(Step step) {
  // Loader 1.10 takes a block command only right after its patch was called,
  // so a repeated or first block command goes through the patch as well.
  if (step == &T_BSL430::WriteBlock || step == &T_BSL430::VerifyBlock)
    Next(step);
  else
    Sync(step);
}

int T_BSL430::WantedOffset(int index) const {
  return FirstHighBlock >= 0 && index >= FirstHighBlock && index < SeparatorIndex ? 1 : 0;
}

bsl::Bytes T_BSL430::Password() const {
  return bsl::ClassicRxPassword(Record.Installation.ErasedFill, Passwords.Current().Table);
}

bool T_BSL430::SameData(std::span<const std::uint8_t> data, const BslBlock& block) const {
  const auto expected = DataOf(block);
  return data.size() == expected.size() && std::equal(data.begin(), data.end(), expected.begin());
}

// ---- steps ---------------------------------------------------------------------------

void T_BSL430::ReadVersion() {
  Arm(kBslErrVersion, &T_BSL430::VersionReceived, nullptr, &T_BSL430::ReadChipInfo);
  Send(bsl::ClassicTxBslVersion());
}

void T_BSL430::ReadChipInfo() {
  // Reading memory needs the password; older loaders know no version command.
  if (!PasswordAccepted) return SendPassword();
  Arm(kBslErrVersion, &T_BSL430::VersionReceived, OnAck, &T_BSL430::ReadChipInfo);
  Send(bsl::ClassicTxDataBlock(kChipInfoAddress, kChipInfoLength));
}

void T_BSL430::VersionReceived() {
  const auto data = bsl::ClassicFrameData({RxFrame.data(), RxFrame.size()});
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

void T_BSL430::SendPassword() {
  Arm(kBslErrPassword, nullptr, &T_BSL430::PasswordOk, &T_BSL430::PasswordRefused);
  Send(Password());
}

void T_BSL430::PasswordRefused() {
  // A clean DATA_NAK: the vector table is not the one offered.
  if (OfferAnotherPassword()) return Sync(&T_BSL430::SendPassword);
  PasswordWasRefused(false);
}

void T_BSL430::PasswordOk() {
  PasswordAccepted = true;
  PasswordTaken();
  if (!VersionKnown) return Sync(&T_BSL430::ReadVersion);
  ErasePreparation();
}

void T_BSL430::ErasePreparation() {
  const int slot = BlockSlot();
  std::vector<WrittenRange> written;
  for (int i = 0; i <= LastBlock; ++i) {
    const BslBlock& b = Blocks[static_cast<std::size_t>(i)];
    if (b.IsSeparator()) continue;
    const std::uint32_t base = WantedOffset(i) == 1 ? 0x10000u : 0u;
    written.push_back({base + b.Address, static_cast<std::uint32_t>(b.DataLength())});
  }
  const std::int32_t configured = Record.EraseTop[static_cast<std::size_t>(slot)];
  EraseList = PlanErase(written, kClassicFlash,
                        static_cast<std::uint32_t>(configured > 0 ? configured : kDefaultEraseTop));
  EraseIndex = 0;
  EraseAddress = EraseList.empty() ? 0 : static_cast<std::int32_t>(EraseList.front());
  SetProgressMax(ProgressMax + static_cast<int>(EraseList.size()) * 2);
  if (BslVersion == 110)
    LoadPatch();
  else if (BslVersion >= 160 && !Record.Keep9600[static_cast<std::size_t>(slot)])
    Sync(&T_BSL430::ChangeBaud);
  else
    Sync(&T_BSL430::EraseSegment);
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
  Sync(&T_BSL430::CallBslEntry);
}

void T_BSL430::CallBslEntry() {
  Arm(kBslErrBslEntry, nullptr, &T_BSL430::Then<&T_BSL430::SendPatchPassword>,
      &T_BSL430::CallBslEntry);
  Send(bsl::ClassicLoadPc(kBslEntry));
}

void T_BSL430::SendPatchPassword() {
  Arm(kBslErrPassword, nullptr, &T_BSL430::StartPatchWrite, &T_BSL430::SendPatchPassword);
  Send(Password());
}

void T_BSL430::StartPatchWrite() {
  PatchIndex = 0;
  Sync(&T_BSL430::WritePatchBlock);
}

void T_BSL430::WritePatchBlock() {
  const BslBlock& b = PatchBlocks[static_cast<std::size_t>(PatchIndex)];
  Arm(kBslErrPatchWrite, nullptr, &T_BSL430::PatchBlockWritten, &T_BSL430::WritePatchBlock);
  Send(bsl::ClassicRxDataBlock(b.Address, DataOf(b)));
}

void T_BSL430::PatchBlockWritten() {
  if (PatchIndex < LastPatchBlock) {
    ++PatchIndex;
    return Sync(&T_BSL430::WritePatchBlock);
  }
  PatchIndex = 0;
  Sync(&T_BSL430::VerifyPatchBlock);
}

void T_BSL430::VerifyPatchBlock() {
  const BslBlock& b = PatchBlocks[static_cast<std::size_t>(PatchIndex)];
  Arm(kBslErrPatchVerify, &T_BSL430::ComparePatchBlock, OnAck, &T_BSL430::VerifyPatchBlock);
  Send(bsl::ClassicTxDataBlock(b.Address, static_cast<std::uint16_t>(b.DataLength())));
}

void T_BSL430::ComparePatchBlock() {
  const auto data = bsl::ClassicFrameData({RxFrame.data(), RxFrame.size()});
  if (!SameData(data, PatchBlocks[static_cast<std::size_t>(PatchIndex)]))
    return EndFailed(EndCause::Mismatch);
  if (PatchIndex < LastPatchBlock) {
    ++PatchIndex;
    return Sync(&T_BSL430::VerifyPatchBlock);
  }
  PatchIndex = 0;
  PatchActive = true;
  Sync(&T_BSL430::EraseSegment);
}

void T_BSL430::ChangeBaud() {
  Arm(kBslErrBaud, nullptr, &T_BSL430::BaudChanged, &T_BSL430::ChangeBaud);
  Send(bsl::ClassicChangeBaud(ChipId));
}

void T_BSL430::BaudChanged() {
  // Nothing may answer while the loader switches its clock.
  Arm(kBslErrBaud, nullptr, nullptr, &T_BSL430::ChangeBaud);
  Wait(1000);
  if (Done) return;
  Port.ChangeV24Parameter(B_38400, S_1, Even, false);
  Record.LoaderAt38400 = true;
  Wait(1000);
  if (Done) return;
  RestartAnswerTimer();
  Sync(&T_BSL430::EraseSegment);
}

void T_BSL430::EraseSegment() {
  if (EraseIndex >= EraseList.size()) {
    NoteStage(ILoaderServices::Stage::Erased);
    BlockIndex = 0;
    return Next(&T_BSL430::WriteBlock);
  }
  EraseAddress = static_cast<std::int32_t>(EraseList[EraseIndex]);
  if ((EraseAddress > 0xFFFF) != OffsetActive) {
    OffsetWanted = EraseAddress > 0xFFFF ? 1 : 0;
    AfterOffset = &T_BSL430::EraseSegment;
    return SetOffset();
  }
  Record.FirmwareIncomplete = true;
  NoteStage(ILoaderServices::Stage::Erasing);
  // A segment below 0x1200 that the loader refuses is left as it is.
  Arm(kBslErrErase, nullptr, &T_BSL430::EraseNext,
      EraseAddress < 0x1200 ? &T_BSL430::EraseNext : &T_BSL430::EraseSegment);
  Send(bsl::ClassicEraseSegment(
      static_cast<std::uint16_t>(EraseAddress - (OffsetActive ? 0x10000 : 0))));
}

void T_BSL430::EraseNext() {
  ++EraseIndex;
  if (EraseIndex >= EraseList.size()) {
    NoteStage(ILoaderServices::Stage::Erased);
    BlockIndex = 0;
    return Next(&T_BSL430::WriteBlock);
  }
  Sync(&T_BSL430::EraseSegment);
}

void T_BSL430::SetOffset() {
  Arm(kBslErrOffset, nullptr, &T_BSL430::OffsetSet, &T_BSL430::SetOffset);
  Send(bsl::ClassicSetMemOffset(static_cast<std::uint8_t>(OffsetWanted)));
}

void T_BSL430::OffsetSet() {
  OffsetActive = OffsetWanted == 1;
  Behind(AfterOffset);
}

void T_BSL430::WriteBlock() {
  const int want = WantedOffset(BlockIndex);
  if (OffsetActive != (want == 1)) {
    // On at the first high block; off again at the separator.
    OffsetWanted = want;
    AfterOffset = &T_BSL430::WriteBlock;
    return SetOffset();
  }
  if (BlockIndex == SeparatorIndex) ++BlockIndex;
  const BslBlock& b = Blocks[static_cast<std::size_t>(BlockIndex)];
  if (!TopErased && WantedOffset(BlockIndex) == 0 && TouchesTop(b)) return EraseTopSegment();
  Arm(kBslErrWrite, nullptr, &T_BSL430::WriteNext, &T_BSL430::WriteBlock);
  Send(bsl::ClassicRxDataBlock(b.Address, DataOf(b)));
}

void T_BSL430::EraseTopSegment() {
  EraseAddress = 0xFFFF;
  Record.FirmwareIncomplete = true;
  Arm(kBslErrEraseTop, nullptr, &T_BSL430::TopSegmentErased, &T_BSL430::EraseTopSegment);
  Send(bsl::ClassicEraseSegment(0xFFFF));
}

void T_BSL430::TopSegmentErased() {
  TopErased = true;
  Record.LoaderPassword.fill(Record.Installation.ErasedFill);
  Next(&T_BSL430::WriteBlock);
}

void T_BSL430::WriteNext() {
  if (WantedOffset(BlockIndex) == 0)
    NoteTopBlockWritten(Blocks[static_cast<std::size_t>(BlockIndex)]);
  if (BlockIndex < LastBlock) {
    ++BlockIndex;
    return Next(&T_BSL430::WriteBlock);
  }
  BlockIndex = 0;
  NoteStage(ILoaderServices::Stage::Written);
  Next(&T_BSL430::VerifyBlock);
}

void T_BSL430::VerifyBlock() {
  const int want = WantedOffset(BlockIndex);
  if (OffsetActive != (want == 1)) {
    OffsetWanted = want;
    AfterOffset = &T_BSL430::VerifyBlock;
    return SetOffset();
  }
  if (BlockIndex == SeparatorIndex) ++BlockIndex;
  const BslBlock& b = Blocks[static_cast<std::size_t>(BlockIndex)];
  Arm(kBslErrVerify, &T_BSL430::CompareBlock, OnAck, &T_BSL430::VerifyBlock);
  Send(bsl::ClassicTxDataBlock(b.Address, static_cast<std::uint16_t>(b.DataLength())));
}

void T_BSL430::CompareBlock() {
  const auto data = bsl::ClassicFrameData({RxFrame.data(), RxFrame.size()});
  if (!SameData(data, Blocks[static_cast<std::size_t>(BlockIndex)]))
    return EndFailed(EndCause::Mismatch);
  if (BlockIndex < LastBlock) {
    ++BlockIndex;
    return Next(&T_BSL430::VerifyBlock);
  }
  BlockIndex = 0;
  OnFrame = nullptr;
  NoteStage(ILoaderServices::Stage::Verified);
  Sync(&T_BSL430::StartFirmware);
}

void T_BSL430::CallPatch() {
  Arm(kBslErrPatchCall, nullptr, &T_BSL430::PatchCalled, &T_BSL430::CallPatch);
  Send(bsl::ClassicLoadPc(PatchBlocks[0].Address));
}

void T_BSL430::PatchCalled() { Sync(AfterPatchCall); }

void T_BSL430::StartFirmware() {
  Arm(kBslErrStart, nullptr, nullptr, &T_BSL430::StartFirmware);
  Wait(1000);
  if (Done) return;
  RestartAnswerTimer();
  Arm(kBslErrStart, nullptr, &T_BSL430::Finished, &T_BSL430::StartFirmware);
  StartSent = true;
  Send(bsl::ClassicLoadPc(StartAddress()));
}

void T_BSL430::Finished() {
  StartAnswered = true;
  InBsl = false;
  services_.ShowProgress("", 100);
  Done = true;
}

}  // namespace mu
