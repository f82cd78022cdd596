#include "app/MeterLink.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "app/AppMessages.h"
#include "app/CNumbers.h"
#include "app/MeterCommands.h"
#include "app/Texts.h"
#include "core/Timer.h"
#include "loaders/LineTime.h"
#include "loaders/WinCEProg.h"
#include "serial/ComPort.h"
#include "serial/Delay.h"
#include "serial/PortUsers.h"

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
  // A port in use: by whom, when it can be seen.
  if (why == OpenResult::Busy)
    if (std::string users = PortUsersText(comNumber, path, OtherPortUsers(path), lang);
        !users.empty())
      line += "\r\n" + users;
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
  Reader.Clear();
  Reader.BinaryAnswerSeen = false;
  Reader.BootAnswerByte = 0;
  BaudIndex = -1;
  ProbeState = meter::kNoProbe;
  // Every port is looked at anew, the one of an earlier run too.
  run_.MeterPort = -1;
  candidate_ = -1;
  passedOver_.clear();
  checkFailed_.clear();
  check_.reset();
  answered_.clear();
  for (auto& [port, reader] : scouts_) reader.Clear();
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
  // A port passed over gets nothing more: its answers are not read anyway.
  for (int i = 0; i < ports_.PortCount(); ++i)
    if (!passedOver_.contains(i)) WriteTo(i, bytes);
  if (echo) out_.LogLine(bytes);
}

void TMeterLink::WriteTo(int port, std::string_view bytes) {
  if (TComPort* p = ports_.Port(port); p && p->IsOpen())
    p->Write(bytes.data(), static_cast<int>(bytes.size()), false);
}

// ---- reading --------------------------------------------------------------------

void TMeterLink::ReadMeterReplies(int comNumber) {
  readingPort_ = ports_.PortIndexOf(comNumber);
  TComPort* port = ports_.Port(readingPort_);
  if (!port) return;
  comOf_[readingPort_] = comNumber;
  char chunk[MeterReplyReader::kReadChunk + 1];
  // What has arrived, without waiting for more: each arrival is announced,
  // and a port that chatters must not hold the window.
  int n = port->ReadQueued(chunk, sizeof chunk, MeterReplyReader::kReadChunk);
  if (n < 0) return;
  const std::string_view bytes(chunk, static_cast<std::size_t>(n));
  if (run_.MeterPort != -1 && readingPort_ == run_.MeterPort) {
    Reader.MakeRoom();
    Reader.Append(bytes);
    Reader.Process(*this, true);
    return;
  }
  // Once a port is chosen, the other ports' bytes are read and dropped: they
  // would mix with the meter's lines. So are those of a port passed over.
  if (run_.MeterPort != -1 || passedOver_.contains(readingPort_)) return;
  if (check_ && readingPort_ == checked_.port) {
    TakeCheckBytes(bytes);
    return;
  }
  Scout(readingPort_, bytes);
}

// Reads a port that is not chosen: of its lines only a prompt counts, of
// its binary answers only those to the probe; once its prompt has made it
// the candidate, the rest of the read goes to the machine.
class TMeterLink::ScoutSink final : public IReplySink {
 public:
  ScoutSink(TMeterLink& link, int port) : link_(link), port_(port) {}
  bool Chosen() const { return chosen_; }

  void EchoLine(std::string_view line) override {
    if (chosen_)
      link_.EchoLine(line);
    else
      link_.out_.LogLine(std::string(line) + " <-");
  }
  void PostReply(std::int32_t code, std::intptr_t data) override {
    if (!chosen_ && code == MSG_METER_ACK) chosen_ = link_.TakePrompt(port_);
    if (chosen_) {
      link_.PostReply(code, data);
    } else if (code == MSG_BOOT_ANSWER || code == MSG_LAB_ANSWER) {
      link_.NoteLoaderAnswer(port_, code, data);
    }
  }
  void PortAnswered() override {}

 private:
  TMeterLink& link_;
  int port_;
  bool chosen_ = false;
};

void TMeterLink::Scout(int port, std::string_view bytes) {
  MeterReplyReader& reader = scouts_[port];
  ScoutSink sink(*this, port);
  reader.MakeRoom();
  reader.Append(bytes);
  reader.Process(sink, false);
  if (!sink.Chosen()) return;
  // A line still arriving goes on in the meter's reader.
  Reader.Clear();
  Reader.Append(reader.Held());
  reader.Clear();
}

