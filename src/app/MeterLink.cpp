#include "app/MeterLink.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "app/CNumbers.h"
#include "app/MeterCommands.h"
#include "app/Texts.h"
#include "core/Timer.h"
#include "serial/ComPort.h"
#include "serial/Delay.h"

namespace mu {

LocalDayTime LocalNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto millis = duration_cast<milliseconds>(now - system_clock::from_time_t(seconds)).count();
  const sys_days date = year(local.tm_year + 1900) /
                        month(static_cast<unsigned>(local.tm_mon + 1)) /
                        day(static_cast<unsigned>(local.tm_mday));
  const sys_days epoch = year(1899) / December / 30;
  LocalDayTime t;
  t.Days = (date - epoch).count();
  // A leap second (tm_sec 60) stays inside its day.
  t.Milliseconds = static_cast<std::int32_t>(std::min<long long>(
      (local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec) * 1000LL + millis,
      86'399'999LL));
  return t;
}

std::string ClockCommand(int mode, const LocalDayTime& now) {
  std::string command(meter::kClockPrefix);
  if (mode == 1) {
    // Seconds since the day number 37621 (31 December 2002), truncated.
    const std::int64_t seconds = (now.Days - 37621) * 86400 + now.Milliseconds / 1000;
    command += std::to_string(static_cast<unsigned long>(std::max<std::int64_t>(seconds, 0)));
  } else {
    command += FixedC(static_cast<double>(now.Days) + now.Milliseconds / 86'400'000.0, 6);
  }
  return command + "\r\n";
}

std::string UnusablePortText(int comNumber, const std::string& path, OpenResult why, int language) {
  namespace fs = std::filesystem;
  const int lang = language == 1 ? 1 : 0;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);  // follows a link
  std::string_view text;
  switch (why) {
    case OpenResult::AccessDenied:
      text = texts::kPortNoAccess[lang];
      break;
    case OpenResult::Busy:
      text = texts::kPortBusy[lang];
      break;
    default:
      // The open's answer alone does not tell a mistyped path from a file
      // or a built-in UART without hardware: the file's kind does.
      if (!fs::exists(status))
        text = texts::kPortMissing[lang];
      else if (!fs::is_character_file(status) || why == OpenResult::Failed)
        text = texts::kPortNotSerial[lang];
      else
        text = texts::kPortNoDevice[lang];
      break;
  }
  std::string line(text);
  const std::string com = std::to_string(comNumber);
  for (auto [key, value] :
       {std::pair<std::string_view, std::string_view>{"%COM%", com}, {"%DEV%", path}}) {
    if (auto at = line.find(key); at != std::string::npos) line.replace(at, key.size(), value);
  }
  return line;
}

TMeterLink::TMeterLink(UpdateRun& run, IRunOutput& out, IMeterPorts& ports, IRunControl& control,
                       const IRunSettings& settings, TEvents& events, TTimerPool& timers,
                       TDelay& wait)
    : Now(LocalNow),
      run_(run),
      out_(out),
      ports_(ports),
      control_(control),
      settings_(settings),
      events_(events),
      timers_(timers),
      wait_(wait) {}

void TMeterLink::StartSearch() {
  LastCommand.clear();
  recent_.clear();
  BootCommand = std::string(meter::kBoot);
  Reader.BinaryAnswerSeen = false;
  Reader.BootAnswerByte = 0;
  BaudIndex = -1;
  ProbeState = meter::kNoProbe;
}

// ---- sending ------------------------------------------------------------------

void TMeterLink::SendCommand(std::string_view command) {
  if (ports_.LoaderHoldsLine()) {
    // A command would land among the S-records the loader is being sent.
    out_.LogLine("(" + std::string(command.substr(0, command.find_first_of("\r\n"))) +
                 ": not sent, the Basic-Loader has the line)");
    return;
  }
  if (command == meter::kBasicLoader) recent_.clear();
  LastCommand = std::string(command.substr(0, command.find_first_of("#\r\n")));
  if (TComPort* port = ports_.Port(run_.MeterPort))
    port->Write(command.data(), static_cast<int>(command.size()), false);
  out_.LogLine(command);
}

