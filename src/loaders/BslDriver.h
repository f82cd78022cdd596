// What the two MSP430 boot-loader drivers share: one programming run from
// the meter dialogue (vector query, boot command) to the loader dialogue and
// back, the receive buffer, progress, the retry and time-out events, the
// error codes and messages, and the step engine of the loader dialogue: the
// image, the password guesses, the erase plan, the erase / write / verify /
// start steps, the send / retry rule and the failure address. T_BSL430
// (classic ROM BSL) and T_BSL_54XX_430 (F5xx UART BSL) add their frames, the
// parsing of their answers, their own steps and a BslProtocol of constants.
//
// The loader dialogue is a chain of step routines. Before a step sends, it
// arms its continuations: OnData (a data answer), OnMessage (a success
// message, F5xx), OnAck (an acknowledgement) and OnNak (the step that repeats
// the action after a refusal, a corrupted answer or the answer time-out). The
// same step failing once more than the protocol's retry depth (the last
// retries are remembered for the whole run) ends the run with the armed code.
// Each command takes exactly one answer: what arrived before it went out, and
// whatever comes once it is answered (a repeated or late answer), moves
// nothing; the run succeeds only by the acknowledged Load PC.
//
// A driver owns no port and no clock: it borrows the meter's port, the event
// queue, the timer pool and the delay for one Program call. Program blocks its
// caller but never spins: it registers the driver as the newest process and
// waits on the window (ILoaderServices::WaitForWork) until the run is done;
// serial arrivals (MSG_COM_RECEIVED), the driver's timer, Escape and the
// meter's replies reach it through the window's drain.
//
// Threading: GUI thread only. Step routines run from the process callback and
// may run nested (a TDelay wait pumps the window), so none keeps indices into
// the receive buffer across a continuation.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Events.h"
#include "core/Timer.h"
#include "loaders/BslFrames.h"
#include "loaders/DeviceRecord.h"
#include "loaders/ErasePlan.h"
#include "loaders/LoaderServices.h"
#include "loaders/PasswordPlan.h"
#include "loaders/TiTxt.h"
#include "serial/LinePort.h"
#include "serial/Delay.h"

namespace mu {

// Error codes a run reports (GetLastError); codes outside 1..15 and 17 are
// reported as kBslOtherError.
enum : int {
  kBslErrSync = 1,
  kBslErrVersion = 2,
  kBslErrBaud = 3,
  kBslErrPassword = 4,
  kBslErrErase = 5,
  kBslErrEraseTop = 6,
  kBslErrWrite = 8,
  kBslErrVerify = 9,
  kBslErrStart = 10,
  kBslErrBslEntry = 11,
  kBslErrPatchCall = 12,
  kBslErrPatchWrite = 13,
  kBslErrPatchVerify = 14,
  kBslErrOffset = 15,
  kBslOtherError = 16,
  kBslErrNoLoader = 17,
};

// What sets the two loaders' dialogues apart beyond their frames and steps.
struct BslProtocol {
  std::size_t FileLimit = 0;  // the whole-file buffer of an image
  FlashLayout Flash;
  // Retries of one step within a run; one more failure of it ends the run.
  std::size_t RetryDepth = 0;
  // An erase the loader refuses below this address leaves the segment as it is.
  std::uint32_t KeepRefusedEraseBelow = 0;
  // Erase, write and password are answered by a message response (F5xx),
  // not by an acknowledgement; a refused password is such a message.
  bool ConfirmsByMessage = false;
  // An acknowledgement where a read's data is due repeats the read (classic).
  bool AckRepeatsRead = false;
  // A meter whose file goes by its chip is still asked for its vectors (F5xx).
  bool SelectByChipAsksVector = false;
  // The vector the device record keeps as SavedVector.
  std::size_t SavedVectorIndex = 0;
  // Loaders from this version on switch to 38400 baud.
  std::int32_t FastRateFromVersion = 0;
  long RatePauseMs = 0;     // quiet before the port follows the loader's new rate
  long StartPauseMs = 0;    // before the Load PC of the verified image
  long RestartMs = 0;       // the meter restarting into its loader
  bool RestartBar = false;  // the wait bar runs over the restart
  // Answer frames: their first byte, the header that tells their size.
  std::uint8_t FrameStart = 0;
  std::size_t HeaderSize = 0;
  bsl::FrameState (*StateOf)(std::span<const std::uint8_t>) = nullptr;
  std::size_t (*SizeOf)(std::span<const std::uint8_t>) = nullptr;
};

class TBslDriver {
 public:
  static constexpr std::size_t kRxSize = 1000;
  static constexpr int kMeterTimeoutMs = 15000;  // the meter dialogue
  static constexpr int kAnswerTimeoutMs = 5000;  // each loader answer

