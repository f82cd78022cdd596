#include "loaders/BslDriver.h"
#include "loaders/SRecordImage.h"

#include "loaders/ImageErrors.h"
#include "loaders/ImageVectors.h"
#include "loaders/LoaderTexts.h"
#include "core/TextPair.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace mu {

namespace {

constexpr TextPair kNoLoaderText = {
    "Bootloader im Zielger\xE4t nicht verf\xFCgbar!!  Programmierung wurde abgebrochen.",
    "bootloader in target not available!!  Programming abort."};
constexpr TextPair kLoaderErrorText = {"Fehler im Bootloader !!  Programmierung wurde abgebrochen.",
                                       "Error in bootloader !!  Programming abort."};
constexpr std::string_view kErrorCaption = "Error";

constexpr TextPair kFileTooLarge = {
    "Firmwaredatei %s ist zu gro\xDF (h\xF6"
    "chstens %zu Bytes)!",
    "The firmware file %s is too large (at most %zu bytes)!"};

// Meter commands of the three firmware files (FileIndex): the reset-vector
// query and the boot command ("#QX47" is the service code the meter asks for).
constexpr std::array<std::string_view, 3> kVectorQuery = {"A.5577\r\n", "A.5555\r\n", "A.5555\r\n"};
constexpr std::array<std::string_view, 3> kBootCommand = {"A.5588#QX47\r\n", "A.5566#QX47\r\n",
                                                          "A.5567#QX47\r\n"};
constexpr std::string_view kStartCommand = "A.1000\r\n";

constexpr TextPair kErasedByRefusal = {
    "Der Bootloader hat das Passwort abgelehnt und dabei den Flash-Speicher des Messger\xE4ts "
    "gel\xF6scht; auch der Informationsspeicher (Kalibrierdaten) kann verloren sein. Das Update "
    "wird auf dem gel\xF6schten Speicher fortgesetzt und gepr\xFC"
    "ft. Bitte danach die Kalibrierung des Messger\xE4ts pr\xFC"
    "fen.",
    "The boot loader refused the password and erased the meter's flash memory; the information "
    "memory (calibration data) may be lost as well. The update continues on the erased memory "
    "and is verified. Please have the meter's calibration checked afterwards."};

constexpr std::int32_t kReplyVector = 80;
constexpr std::int32_t kReplyVectorAlt = 81;

constexpr std::int32_t kDefaultEraseTop = 0xFC00;  // highest segment below the vectors

}  // namespace

std::int32_t ParseHexValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  std::uint32_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    if (d < 0) break;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return static_cast<std::int32_t>(v);
}

std::int32_t VersionTimes100(std::string_view text) {
  // Digits only: read as a floating-point number, a loader byte shown as
  // "E9" would be an exponent. At most two decimals count ("1.6" is 160).
  std::size_t i = 0;
  std::int32_t whole = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && whole < 1000000; ++i)
    whole = whole * 10 + (text[i] - '0');
  std::int32_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (int scale = 10; scale > 0 && i < text.size() && text[i] >= '0' && text[i] <= '9';
         ++i, scale /= 10)
      fraction += (text[i] - '0') * scale;
  }
  return whole * 100 + fraction;
}

std::string_view NoLoaderText(int language) { return kNoLoaderText[language == 1 ? 1 : 0]; }

TBslDriver::TBslDriver(const BslProtocol& protocol, ILoaderServices& services, int language,
                       TDelay& delay, DeviceRecord& record, ILinePort& port, TEvents& events,
                       TTimerPool& timers)
    : Protocol(protocol),
      services_(services),
      Delay(delay),
      Record(record),
      Port(port),
      Events(events),
      Timers(timers),
      LanguageIndex(language) {}

TBslDriver::~TBslDriver() {
  // A driver destroyed inside its own run (it should not be) leaves no dangling process.
  Events.RemoveProcess<&TBslDriver::Process>(this);
  StopTimer();
}