void TMeterLink::SendToAll(std::string_view bytes, bool echo) {
  ports_.WriteAllPorts(bytes.data(), static_cast<int>(bytes.size()), false);
  if (echo) out_.LogLine(bytes);
}

// ---- reading --------------------------------------------------------------------

void TMeterLink::ReadMeterReplies(int comNumber) {
  readingPort_ = ports_.PortIndexOf(comNumber);
  TComPort* port = ports_.Port(readingPort_);
  if (!port) return;
  char chunk[MeterReplyReader::kReadChunk + 1];
  // What has arrived, without waiting for more: each arrival is announced,
  // and a port that chatters must not hold the window.
  int n = port->ReadQueued(chunk, sizeof chunk, MeterReplyReader::kReadChunk);
  if (n < 0) return;
  // Once the meter has answered, the other ports' bytes are read and
  // dropped: they would mix with the meter's lines.
  if (run_.MeterPort != -1 && readingPort_ != run_.MeterPort) return;
  Reader.MakeRoom();
  Reader.Append(std::string_view(chunk, static_cast<std::size_t>(n)));
  Reader.Process(*this, run_.MeterPort != -1);
}

void TMeterLink::EchoLine(std::string_view line) {
  out_.LogLine(std::string(line) + " <-");
  recent_.emplace_back(line.substr(0, MeterReplyReader::kReadChunk));
  if (recent_.size() > kRecentLines) recent_.pop_front();
}

std::string TMeterLink::RecentText() const {
  std::string text;
  for (const std::string& line : recent_) text += line + "\r\n";
  return text;
}

void TMeterLink::PostReply(std::int32_t code, std::intptr_t data) {
  events_.PostEvent(code, data, 0);
}

void TMeterLink::PortAnswered() {
  if (run_.MeterPort != -1 || !ports_.Port(readingPort_)) return;
  run_.MeterPort = readingPort_;
  out_.View().SetStatusPanel(1, "Com" + std::to_string(ports_.MeterComNumber()));
}

// ---- search -----------------------------------------------------------------------

bool TMeterLink::HavePortForSearch() {
  for (int i = 0; i < ports_.PortCount(); ++i)
    if (TComPort* p = ports_.Port(i); p && p->IsOpen()) return true;
  // The user may have plugged an adapter in or got access since the start.
  if (ports_.OpenPortsAgain()) return true;
  StopReplyTimer(run_, timers_);
  IUpdateView& view = out_.View();
  view.ShowWaitPanel(false);
  view.SetMenuEnabled("TGZ47rProgramming", true);
  view.SetOkEnabled(true);
  // Why each port failed is in the log already; this says what follows.
  out_.ShowText(texts::kNoPortOpen[out_.LanguageIndex() == 1 ? 1 : 0]);
  control_.SetOutcome(UpdateOutcome::NoMeter);
  return false;
}