  TBslDriver(const BslProtocol& protocol, ILoaderServices& services, int language, TDelay& delay,
             DeviceRecord& record, ILinePort& port, TEvents& events, TTimerPool& timers);
  virtual ~TBslDriver();
  TBslDriver(const TBslDriver&) = delete;
  TBslDriver& operator=(const TBslDriver&) = delete;

  // One whole run: fileIndex 0..2 selects the meter's commands, fileName is
  // relative to the program folder, entryMode 1 sends SYNC before the first
  // command (classic loader, direct runs). True on success.
  bool Program(int fileIndex, std::string_view fileName, bool askMeterVector, int entryMode);
  // Writes the text to the port and logs it as a sent line.
  bool SendMeterCommand(std::string_view text);
  int GetLastError() const { return LastError; }
  // What the loader reported and what the image holds (for the log and tests).
  std::int32_t ChipIdentity() const { return ChipId; }
  std::int32_t LoaderVersion() const { return BslVersion; }
  const std::string& LoaderVersionText() const { return VersionText; }
  int LastBlockIndex() const { return LastBlock; }

 protected:
  using Step = void (TBslDriver::*)();
  // What the steps send or compare of one image block.
  struct ImageBlock {
    std::uint32_t Address = 0;  // the full address (above 64 KB included)
    std::span<const std::uint8_t> Data;
    bool Separator = false;  // classic: no data, the memory offset goes off
  };
  enum class ScanResult { Nothing, Consumed, Answered };
  // What the command sent last still waits for: any answer, the answer
  // before a response (F5xx), or the response; None once it was answered
  // (or given up), so that nothing else that arrives is taken for an answer.
  enum class Answer { None, Ack, Response };
  // How a failed run ended, for the failure line of the log.
  enum class EndCause { None, NoAnswer, Refused, Mismatch, LineLost, Cancelled, Other };

  // ---- filled in by each loader ----
  // The image text read into the loader's blocks (LastBlock and the loader's
  // own indices follow from the result).
  virtual TiTxtResult ParseImage(std::string_view text) = 0;
  virtual ImageBlock Block(int index) const = 0;
  // The meter's vector text when it is not asked for it.
  virtual std::string_view DefaultVectorText() const = 0;
  // The guess from the installation's settings; `direct` when the meter was
  // found in its loader.
  virtual VectorTable DefaultTable(bool direct) const = 0;
  virtual RefusalErases Erases() const = 0;
  // The first command in the loader, right after its restart.
  virtual void FirstCommand(int entryMode) = 0;
  // Bytes an answer needs when no frame has begun (at least 1).
  virtual std::size_t BytesBeforeFrame() const = 0;
  // Takes one answer (or stray bytes) from RxBuffer and runs what it arms.
  virtual ScanResult ScanAnswer() = 0;
  // The answer time-out expired while in the loader.
  virtual void TimeoutRetry() = 0;
  // The loader's side of the steps after the password was accepted.
  virtual void AfterPassword() = 0;
  // Frames of the shared steps.
  virtual bsl::Bytes PasswordFrame() const = 0;
  virtual bsl::Bytes BaudFrame() const = 0;
  virtual bsl::Bytes EraseFrame(std::uint32_t address) const = 0;
  virtual bsl::Bytes WriteFrame(const ImageBlock& block) const = 0;
  virtual bsl::Bytes ReadFrame(const ImageBlock& block) const = 0;
  virtual bsl::Bytes LoadPcFrame(std::uint32_t address) const = 0;
  // The data of the answer in RxFrame.
  virtual std::span<const std::uint8_t> AnswerData() const = 0;
  // How the loader is brought to take `step`'s command next: at once, or
  // behind what it needs first (classic: a SYNC, the patch).
  virtual void Toward(Step step) { Run(step); }
  // Repeats a failed step within the retry limit.
  virtual void Repeat(Step step) { Run(step); }
  // Before an erase or a block command: false when the loader's state has to
  // change first (the step comes again then).
  virtual bool PrepareErase() { return true; }
  virtual bool PrepareBlockCommand(Step) { return true; }