bool TBslDriver::Program(int fileIndex, std::string_view fileName, bool askMeterVector,
                         int entryMode) {
  ResetRun();
  // A table this program wrote belongs to the chip it was written to.
  if (Record.LoaderPasswordFile != fileIndex) Record.LoaderPasswordValid = false;
  if (fileIndex < 0 || fileIndex > 2) {
    // The meter's command tables hold three files.
    SetFailureReason(Lang1()
                         ? "Invalid firmware file number " + std::to_string(fileIndex) + "!"
                         : "Ung\xFCltige Firmwaredatei-Nummer " + std::to_string(fileIndex) + "!");
    ShowBslError(kBslOtherError);
    return false;
  }
  FileIndex = fileIndex;
  AskMeterVector = askMeterVector;
  services_.SetProgressPosition(0);
  if (!LoadImage(fileName) || !Events.RegisterProcess<&TBslDriver::Process>(this)) {
    ShowBslError(kBslOtherError);
    return false;
  }
  RunDialogue(entryMode);
  RestorePort();
  if (Failed)
    KeepFailure();
  else
    KeepSuccess();
  return !Failed;
}

void TBslDriver::ResetRun() {
  Failed = Done = InBsl = VectorKnown = TopErased = false;
  RxCount = 0;
  ArmedError = 0;
  Cause = EndCause::None;
  restartNeeded_ = StartSent = StartAnswered = erasedByRefusal_ = false;
  stagesNoted_ = 0;
  failureReason_.clear();
}

void TBslDriver::RunDialogue(int entryMode) {
  Port.SaveLastV24Parameter();
  TimerHandle = Timers.StartTimer(kMeterTimeoutMs);
  services_.ShowProgress("", -1);
  if (Record.DirectBsl)
    StartDirect(entryMode);
  else
    SendMeterCommand(kStartCommand);

  while (!Done) {
    services_.ProcessEvents();
    if (Done) break;
    services_.WaitForWork(1000);
  }

  // Stopped before the closing pause so that no late time-out can touch the run.
  StopTimer();
  if (!Failed && !(StartSent && StartAnswered)) {
    // A run succeeds by the acknowledged start of the verified image and by
    // nothing else.
    Failed = true;
    if (Cause == EndCause::None) Cause = EndCause::Other;
  }
}

void TBslDriver::RestorePort() {
  services_.ShowProgress("", -1);
  if (services_.StartMode() == 2 && !Failed)
    Port.ChangeV24Parameter(B__9600, S_2, NoParity, true);
  else
    Port.LoadLastV24Parameter();
  Wait(1500);
  services_.SetProgressPosition(0);
  Events.RemoveProcess<&TBslDriver::Process>(this);
}

void TBslDriver::KeepFailure() {
  // A meter left in its loader is resumed there by the next OK, unless it
  // has to be switched off and on first.
  Record.WaitsInLoader = InBsl && !restartNeeded_;
  if (ArmedError == kBslErrStart && StartSent) {
    // Load PC went out after a verified write and its answer did not come
    // back: the meter may run the new firmware already; a resume would
    // speak to the loader that is no longer there.
    Record.WaitsInLoader = Record.FirmwareIncomplete = false;
    Record.FirmwareVerified = true;
  }
  LogFailureLine();
  ShowBslError(ArmedError);
}

void TBslDriver::KeepSuccess() {
  // The vector table written stays known (LoaderPassword): the next update
  // of this chip offers it first.
  Record.WaitsInLoader = Record.FirmwareIncomplete = false;
  Record.FirmwareVerified = true;
  if (erasedByRefusal_)
    services_.MessageBox(kErasedByRefusal[Lang1()], "Information", LoaderBoxIcon::Information);
}

void TBslDriver::LogFailureLine() {
  static constexpr std::array<std::string_view, 18> kSteps = {
      "-",          "sync",        "version",      "baud rate",     "password", "erase",
      "erase top",  "7",           "write",        "verify",        "start",    "loader entry",
      "patch call", "patch write", "patch verify", "memory offset", "other",    "boot command"};
  static constexpr std::array<std::string_view, 7> kCauses = {
      "", "no answer", "refused", "read back differently", "line lost", "cancelled", "failed"};
  const auto step = static_cast<std::size_t>(std::clamp(ArmedError, 0, 17));
  char line[200];
  std::snprintf(line, sizeof line, "BSL: %s %s at 0x%05X, error %d%s%s",
                std::string(kSteps[step]).c_str(), Lang1() ? "failed" : "fehlgeschlagen",
                static_cast<unsigned>(FailureAddress()), ArmedError,
                Cause == EndCause::None ? "" : ", ",
                std::string(kCauses[static_cast<std::size_t>(Cause)]).c_str());
  services_.LogFailure(line);
}

bool TBslDriver::SendMeterCommand(std::string_view text) {
  Port.Write(text, false);
  services_.LogLine(text);
  return true;
}

