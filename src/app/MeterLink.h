// The program's side of the meter command protocol: sending commands,
// reading and classifying replies into events, the search for the meter
// over every open port and baud rate with the boot-loader probe, the report
// when no meter answers, and the clock command.
//
// Threading: GUI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/LoaderCheck.h"
#include "app/MeterReplies.h"
#include "app/UpdateRun.h"
#include "app/UpdateServices.h"
#include "serial/SerialLine.h"

namespace mu {

class TDelay;
class TTimerPool;

// The memo line for a port that cannot be used: its COM number, its device
// and why (missing, not a serial port, no device behind it, no access, in
// use), in the language (0 German, 1 English).
std::string UnusablePortText(int comNumber, const std::string& path, OpenResult why, int language);

// A local date and time as the meter's clock takes it: whole days since
// 30 December 1899 and the milliseconds into that day. Kept apart so that
// the seconds of the clock command are exact (a day count with a fraction
// loses a second to rounding in about 40 % of the times of a day).
struct LocalDayTime {
  std::int64_t Days = 0;
  std::int32_t Milliseconds = 0;
};

class TMeterLink final : public IReplySink {
 public:
  TMeterLink(UpdateRun& run, IRunOutput& out, IMeterPorts& ports, IRunControl& control,
             const IRunSettings& settings, TEvents& events, TTimerPool& timers, TDelay& wait);

  // Reads what arrived on the port of `comNumber` and posts the events.
  void ReadMeterReplies(int comNumber);
  // advance 1: next baud rate; 0: the current step again. False once the
  // list and the boot-loader probe are exhausted (ReportNoMeter ran).
  bool StepBaudRate(int advance);
  void ReportNoMeter();
  // Mode 1: seconds since 31 Dec 2002; mode 0: the day count itself.
  void SetMeterClock(int mode);
  // The command to the meter's port, echoed to the log.
  void SendCommand(std::string_view command);
  // Before the meter's port is known: to every open port, echoed.
  void SendToAll(std::string_view bytes, bool echo = true);

  // Resets what a new search starts from.
  void StartSearch();

  // ---- choosing the meter's port ----
  // Until a port is chosen each port's bytes go to its own reader, of which
  // only a prompt or (while the probe is outstanding) a loader's answer
  // counts. A prompt makes its port the candidate (run_.MeterPort): only
  // the identification's replies of it reach the update machine, and it
  // counts as the meter once the machine has taken its whole identification
  // (ConfirmMeterPort). A loader's port is the meter once its LoaderCheck
  // passed. A port that fails either is passed over for the rest of the
  // search.
  bool CandidateChosen() const { return candidate_ != -1 && candidate_ == run_.MeterPort; }
  void ConfirmMeterPort() { candidate_ = -1; }
  // The candidate did not identify itself: logged with `why`, its bytes
  // dropped until the next search.
  void PassOverCandidate(std::string_view why);
  bool PassedOver(int portIndex) const { return passedOver_.contains(portIndex); }
  bool CheckingLoader() const { return check_.has_value(); }
  // The reply timer ran out during a loader check.
  void LoaderCheckTimedOut();
  // Each answer of a loader check is due within this time (as the loader
  // drivers wait for theirs).
  static constexpr int kLoaderAnswerMs = 5000;
  // The wait for a loader's answer at the second rate an interrupted
  // update's loader may stand at.
  static constexpr int kExtraProbeMs = 1500;

  // The meter's port: its replies (and the flags of its loader's answer).
  MeterReplyReader Reader;
  std::string BootCommand = "A.1200\r\n";
  int BaudIndex = -1;
  // The rate of the boot-loader probe under way.
  BaudTag ProbeBaud = B__9600;
  int ProbeState = 0;
  int NoMeterAttempts = 0;  // selects the no-meter report
  bool HintShown = false;
  std::string BootLoaderBanner;
  // The last command sent to the meter, up to its argument (the watchdog
  // names it).
  std::string LastCommand;
  // The lines read from the meter since the search began or the Basic-Loader
  // was called (the last kRecentLines of them), CR LF after each.
  std::string RecentText() const;
  static constexpr std::size_t kRecentLines = 16;

  // The local date and time (tests inject a fixed one).
  std::function<LocalDayTime()> Now;

  // IReplySink
  void EchoLine(std::string_view line) override;
  void PostReply(std::int32_t code, std::intptr_t data) override;
  void PortAnswered() override;

 private:
  class ScoutSink;
  struct LoaderAnswer {
    int port = -1;
    std::int32_t code = 0;  // MSG_BOOT_ANSWER or MSG_LAB_ANSWER
    std::uint8_t byte = 0;  // the answer byte of MSG_LAB_ANSWER
    std::string banner;     // the frame's text of MSG_BOOT_ANSWER
  };

  // A port's bytes before any port is chosen.
  void Scout(int port, std::string_view bytes);
  // A prompt on `port`: true when it becomes the candidate.
  bool TakePrompt(int port);
  void NoteLoaderAnswer(int port, std::int32_t code, std::intptr_t data);
  void StartNextCheck();
  void TakeCheckBytes(std::string_view bytes);
  void AfterCheckStep(LoaderCheck::Verdict verdict, const std::string& send);
  void WriteTo(int port, std::string_view bytes);
  // Before the search: a meter that a cut file-system transfer left at the
  // transfer's rate is sent back to its command rate.
  void ReturnRaisedTransfer();
  std::string ComName(int port) const;
  // A reply the machine may take from a candidate: prompts, echoes,
  // rejections and the identification's replies.
  static bool ForCandidate(std::int32_t code);

  void ShowBootLoaderHint();
  // The first step of a search with no port open: the ports are looked for
  // again; when still none opens the run ends at once (nothing could answer).
  bool HavePortForSearch();
  int readingPort_ = -1;
  int candidate_ = -1;  // the port chosen by its prompt, not yet identified
  // Per port index; a map keeps each reader in place, and events posted
  // from it point into its texts.
  std::map<int, MeterReplyReader> scouts_;
  std::map<int, int> comOf_;  // port index -> COM number, as read
  std::set<int> passedOver_;
  // Passed over by a failed loader check: probed again at the next rate.
  std::set<int> checkFailed_;
  std::optional<LoaderCheck> check_;
  LoaderAnswer checked_;                // the answer whose port is being checked
  std::deque<LoaderAnswer> answered_;   // further answers, checked in turn
  std::string checkedBanner_;           // the confirmed frame's text, posted with it
  std::deque<std::string> recent_;
  UpdateRun& run_;
  IRunOutput& out_;
  IMeterPorts& ports_;
  IRunControl& control_;
  const IRunSettings& settings_;
  TEvents& events_;
  TTimerPool& timers_;
  TDelay& wait_;
};

// The current local date and time.
LocalDayTime LocalNow();
// The clock command: mode 1 seconds since 31 December 2002 00:00, mode 0
// the day count with six decimals; numbers in the "C" conventions.
std::string ClockCommand(int mode, const LocalDayTime& now);

}  // namespace mu
