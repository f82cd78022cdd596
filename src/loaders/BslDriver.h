// What the two MSP430 boot-loader drivers share: one programming run from
// the meter dialogue (vector query, boot command) to the loader dialogue and
// back, the receive buffer, progress, the retry and time-out events, the
// error codes and messages. T_BSL430 (classic ROM BSL) and T_BSL_54XX_430
// (F5xx UART BSL) fill in the loader dialogue.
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
#include <string>
#include <string_view>

#include "core/Events.h"
#include "core/Timer.h"
#include "loaders/DeviceRecord.h"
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

class TBslDriver {
 public:
  static constexpr std::size_t kRxSize = 1000;
  static constexpr int kMeterTimeoutMs = 15000;  // the meter dialogue
  static constexpr int kAnswerTimeoutMs = 5000;  // each loader answer

  TBslDriver(ILoaderServices& services, int language, TDelay& delay, DeviceRecord& record,
             ILinePort& port, TEvents& events, TTimerPool& timers);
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
  // ---- filled in by each loader ----
  // Reads and builds the image; on failure sets the reason (SetFailureReason).
  virtual bool LoadImage(std::string_view fileName) = 0;
  // The meter is already in its loader (DirectBsl): choose the password, enter.
  virtual void StartDirect(int entryMode) = 0;
  // The meter's prompt "!" after "A.1000": ask for the vector or take a default.
  virtual void MeterAcknowledged() = 0;
  // Reply 80/81: the vector text of the meter.
  virtual void VectorAnswer(std::string_view text) = 0;
  virtual void EnterBsl(int mode) = 0;
  // How many more bytes a complete answer still lacks (at least 1).
  virtual std::size_t BytesLacking() const = 0;
  enum class ScanResult { Nothing, Consumed, Answered };
  // Takes one answer (or stray bytes) from RxBuffer and runs what it arms.
  virtual ScanResult ScanReceived() = 0;
  // The answer time-out expired while in the loader.
  virtual void TimeoutRetry() = 0;

  // Where the failing step was working (a segment or block address), for
  // the failure line of the log.
  virtual std::uint32_t FailureAddress() const { return 0; }

  // How a failed run ended, for the failure line of the log.
  enum class EndCause { None, NoAnswer, Refused, Mismatch, LineLost, Cancelled, Other };

  // ---- shared helpers ----
  TEvent Process(TEvents& sender, TEvent event);
  void ReceiveHandler();
  // Reads `fileName` (relative to the program folder) whole; refuses a file
  // longer than `limit` bytes. False with the reason set.
  bool ReadFileText(std::string_view fileName, std::size_t limit, std::string& text);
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
  int ProgressMax = 0;
  std::array<std::uint8_t, kRxSize> RxBuffer{};
  std::size_t RxCount = 0;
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