TEvent TBslDriver::Process(TEvents&, TEvent event) {
  if (Done) return event;
  bool taken = false;
  if (event.Class == EV_KEY)
    taken = TakeKey(event.Code);
  else if (event.Class == EV_TIMER)
    taken = TakeTimer(event.Code);
  else if (event.Class == EV_MESSAGE)
    taken = TakeMessage(event.Code, event.Data);
  return taken ? TEvents::ConsumeEvent(event) : event;
}

bool TBslDriver::TakeKey(std::int32_t key) {
  if (key != KEY_ESCAPE) return false;
  EndFailed(EndCause::Cancelled);  // the user's abort
  return true;
}

bool TBslDriver::TakeTimer(std::int32_t handle) {
  if (TimerHandle == 0 || handle != TimerHandle) return false;
  if (InBsl)
    AnswerTimedOut();
  else
    EndFailed(EndCause::NoAnswer);  // the meter did not answer within 15 s
  return true;
}

bool TBslDriver::TakeMessage(std::int32_t code, std::intptr_t data) {
  // Only a complete answer restarts the time-out: bytes that make none (a
  // chattering meter, line noise) must not keep a run alive.
  switch (code) {
    case MSG_COM_RECEIVED:
      if (data != Port.PortIndex() + 1) return false;
      if (!InBsl) return false;  // meter replies: the window reads them
      ReceiveHandler();
      return true;
    case MSG_LINE_LOST:
      if (data != Port.PortIndex() + 1) return false;
      SetFailureReason(LineLostText(static_cast<int>(data), LanguageIndex));
      EndFailed(EndCause::LineLost);
      return true;
    case MSG_METER_ACK:
      if (InBsl) return false;
      TakePrompt();
      return true;
    case kReplyVector:
    case kReplyVectorAlt:
      if (InBsl) return false;
      RestartAnswerTimer();
      services_.NoteProgress();
      SetVector(data ? reinterpret_cast<const char*>(data) : "", true);
      return true;
    case MSG_METER_ECHO:
      // The echo of the boot command: the meter restarts into its loader.
      if (!InBsl && VectorKnown) EnterBsl(1);
      return true;
    case MSG_METER_REJECT:
      ArmedError = kBslErrNoLoader;
      EndFailed(EndCause::Refused);
      return true;
    default:
      return false;
  }
}

void TBslDriver::TakePrompt() {
  if (PromptTaken) {
    // Not an answer the dialogue awaits: it neither starts the dialogue
    // again nor counts as progress; without the awaited answer the
    // meter's time-out ends the run.
    services_.LogLine("(! where the meter's answer is due: ignored)");
    return;
  }
  PromptTaken = true;
  RestartAnswerTimer();
  services_.NoteProgress();
  MeterAcknowledged();
}

void TBslDriver::ReceiveHandler() {
  // Asks the port for exactly what the awaited answer still lacks: Read
  // returns as soon as that many bytes are there, so an answer is taken the
  // moment it is complete, not after the port's 20 ms quiet interval.
  for (int pass = 0; pass < 4 && InBsl && !Done; ++pass) {
    if (RxCount == kRxSize) RxCount = 0;  // full of bytes that never became an answer
    const std::size_t need = std::max<std::size_t>(1, std::min(BytesLacking(), kRxSize - RxCount));
    std::array<char, kRxSize + 1> chunk;
    const int n = Port.Read(chunk.data(), need + 1, need);
    if (n <= 0) return;
    const auto got = std::min<std::size_t>(static_cast<std::size_t>(n), kRxSize - RxCount);
    std::memcpy(RxBuffer.data() + RxCount, chunk.data(), got);
    RxCount += got;
    bool answered = false;
    for (ScanResult r; !Done && (r = ScanReceived()) != ScanResult::Nothing;)
      if (r == ScanResult::Answered) answered = true;
    if (answered) {
      // The time-out counts from the last complete answer, as each answer
      // is followed by the next command.
      RestartAnswerTimer();
      services_.NoteProgress();
    }
    // Whatever is still waiting announces itself with a new notification.
    if (answered || got < need) return;
  }
}

// ---- the meter dialogue --------------------------------------------------------------

void TBslDriver::StartDirect(int entryMode) {
  // The table learnt from the meter in this update's earlier run, if any.
  std::optional<ReportedVectors> reported;
  if (Record.SavedVectorsValid)
    reported = ReportedVectors{VectorBytes(Record.SavedVectors), Record.SavedVectorCount};
  PlanPasswords(reported, DefaultTable(true), ImageVectorTable(), Erases());
  VectorKnown = true;
  EnterBsl(entryMode);
}

