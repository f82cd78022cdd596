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
#include <string>
#include <string_view>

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

  MeterReplyReader Reader;
  std::string BootCommand = "A.1200\r\n";
  int BaudIndex = -1;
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
  void ShowBootLoaderHint();
  // The first step of a search with no port open: the ports are looked for
  // again; when still none opens the run ends at once (nothing could answer).
  bool HavePortForSearch();
  int readingPort_ = -1;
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