bool TMeterLink::TakePrompt(int port) {
  if (run_.MeterPort != -1 || check_ || passedOver_.contains(port) || !ports_.Port(port))
    return false;
  run_.MeterPort = port;
  candidate_ = port;
  recent_.clear();
  out_.View().SetStatusPanel(1, "Com" + std::to_string(ports_.MeterComNumber()));
  return true;
}

std::string TMeterLink::ComName(int port) const {
  const auto it = comOf_.find(port);
  return "COM " + (it != comOf_.end() ? std::to_string(it->second) : "?");
}

void TMeterLink::PassOverCandidate(std::string_view why) {
  if (!CandidateChosen()) return;
  const int port = run_.MeterPort;
  out_.LogLine("(" + ComName(port) + " passed over: " + std::string(why) +
               "; the search goes on with the other ports)");
  passedOver_.insert(port);
  candidate_ = -1;
  run_.MeterPort = -1;
  Reader.Clear();
  recent_.clear();
  LastCommand.clear();
  out_.View().SetStatusPanel(1, "");
}

bool TMeterLink::ForCandidate(std::int32_t code) {
  return code == MSG_METER_ACK || code == MSG_METER_ECHO || code == MSG_METER_REJECT ||
         meter::FamilyOf(code) != meter::ReplyFamily::None;
}

// ---- a loader's answer to the probe -------------------------------------------------

void TMeterLink::NoteLoaderAnswer(int port, std::int32_t code, std::intptr_t data) {
  // Bytes like a loader's answer outside the probe are noise.
  if (!meter::ProbeOutstanding(ProbeState)) return;
  if (check_ && checked_.port == port) return;
  for (const LoaderAnswer& a : answered_)
    if (a.port == port) return;
  LoaderAnswer answer;
  answer.port = port;
  answer.code = code;
  if (code == MSG_LAB_ANSWER)
    answer.byte = static_cast<std::uint8_t>(data);
  else
    answer.banner = data ? reinterpret_cast<const char*>(data) : "";
  answered_.push_back(std::move(answer));
  StartNextCheck();
}

void TMeterLink::StartNextCheck() {
  while (!check_ && !answered_.empty()) {
    LoaderAnswer answer = std::move(answered_.front());
    answered_.pop_front();
    if (passedOver_.contains(answer.port) || !ports_.Port(answer.port)) continue;
    const LoaderCheck::Kind kind = answer.code == MSG_BOOT_ANSWER ? LoaderCheck::Kind::Frame
                                   : answer.byte == 'Q'           ? LoaderCheck::Kind::F5xx
                                                                  : LoaderCheck::Kind::Classic;
    checked_ = std::move(answer);
    check_.emplace(kind, std::string(run_.Kind().WakeFirst), checked_.banner);
    scouts_[checked_.port].Clear();
    out_.LogLine("(" + ComName(checked_.port) +
                 " answered the boot-loader probe: checking that a loader answers there)");
    // The probe's time waits while the check has the reply timer.
    StartReplyTimer(run_, timers_, kLoaderAnswerMs);
    WriteTo(checked_.port, check_->Begin());
  }
}

void TMeterLink::TakeCheckBytes(std::string_view bytes) {
  std::string send;
  const LoaderCheck::Verdict verdict = check_->Take(bytes, send);
  AfterCheckStep(verdict, send);
}

void TMeterLink::LoaderCheckTimedOut() {
  if (!check_) return;
  std::string send;
  const LoaderCheck::Verdict verdict = check_->TimedOut(send);
  AfterCheckStep(verdict, send);
}