void TBslDriver::MeterAcknowledged() {
  if (Record.SelectByChip) {
    FileIndex = 2;
    if (!Protocol.SelectByChipAsksVector) AskMeterVector = false;
  }
  Wait(1000);
  if (Done) return;
  if (AskMeterVector)
    SendMeterCommand(VectorQuery());
  else
    SetVector(DefaultVectorText(), false);
}

void TBslDriver::SetVector(std::string_view text, bool fromMeter) {
  const ReportedVectors vectors = ParseReportedVectors(text, Record.Installation.ErasedFill);
  if (fromMeter) {
    PlanPasswords(vectors, DefaultTable(false), ImageVectorTable(), Erases());
    Record.SavedVectors = VectorWords(vectors.Table);
    Record.SavedVectorCount = vectors.Count;
    Record.SavedVectorsValid = true;
  } else {
    PlanPasswords(std::nullopt, vectors.Table, ImageVectorTable(), Erases());
  }
  VectorKnown = true;
  Record.SavedVector = VectorWord(vectors.Table, Protocol.SavedVectorIndex);
  Record.SavedVectorValid = true;
  NoteStage(ILoaderServices::Stage::Booting);
  SendMeterCommand(BootCommand());
}

void TBslDriver::EnterBsl(int mode) {
  // No modem lines and no break: the meter restarts into its loader by itself.
  InBsl = true;
  Awaiting = Answer::None;
  StopTimer();
  // A loader this program left waiting keeps the rate it was switched to.
  const bool at38400 = Record.WaitsInLoader && Record.LoaderAt38400;
  Record.LoaderAt38400 = at38400;
  Port.ChangeV24Parameter(at38400 ? B_38400 : B__9600, S_1, Even, false);
  Port.ChangeHandShake(NoHandshake);
  WaitForLoaderStart();
  if (Done) return;
  RxCount = 0;  // what the meter sent while restarting is no answer
  StartAnswerTimer();
  FirstCommand(mode);
}

void TBslDriver::WaitForLoaderStart() {
  if (!Protocol.RestartBar) return Wait(Protocol.RestartMs);
  // The wait bar runs over the restart a step each 500 ms, as over the
  // window's other waits, and panel 4 says what the program waits for:
  // without it the window looks frozen.
  constexpr int kStepMs = 500;
  const int steps = static_cast<int>(Protocol.RestartMs / kStepMs);
  const std::string_view waitingFor = Lang1() ? "Loader start" : "Loader-Start";
  services_.SetProgressMax(steps);
  for (int step = 0; step < steps && !Done; ++step) {
    services_.ShowProgress(waitingFor, step * 100.0 / steps);
    services_.SetProgressPosition(step);
    Wait(kStepMs);
  }
  services_.SetProgressMax(ProgressMax);
  services_.SetProgressPosition(0);
  services_.ShowProgress("", -1);
}

// ---- receiving -----------------------------------------------------------------------

std::size_t TBslDriver::BytesLacking() const {
  const auto* begin = RxBuffer.data();
  const auto* end = begin + RxCount;
  const auto* start = std::find(begin, end, Protocol.FrameStart);
  if (start == end) return BytesBeforeFrame();
  const std::span<const std::uint8_t> held(start, end);
  if (held.size() < Protocol.HeaderSize) return Protocol.HeaderSize - held.size();
  if (Protocol.StateOf(held) == bsl::FrameState::Incomplete)
    return Protocol.SizeOf(held) - held.size();
  return 1;
}

TBslDriver::ScanResult TBslDriver::ScanReceived() {
  if (Awaiting != Answer::None) return ScanAnswer();
  // No command is waiting for an answer: whatever came answers none (a
  // repeated or late answer, the meter's restart, noise) and moves nothing.
  if (RxCount == 0) return ScanResult::Nothing;
  RxCount = 0;
  return ScanResult::Consumed;
}

void TBslDriver::AnswerTimedOut() {
  RxCount = 0;  // stale bytes would only hide the repeated command's answer
  Awaiting = Answer::None;
  TimeoutRetry();
}

// ---- the image -----------------------------------------------------------------------

bool TBslDriver::LoadImage(std::string_view fileName) {
  std::string text;
  if (!ReadFileText(fileName, Protocol.FileLimit, text)) return false;
  const TiTxtResult r = ParseImage(text);
  if (!r.Ok() || r.LastBlock < 0) {
    SetImageFailure(fileName, r, MAX_IMAGE_BLOCKS);
    return false;
  }
  LastBlock = r.LastBlock;
  SetProgressMax(8 + 4 * (LastBlock + 1));
  return true;
}