  // ---- events and the meter dialogue ----
  TEvent Process(TEvents& sender, TEvent event);
  // Each true when the event was the run's.
  bool TakeKey(std::int32_t key);
  bool TakeTimer(std::int32_t handle);
  bool TakeMessage(std::int32_t code, std::intptr_t data);
  void TakePrompt();  // the meter's "!" after "A.1000"
  void StartDirect(int entryMode);
  void MeterAcknowledged();
  // The vector text of the meter's answer (`fromMeter`) or a default.
  void SetVector(std::string_view text, bool fromMeter);
  void EnterBsl(int mode);
  void WaitForLoaderStart();

  // ---- receiving ----
  void ReceiveHandler();
  std::size_t BytesLacking() const;
  ScanResult ScanReceived();
  void AnswerTimedOut();

  // ---- the image ----
  // Reads the run's image and sizes the progress bar; false with the reason set.
  bool LoadImage(std::string_view fileName);
  // Reads `fileName` (relative to the program folder) whole; refuses a file
  // longer than `limit` bytes. False with the reason set.
  bool ReadFileText(std::string_view fileName, std::size_t limit, std::string& text);
  // The image's byte at a 16-bit address, -1 where it writes none.
  int ImageByteAt(std::uint32_t address) const;
  std::uint16_t StartAddress() const;
  // The image's bytes at 0xFFE0-0xFFFF over erased cells.
  VectorTable ImageVectorTable() const;
  // What the loader will compare the next password with: the top segment
  // as erased, with what has been written into it since.
  void NoteTopBlockWritten(const ImageBlock& block);
  static bool SameData(std::span<const std::uint8_t> data, const ImageBlock& block);
  // Where the failing step was working, for the failure line of the log.
  std::uint32_t FailureAddress() const;

  // ---- the step engine ----
  void Run(Step step) { (this->*step)(); }
  void Arm(int code, Step onData, Step onMessage, Step onAck, Step onNak);
  void ArmAck(int code, Step onAck, Step onNak) { Arm(code, nullptr, nullptr, onAck, onNak); }
  // Erase, write, password: acknowledged or confirmed by a message.
  void ArmConfirmed(int code, Step onDone, Step onNak);
  void ArmRead(int code, Step onData, Step onNak);
  void Send(const bsl::Bytes& frame);
  // True while `step` has failed fewer times than the retry depth allows.
  bool RetryAllowed(Step step);
  // The armed step after a refusal (or a corrupted answer).
  void NakRetry();
  // The erase addresses of this run (every segment the image writes).
  void PlanEraseRun();
  // Switches the loader to 38400 baud where it can, then erases.
  void SwitchRateThenErase();
  // Moves `index` to the next block: false (and back to the first) after `last`.
  static bool Advance(int& index, int last);

  // ---- shared steps ----
  void SendPassword();
  void PasswordOk();
  void PasswordRefused();
  void ChangeBaud();
  void BaudChanged();
  void EraseSegment();
  void EraseNext();
  void ErasedAll();
  void WriteBlock();
  void EraseTopSegment();
  void TopSegmentErased();
  void WriteNext();
  void VerifyBlock();
  void CompareBlock();
  void StartFirmware();
  void Finished();