void TMeterLink::AfterCheckStep(LoaderCheck::Verdict verdict, const std::string& send) {
  if (verdict == LoaderCheck::Verdict::Pending) {
    if (!send.empty()) {
      StartReplyTimer(run_, timers_, kLoaderAnswerMs);
      WriteTo(checked_.port, send);
    }
    return;
  }
  const int port = checked_.port;
  if (verdict == LoaderCheck::Verdict::Failed) {
    out_.LogLine("(" + ComName(port) + " passed over: " + check_->Why() +
                 "; the search goes on with the other ports)");
    passedOver_.insert(port);
    checkFailed_.insert(port);
    check_.reset();
    StartNextCheck();
    // The probe's own time goes on: its repetition, then the report.
    if (!check_) StartReplyTimer(run_, timers_, kLoaderAnswerMs);
    return;
  }
  check_.reset();
  answered_.clear();
  out_.LogLine("(" + ComName(port) + ": the boot loader answered the check)");
  run_.MeterPort = port;
  candidate_ = -1;
  Reader.Clear();
  Reader.BinaryAnswerSeen = true;
  Reader.BootAnswerByte = checked_.byte;
  out_.View().SetStatusPanel(1, "Com" + std::to_string(ports_.MeterComNumber()));
  checkedBanner_ = checked_.banner;
  events_.PostEvent(checked_.code,
                    checked_.code == MSG_BOOT_ANSWER
                        ? reinterpret_cast<std::intptr_t>(checkedBanner_.c_str())
                        : static_cast<std::intptr_t>(checked_.byte),
                    0);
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
  // A port not yet identified moves nothing but its identification: a
  // reply number in noise must not store, finish or program.
  if (CandidateChosen() && !ForCandidate(code)) {
    out_.LogLine("(reply " + std::to_string(code) + " of " + ComName(run_.MeterPort) +
                 ", not yet identified: ignored)");
    return;
  }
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
  if (advance == 1 && BaudIndex == 0) ReturnRaisedTransfer();
  const std::vector<int>& rates = settings_.UpdateIni().BaudList;
  const int count = static_cast<int>(rates.size());
  if (BaudIndex < count) {
    const int tag = std::clamp(rates[static_cast<std::size_t>(BaudIndex)], 0, kBaudCount - 1);
    out_.View().SetStatusPanel(2, tag < static_cast<int>(meter::kBaudNames.size())
                                      ? meter::kBaudNames[static_cast<std::size_t>(tag)]
                                      : std::to_string(kBaudRates[static_cast<std::size_t>(tag)]));
    Reader.Clear();
    for (auto& [port, reader] : scouts_) reader.Clear();
    for (int i = 0; i < ports_.PortCount(); ++i)
      if (TComPort* p = ports_.Port(i)) p->ChangeBaudrate(static_cast<BaudTag>(tag));
    wait_.DelayTime(500, false);
    SendToAll(meter::kWakeLine, false);
    wait_.DelayTime(500, true);
    SendToAll(meter::kStartCommands[run_.StartModeIndex()]);
    return true;
  }

  // After the rates of the list, the probe for a loader that waits: at the
  // kind's rate; where an interrupted update's journal is open, that loader
  // at both rates it may stand at, the journal's first.
  const LoaderKindRow* kind = &run_.Kind();
  std::vector<BaudTag> probeRates = {kind->ProbeRate};
  const std::optional<InterruptedLoader> journal = control_.LoaderLeftByAnUpdate();
  if (journal) {
    // The loader an interrupted update left waiting is probed as the MSP430
    // boot loader is, whatever kind the files now name.
    kind = &KindRow(LoaderKindId::BslText);
    probeRates = journal->Baud == 38400 ? std::vector<BaudTag>{B_38400, B__9600}
                                        : std::vector<BaudTag>{B__9600, B_38400};
  }
  const bool journalF5xx = journal && journal->F5xx;
  if (BaudIndex >= count + static_cast<int>(probeRates.size())) {
    ReportNoMeter();
    return false;
  }

  // Every rate tried without a prompt: look for a meter waiting in its boot loader.
  Reader.Clear();
  ParitaetTag probeParity = NoParity;
  if (TComPort* first = ports_.Port(0)) {
    V24ParameterTag record = *first->GetV24Parameter();
    record.StopBits = S_1;
    if (kind->ProbeParity) record.Paritaet = *kind->ProbeParity;
    // A loader's answers are binary: its frames hold 00 bytes (the text
    // reader drops them itself).
    record.KeinNullZeichen = false;
    probeParity = record.Paritaet;
    for (int i = 0; i < ports_.PortCount(); ++i)
      if (TComPort* p = ports_.Port(i)) p->InitParameter(record, false);
  }
  const BaudTag bootRate = probeRates[static_cast<std::size_t>(BaudIndex - count)];
  ProbeBaud = bootRate;
  out_.View().SetStatusPanel(2, "BL-Baud");
  Reader.Clear();
  for (auto& [port, reader] : scouts_) reader.Clear();
  check_.reset();
  answered_.clear();
  for (int i = 0; i < ports_.PortCount(); ++i)
    if (TComPort* p = ports_.Port(i)) p->ChangeV24Parameter(bootRate, S_1, probeParity, false);
  wait_.DelayTime(200, false);
  StopReplyTimer(run_, timers_);
  if (kind->ProbeHint && !HintShown) ShowBootLoaderHint();
  // A loader answers its wake-up at once; the wait is for the user's hint
  // box and slow adapters. The journal's second rate, an extra, waits less,
  // so that a search without a meter costs little more.
  StartReplyTimer(run_, timers_, BaudIndex - count >= 1 ? kExtraProbeMs : 5000);
  ProbeState = meter::kProbeSent;
  // A loader that did not answer at the last rate may at this one.
  for (int port : checkFailed_) passedOver_.erase(port);
  checkFailed_.clear();
  if (journalF5xx) {
    // An F5xx loader answers no wake-up byte: every port is asked for the
    // loader's version in turn, as a probe answer is checked.
    for (int i = 0; i < ports_.PortCount(); ++i)
      if (TComPort* p = ports_.Port(i); p && p->IsOpen() && !passedOver_.contains(i))
        answered_.push_back({i, MSG_LAB_ANSWER, 'Q', {}});
    StartNextCheck();
    return true;
  }
  SendToAll(kind->WakeFirst, false);
  return true;
}