int TBslDriver::ImageByteAt(std::uint32_t address) const {
  for (int i = 0; i <= LastBlock; ++i) {
    const ImageBlock b = Block(i);
    if (address >= b.Address && address < b.Address + b.Data.size())
      return b.Data[address - b.Address];
  }
  return -1;
}

std::uint16_t TBslDriver::StartAddress() const {
  return FirmwareStart([this](std::uint32_t a) { return ImageByteAt(a); });
}

VectorTable TBslDriver::ImageVectorTable() const {
  return ImageVectorBytes([this](std::uint32_t a) { return ImageByteAt(a); },
                          Record.Installation.ErasedFill);
}

void TBslDriver::NoteTopBlockWritten(const ImageBlock& block) {
  OverlayVectorBytes(Record.LoaderPassword, block.Address, block.Data);
}

bool TBslDriver::SameData(std::span<const std::uint8_t> data, const ImageBlock& block) {
  return data.size() == block.Data.size() &&
         std::equal(data.begin(), data.end(), block.Data.begin());
}

std::uint32_t TBslDriver::FailureAddress() const {
  switch (ArmedError) {
    case kBslErrErase:
    case kBslErrEraseTop:
      return static_cast<std::uint32_t>(EraseAddress);
    case kBslErrWrite:
    case kBslErrVerify:
      return Block(std::clamp(BlockIndex, 0, MAX_IMAGE_BLOCKS - 1)).Address;
    case kBslErrStart:
      return StartAddress();
    default:
      return 0;
  }
}

// ---- the step engine -----------------------------------------------------------------

void TBslDriver::Arm(int code, Step onData, Step onMessage, Step onAck, Step onNak) {
  ArmedError = code;
  OnData = onData;
  OnMessage = onMessage;
  OnAck = onAck;
  OnNak = onNak;
}

void TBslDriver::ArmConfirmed(int code, Step onDone, Step onNak) {
  if (Protocol.ConfirmsByMessage)
    Arm(code, nullptr, onDone, nullptr, onNak);
  else
    ArmAck(code, onDone, onNak);
}

void TBslDriver::ArmRead(int code, Step onData, Step onNak) {
  // The classic read keeps the step its SYNC armed: an ACK repeats it.
  Arm(code, onData, nullptr, Protocol.AckRepeatsRead ? OnAck : nullptr, onNak);
}

void TBslDriver::Send(const bsl::Bytes& frame) {
  TxFrame = frame;
  DiscardStaleInput();
  // Exactly one answer belongs to this frame (on the F5xx loader its answer
  // byte and, for a command that returns something, one response behind it).
  Awaiting = Answer::Ack;
  Port.Write(reinterpret_cast<const char*>(TxFrame.data()), static_cast<int>(TxFrame.size()),
             false);
}

bool TBslDriver::RetryAllowed(Step step) {
  // The last failed steps of the run; one more failure of the same step
  // finds it in every entry.
  for (std::size_t i = 0; i < Protocol.RetryDepth; ++i) {
    if (RetryHistory[i] != step) {
      RetryHistory[i] = step;
      return true;
    }
  }
  return false;
}

void TBslDriver::NakRetry() {
  const Step step = OnNak;
  if (step == nullptr) return;  // nothing sent yet: bytes of the meter's restart
  // The guesses at the password are counted by their own plan.
  if (step == &TBslDriver::PasswordRefused) return PasswordRefused();
  if (!RetryAllowed(step)) return EndFailed(EndCause::Refused);
  Repeat(step);
}

void TBslDriver::PlanEraseRun() {
  std::vector<WrittenRange> written;
  for (int i = 0; i <= LastBlock; ++i) {
    const ImageBlock b = Block(i);
    if (!b.Separator) written.push_back({b.Address, static_cast<std::uint32_t>(b.Data.size())});
  }
  const std::int32_t configured = Record.EraseTop[static_cast<std::size_t>(BlockSlot())];
  EraseList = PlanErase(written, Protocol.Flash,
                        static_cast<std::uint32_t>(configured > 0 ? configured : kDefaultEraseTop));
  EraseIndex = 0;
  EraseAddress = EraseList.empty() ? 0 : static_cast<std::int32_t>(EraseList.front());
  SetProgressMax(ProgressMax + static_cast<int>(EraseList.size()) * 2);
}