bool TMeterLink::StepBaudRate(int advance) {
  if (advance == 1) ++BaudIndex;
  if (advance == 1 && BaudIndex == 0 && !HavePortForSearch()) return false;
  const std::vector<int>& rates = settings_.UpdateIni().BaudList;
  const int count = static_cast<int>(rates.size());
  if (BaudIndex > count) {
    ReportNoMeter();
    return false;
  }
  if (BaudIndex < count) {
    const int tag = std::clamp(rates[static_cast<std::size_t>(BaudIndex)], 0, kBaudCount - 1);
    out_.View().SetStatusPanel(2, tag < static_cast<int>(meter::kBaudNames.size())
                                      ? meter::kBaudNames[static_cast<std::size_t>(tag)]
                                      : std::to_string(kBaudRates[static_cast<std::size_t>(tag)]));
    Reader.Clear();
    for (int i = 0; i < ports_.PortCount(); ++i)
      if (TComPort* p = ports_.Port(i)) p->ChangeBaudrate(static_cast<BaudTag>(tag));
    wait_.DelayTime(500, false);
    SendToAll(meter::kWakeLine, false);
    wait_.DelayTime(500, true);
    SendToAll(meter::kStartCommands[run_.StartModeIndex()]);
    return true;
  }

  // Every rate tried without a prompt: look for a meter waiting in its boot loader.
  Reader.Clear();
  const std::size_t kind = run_.LoaderKindIndex();
  if (TComPort* first = ports_.Port(0)) {
    V24ParameterTag record = *first->GetV24Parameter();
    record.StopBits = S_1;
    if (kind == 1) record.Paritaet = Even;
    for (int i = 0; i < ports_.PortCount(); ++i)
      if (TComPort* p = ports_.Port(i)) p->InitParameter(record, false);
  }
  const BaudTag bootRate = kind == 1 ? B__9600 : B_38400;
  out_.View().SetStatusPanel(2, "BL-Baud");
  Reader.Clear();
  for (int i = 0; i < ports_.PortCount(); ++i)
    if (TComPort* p = ports_.Port(i)) p->ChangeBaudrate(bootRate);
  wait_.DelayTime(200, false);
  StopReplyTimer(run_, timers_);
  if (kind == 1 && !HintShown) ShowBootLoaderHint();
  StartReplyTimer(run_, timers_, 5000);
  SendToAll(meter::kWakeSequences[kind], false);
  ProbeState = meter::kProbeSent;
  return true;
}

void TMeterLink::ShowBootLoaderHint() {
  HintShown = true;
  const bool english = out_.LanguageIndex() == 1;
  std::string text = out_.SubstitutePlaceholders(english ? settings_.ProgDevice().AbbruchtextE
                                                         : settings_.ProgDevice().AbbruchtextD);
  const std::size_t first = text.find("\r\n");
  if (first == std::string::npos) return;
  const std::size_t second = text.find("\r\n", first + 2);
  if (second == std::string::npos) return;
  std::string hint = text.substr(first + 2, second + 2 - (first + 2));
  hint += texts::kConfirmWithOk[english];
  const bool release = settings_.ProgDevice().PortRelease;
  if (release) ports_.ReleasePorts();
  out_.View().MessageBox(hint, "Info", MsgIcon::Information, MsgButtons::Ok);
  if (release) ports_.ReopenPorts();
}

void TMeterLink::ReportNoMeter() {
  StopReplyTimer(run_, timers_);
  out_.View().SetMenuEnabled("TGZ47rProgramming", true);
  out_.View().ShowWaitPanel(false);
  HintShown = false;
  const int lang = out_.LanguageIndex() == 1 ? 1 : 0;
  const std::string caption(texts::kCaptionError[lang]);
  switch (NoMeterAttempts) {
    case 0:
      out_.View().MessageBox(out_.SubstitutePlaceholders(std::string(texts::kNoDeviceFound[lang])),
                             caption, MsgIcon::Error, MsgButtons::Ok);
      events_.PostKey(KEY_OK, 0);
      NoMeterAttempts = 1;
      break;
    case 1:
      out_.View().MessageBox(out_.SubstitutePlaceholders(std::string(texts::kNoNameFound[lang])),
                             caption, MsgIcon::Error, MsgButtons::Ok);
      control_.EndProgram(UpdateOutcome::NoMeter);
      break;
    default:
      if (out_.View().MessageBox(
              out_.SubstitutePlaceholders(std::string(texts::kTransmitError[lang])), caption,
              MsgIcon::Error, MsgButtons::YesNo) == MsgResult::Yes) {
        events_.PostKey(KEY_OK, 0);
        NoMeterAttempts = 0;
      } else {
        control_.EndProgram(UpdateOutcome::Aborted);
      }
      break;
  }
  out_.ShowProgress("", -1);
}

// ---- clock ---------------------------------------------------------------------------

void TMeterLink::SetMeterClock(int mode) {
  if (run_.StartMode == 2) {
    if (TComPort* port = ports_.Port(run_.MeterPort)) port->LoadLastV24Parameter();
    wait_.DelayTime(500, false);
  }
  SendCommand(ClockCommand(mode, Now()));
}

}  // namespace mu