void TMeterLink::ReturnRaisedTransfer() {
  const std::optional<int> commandBaud = control_.TransferLeftRaised();
  if (!commandBaud) return;
  const std::string commands = WinCEReturnCommands(*commandBaud);
  std::vector<std::pair<TComPort*, LineConfig>> raised;
  for (int i = 0; i < ports_.PortCount(); ++i)
    if (TComPort* p = ports_.Port(i); p && p->IsOpen()) {
      raised.emplace_back(p, p->LoadV24Parameter());
      SetTransferLine(*p);
    }
  if (raised.empty()) return;
  out_.LogLine("(" + std::to_string(kWinCETransferBaud) + " baud: the end of a cut file transfer)");
  SendToAll(commands);
  // The commands leave at the raised rate before the ports are set back; the
  // wire takes its time whatever the time divisor.
  const LineConfig high = raised.front().first->LoadV24Parameter();
  const long ms = static_cast<long>(WireTimeMs(high, commands.size())) + 50;
  for (auto& [port, config] : raised) port->WaitWriteIdle(std::chrono::milliseconds(ms));
  wait_.DelayTime(ms * std::max<long>(1, wait_.Dividend), false);
  for (auto& [port, config] : raised) port->SaveV24Parameter(config);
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
  // Another program that reads a searched port (or holds a port we could not
  // open) takes the meter's answers: the box names it where it can be seen.
  std::string others;
  auto noteUsers = [&](const TComPort& port, int index) {
    const std::string text = port.OtherUsersText(index, lang);
    if (!text.empty() && others.find(text) == std::string::npos) others += "\r\n" + text;
  };
  for (int i = 0; i < ports_.PortCount(); ++i)
    if (const TComPort* port = ports_.Port(i); port && port->IsOpen())
      noteUsers(*port, port->PortIndex());
  if (const TComPort* first = ports_.Port(0))
    for (const auto& [index, why] : first->RefusedPorts())
      if (why == OpenResult::Busy) noteUsers(*first, index);
  // A meter an interrupted update left deaf (its Basic-Loader waits for the
  // power to go off) is found once it is switched off and on.
  if (const std::string note = control_.InterruptedUpdateNote(); !note.empty())
    others += "\r\n" + note;
  auto box = [&](std::string_view text, MsgButtons buttons) {
    return out_.View().MessageBox(out_.SubstitutePlaceholders(std::string(text)) + others, caption,
                                  MsgIcon::Error, buttons);
  };
  switch (NoMeterAttempts) {
    case 0:
      box(texts::kNoDeviceFound[lang], MsgButtons::Ok);
      events_.PostKey(KEY_OK, 0);
      NoMeterAttempts = 1;
      break;
    case 1:
      box(texts::kNoNameFound[lang], MsgButtons::Ok);
      control_.EndProgram(UpdateOutcome::NoMeter);
      break;
    default:
      if (box(texts::kTransmitError[lang], MsgButtons::YesNo) == MsgResult::Yes) {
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