void TBslDriver::SwitchRateThenErase() {
  if (BslVersion >= Protocol.FastRateFromVersion &&
      !Record.Keep9600[static_cast<std::size_t>(BlockSlot())])
    Toward(&TBslDriver::ChangeBaud);
  else
    Toward(&TBslDriver::EraseSegment);
}

// ---- shared steps --------------------------------------------------------------------

void TBslDriver::SendPassword() {
  // A loader that confirms by message refuses a password by message as well;
  // its failures otherwise repeat the password.
  ArmConfirmed(
      kBslErrPassword, &TBslDriver::PasswordOk,
      Protocol.ConfirmsByMessage ? &TBslDriver::SendPassword : &TBslDriver::PasswordRefused);
  Send(PasswordFrame());
}

void TBslDriver::PasswordOk() {
  PasswordTaken();
  AfterPassword();
}

void TBslDriver::PasswordRefused() {
  // A clean refusal: the vector table is not the one offered.
  if (OfferAnotherPassword()) return Toward(&TBslDriver::SendPassword);
  PasswordWasRefused(Passwords.RefusalsErased());
}

void TBslDriver::ChangeBaud() {
  ArmAck(kBslErrBaud, &TBslDriver::BaudChanged, &TBslDriver::ChangeBaud);
  Send(BaudFrame());
}

void TBslDriver::BaudChanged() {
  // Nothing may answer while the loader switches its clock.
  ArmAck(kBslErrBaud, nullptr, &TBslDriver::ChangeBaud);
  if (Protocol.RatePauseMs > 0) {
    Wait(Protocol.RatePauseMs);
    if (Done) return;
  }
  Port.ChangeV24Parameter(B_38400, S_1, Even, false);
  Record.LoaderAt38400 = true;
  Wait(1000);
  if (Done) return;
  RestartAnswerTimer();
  Toward(&TBslDriver::EraseSegment);
}

void TBslDriver::EraseSegment() {
  if (EraseIndex >= EraseList.size()) return ErasedAll();
  EraseAddress = static_cast<std::int32_t>(EraseList[EraseIndex]);
  if (!PrepareErase()) return;
  Record.FirmwareIncomplete = true;
  NoteStage(ILoaderServices::Stage::Erasing);
  const bool keepRefused = static_cast<std::uint32_t>(EraseAddress) <
                           Protocol.KeepRefusedEraseBelow;
  ArmConfirmed(kBslErrErase, &TBslDriver::EraseNext,
               keepRefused ? &TBslDriver::EraseNext : &TBslDriver::EraseSegment);
  Send(EraseFrame(static_cast<std::uint32_t>(EraseAddress)));
}

void TBslDriver::EraseNext() {
  ++EraseIndex;
  if (EraseIndex >= EraseList.size()) return ErasedAll();
  Toward(&TBslDriver::EraseSegment);
}

void TBslDriver::ErasedAll() {
  NoteStage(ILoaderServices::Stage::Erased);
  BlockIndex = 0;
  Toward(&TBslDriver::WriteBlock);
}

void TBslDriver::WriteBlock() {
  if (!PrepareBlockCommand(&TBslDriver::WriteBlock)) return;
  const ImageBlock b = Block(BlockIndex);
  // The top segment (vectors, password) is erased right before the first
  // block that reaches into it.
  const bool touchesTop = b.Address < 0x10000 && b.Address + b.Data.size() > kTopSegment;
  if (!TopErased && !b.Separator && touchesTop) return EraseTopSegment();
  ArmConfirmed(kBslErrWrite, &TBslDriver::WriteNext, &TBslDriver::WriteBlock);
  Send(WriteFrame(b));
}

void TBslDriver::EraseTopSegment() {
  EraseAddress = 0xFFFF;
  Record.FirmwareIncomplete = true;
  ArmConfirmed(kBslErrEraseTop, &TBslDriver::TopSegmentErased, &TBslDriver::EraseTopSegment);
  Send(EraseFrame(0xFFFF));
}

void TBslDriver::TopSegmentErased() {
  TopErased = true;
  Record.LoaderPassword.fill(Record.Installation.ErasedFill);
  Toward(&TBslDriver::WriteBlock);
}

void TBslDriver::WriteNext() {
  NoteTopBlockWritten(Block(BlockIndex));
  if (Advance(BlockIndex, LastBlock)) return Toward(&TBslDriver::WriteBlock);
  NoteStage(ILoaderServices::Stage::Written);
  Toward(&TBslDriver::VerifyBlock);
}