  // ---- shared helpers ----
  void SetFailureReason(std::string reason) { failureReason_ = std::move(reason); }
  // The reason for an image the reader refused or that holds no data.
  void SetImageFailure(std::string_view fileName, const TiTxtResult& result, int capacity);
  // Ends the run now (retry limit, verify mismatch, a file that cannot be read).
  void EndFailed(EndCause cause = EndCause::Other);
  // The loader refused the password with a clean answer: the run ends at
  // once with its own text; `flashErased` when the loader erases on a wrong
  // password (classic 2.00 and later, every F5xx loader).
  void PasswordWasRefused(bool flashErased);
  // The guesses at the meter's vector table for this session: what this
  // program wrote last (for the same chip), what the meter reported, the
  // folder's image of the meter's version, `defaultTable`; in the loader
  // also the erased table and `newImage`.
  void PlanPasswords(const std::optional<ReportedVectors>& reported,
                     const std::optional<VectorTable>& defaultTable, const VectorTable& newImage,
                     RefusalErases erases);
  // The loader refused the table offered: true when another one follows
  // (Passwords.Current()), logged with where it comes from.
  bool OfferAnotherPassword();
  // The loader accepted Passwords.Current(): it is the chip's table now.
  void PasswordTaken();
  // Tells the window how far the run has changed the meter (each stage once).
  void NoteStage(ILoaderServices::Stage stage);
  void StepProgress();
  void SetProgressMax(int max);
  void RemoveRx(std::size_t count);
  // Drops what has arrived and not been taken yet (the receive buffer and the
  // port's unread bytes) right before a command goes out: nothing that came
  // before a command can answer it, so a repeated or late answer of the
  // previous one cannot be taken for this one's.
  void DiscardStaleInput();
  // The error box of a failed loader dialogue; stores the code in LastError.
  void ShowBslError(int code);
  void Wait(long ms);  // a fixed pause of the protocol, window kept alive
  void RestartAnswerTimer();
  void StartAnswerTimer();
  void StopTimer();
  std::string_view VectorQuery() const;
  std::string_view BootCommand() const;
  // File slot of the per-file settings (Keep9600, EraseTop): FileIndex, at most 1.
  std::int32_t BlockSlot() const { return FileIndex < 1 ? 0 : 1; }
  bool Lang1() const { return LanguageIndex == 1; }

  const BslProtocol Protocol;
  ILoaderServices& services_;
  TDelay& Delay;
  DeviceRecord& Record;
  ILinePort& Port;
  TEvents& Events;
  TTimerPool& Timers;

  bool Failed = false;
  bool Done = false;
  bool InBsl = false;
  bool StartSent = false;      // Load PC of the verified image went out
  bool StartAnswered = false;  // and the loader acknowledged it
  bool VectorKnown = false;
  // The meter's prompt to "A.1000" was taken: the dialogue is under way, and
  // a further prompt (where the vector or the boot command's echo is due)
  // fits no step of it.
  bool PromptTaken = false;
  bool TopErased = false;
  bool AskMeterVector = false;
  std::int32_t EraseAddress = 0;
  std::vector<std::uint32_t> EraseList;  // this run's erase addresses, in order
  std::size_t EraseIndex = 0;
  int ProgressMax = 0;
  std::array<std::uint8_t, kRxSize> RxBuffer{};
  std::size_t RxCount = 0;
  // The answer frame taken last (the larger of the two loaders' frames).
  std::array<std::uint8_t, bsl::kPacket54Max> RxFrame{};
  bsl::Bytes TxFrame;
  Answer Awaiting = Answer::None;
  Step OnData = nullptr;
  Step OnMessage = nullptr;
  Step OnAck = nullptr;
  Step OnNak = nullptr;
  std::array<Step, 3> RetryHistory{};  // the first RetryDepth entries count
  int TimerHandle = 0;
  std::int32_t ChipId = 0;
  std::int32_t BslVersion = 0;
  std::string VersionText;
  int BlockIndex = 0;
  int LastBlock = -1;
  int LastError = 0;
  int LanguageIndex = 0;
  int FileIndex = 0;
  // The code of the action in progress; becomes LastError when the run fails.
  // One per driver object, never shared between drivers.
  int ArmedError = 0;
  EndCause Cause = EndCause::None;
  PasswordAttempts Passwords;

 private:
  // ---- the run ----
  void ResetRun();
  void RunDialogue(int entryMode);
  // The port as it was before the run (or at the meter's rate after a
  // successful run in start mode 2).
  void RestorePort();
  // What the device record and the window keep of the run.
  void KeepFailure();
  void KeepSuccess();
  void LogFailureLine();
  std::string failureReason_;
  bool restartNeeded_ = false;  // the meter must be switched off and on first
  bool erasedByRefusal_ = false;  // a refused password erased the flash in this run
  int stagesNoted_ = 0;           // bit per ILoaderServices::Stage noted in this run
};

// Reads a hexadecimal number as the meter and the configuration write it:
// blanks, an optional "0x", digits up to the first other character.
std::int32_t ParseHexValue(std::string_view text);
// A loader version text ("1.60") read as a decimal number, times 100
// (independent of the process locale).
std::int32_t VersionTimes100(std::string_view text);
// The text of a meter that has no boot loader ("?" to the boot command).
std::string_view NoLoaderText(int language);

}  // namespace mu