bool TBslDriver::Advance(int& index, int last) {
  if (index < last) {
    ++index;
    return true;
  }
  index = 0;
  return false;
}

void TBslDriver::VerifyBlock() {
  if (!PrepareBlockCommand(&TBslDriver::VerifyBlock)) return;
  ArmRead(kBslErrVerify, &TBslDriver::CompareBlock, &TBslDriver::VerifyBlock);
  Send(ReadFrame(Block(BlockIndex)));
}

void TBslDriver::CompareBlock() {
  if (!SameData(AnswerData(), Block(BlockIndex))) return EndFailed(EndCause::Mismatch);
  if (Advance(BlockIndex, LastBlock)) return Toward(&TBslDriver::VerifyBlock);
  OnData = nullptr;
  NoteStage(ILoaderServices::Stage::Verified);
  Toward(&TBslDriver::StartFirmware);
}

void TBslDriver::StartFirmware() {
  ArmAck(kBslErrStart, nullptr, &TBslDriver::StartFirmware);
  Wait(Protocol.StartPauseMs);
  if (Done) return;
  RestartAnswerTimer();
  ArmAck(kBslErrStart, &TBslDriver::Finished, &TBslDriver::StartFirmware);
  StartSent = true;
  Send(LoadPcFrame(StartAddress()));
}

void TBslDriver::Finished() {
  StartAnswered = true;
  InBsl = false;
  services_.ShowProgress("", 100);
  Done = true;
}

bool TBslDriver::ReadFileText(std::string_view fileName, std::size_t limit, std::string& text) {
  namespace fs = std::filesystem;
  const std::string name(fileName);
  // One byte past the limit tells a file that is too large without reading it whole.
  FilePart part = ReadFilePart(fs::path(services_.Folder()) / fs::path(name), limit + 1);
  if (!part.Cause.Ok()) {
    SetFailureReason(FileCauseText(name, part.Cause, Lang1() ? 1 : 0));
    return false;
  }
  if (part.Size > limit) {
    SetFailureReason(FillLoaderText(kFileTooLarge[Lang1()], name, limit));
    return false;
  }
  text = std::move(part.Bytes);
  // A Basic-Loader's S-record file goes in as the same blocks as TI-TXT.
  if (LooksLikeSRecords(text)) {
    SRecordConversion converted = SRecordsToTiTxt(text);
    if (!converted.Ok()) {
      TiTxtResult result;
      result.Error = converted.Error;
      result.ErrorLine = converted.ErrorLine;
      result.ErrorAddress = converted.ErrorAddress;
      SetImageFailure(fileName, result, 0);
      return false;
    }
    text = std::move(converted.TiTxt);
  }
  return true;
}

void TBslDriver::SetImageFailure(std::string_view fileName, const TiTxtResult& result,
                                 int capacity) {
  SetFailureReason(ImageFailureText(fileName, result, capacity, Lang1() ? 1 : 0));
}

void TBslDriver::EndFailed(EndCause cause) {
  StopTimer();
  if (Cause == EndCause::None) Cause = cause;
  Failed = Done = true;
}

void TBslDriver::PasswordWasRefused(bool flashErased) {
  // The vector table learnt from the meter is wrong: the next OK asks anew.
  Record.SavedVectorValid = Record.SavedVectorsValid = false;
  Record.LoaderPasswordValid = flashErased;
  if (flashErased) {
    Record.LoaderPassword.fill(Record.Installation.ErasedFill);
    Record.LoaderPasswordFile = FileIndex;
  }
  Record.FirmwareIncomplete = Record.FirmwareIncomplete || flashErased;
  restartNeeded_ = !flashErased;
  ArmedError = kBslErrPassword;
  static constexpr TextPair kKept = {
      "Der Bootloader hat das Passwort abgelehnt: die Interrupt-Vektoren des Messger\xE4ts sind nicht "
      "die erwarteten. Die Firmware ist unver\xE4ndert. Bitte das Messger\xE4t aus- und wieder "
      "einschalten und mit OK erneut versuchen.",
      "The boot loader refused the password: the meter's interrupt vectors are not the expected ones. "
      "The firmware is unchanged. Please switch the meter off and on again and press OK to retry."};
  static constexpr TextPair kErased = {
      "Der Bootloader hat das Passwort abgelehnt und dabei den Speicher des Messger\xE4ts gel\xF6scht. "
      "Das Messger\xE4t wartet im Bootloader; mit OK wird das Update fortgesetzt.",
      "The boot loader refused the password and erased the meter's memory. The meter waits in its "
      "boot loader; press OK to continue the update."};
  SetFailureReason(std::string(flashErased ? kErased[Lang1()] : kKept[Lang1()]));
  EndFailed(EndCause::Refused);
}

void TBslDriver::PlanPasswords(const std::optional<ReportedVectors>& reported,
                               const std::optional<VectorTable>& defaultTable,
                               const VectorTable& newImage, RefusalErases erases) {
  PasswordClues clues;
  if (Record.LoaderPasswordValid && Record.LoaderPasswordFile == FileIndex)
    clues.Written = Record.LoaderPassword;
  clues.Reported = reported;
  if (FileIndex == 0) clues.VersionImage = Record.VersionImageTable;
  clues.Default = defaultTable;
  clues.InLoader = Record.DirectBsl;
  clues.NewImage = newImage;
  clues.Fill = Record.Installation.ErasedFill;
  Passwords = PasswordAttempts(mu::PlanPasswords(clues), erases, clues.Fill);
}

bool TBslDriver::OfferAnotherPassword() {
  const TableSource refused = Passwords.Current().Source;
  if (!Passwords.Refused()) return false;
  services_.LogLine("(password refused: " + std::string(SourceName(refused)) + "; next: " +
                    std::string(SourceName(Passwords.Current().Source)) + ")");
  return true;
}

void TBslDriver::PasswordTaken() {
  Record.LoaderPassword = Passwords.Current().Table;
  Record.LoaderPasswordValid = true;
  Record.LoaderPasswordFile = FileIndex;
  if (Passwords.Refusals() > 0)
    services_.LogLine("(password accepted: " +
                      std::string(SourceName(Passwords.Current().Source)) + ")");
  if (Passwords.ErasedByRefusal() && !erasedByRefusal_) {
    erasedByRefusal_ = true;
    Record.FirmwareIncomplete = true;
    services_.ShowText(kErasedByRefusal[Lang1()]);
  }
}

void TBslDriver::NoteStage(ILoaderServices::Stage stage) {
  const int bit = 1 << static_cast<int>(stage);
  if (stagesNoted_ & bit) return;
  stagesNoted_ |= bit;
  services_.NoteStage(stage);
}

void TBslDriver::StepProgress() {
  const int position = services_.ProgressPosition() + 1;
  services_.SetProgressPosition(position);
  services_.ShowProgress("", ProgressMax > 0 ? position * 100.0 / ProgressMax : 0.0);
}

void TBslDriver::SetProgressMax(int max) {
  ProgressMax = max;
  services_.SetProgressMax(max);
}

void TBslDriver::RemoveRx(std::size_t count) {
  count = std::min(count, RxCount);
  std::memmove(RxBuffer.data(), RxBuffer.data() + count, RxCount - count);
  RxCount -= count;
}

void TBslDriver::DiscardStaleInput() {
  RxCount = 0;
  // Only what is queued now: a read that waits for more would hold every
  // command for its time-out.
  std::array<char, 257> scrap;
  const auto count = static_cast<unsigned long>(scrap.size() - 1);
  while (Port.ReadQueued(scrap.data(), scrap.size(), count) > 0) {
  }
}

void TBslDriver::ShowBslError(int code) {
  if (!((code >= 1 && code <= 15) || code == kBslErrNoLoader)) code = kBslOtherError;
  LastError = code;
  std::string text(code == kBslErrNoLoader ? kNoLoaderText[Lang1()] : kLoaderErrorText[Lang1()]);
  if (!failureReason_.empty()) text = failureReason_ + "\r\n" + text;
  services_.MessageBox(text, kErrorCaption, LoaderBoxIcon::Error);
}

void TBslDriver::Wait(long ms) { Delay.DelayTime(ms, true); }

void TBslDriver::StartAnswerTimer() {
  StopTimer();
  TimerHandle = Timers.StartTimer(kAnswerTimeoutMs);
}

void TBslDriver::RestartAnswerTimer() {
  if (TimerHandle > 0 && !Done) Timers.RestartTimer(TimerHandle);
}

void TBslDriver::StopTimer() {
  if (TimerHandle > 0) TimerHandle = Timers.StopTimer(TimerHandle);
}

std::string_view TBslDriver::VectorQuery() const {
  return kVectorQuery[static_cast<std::size_t>(FileIndex)];
}

std::string_view TBslDriver::BootCommand() const {
  return kBootCommand[static_cast<std::size_t>(FileIndex)];
}

}  // namespace mu
