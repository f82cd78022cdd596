#include "loaders/WinCEProg.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "core/Stringunit.h"
#include "core/TextPair.h"
#include "loaders/LineTime.h"

namespace mu {

namespace {

// Commands of the file-transfer dialogue.
constexpr std::string_view kStart = "A.1000\r\n";
constexpr std::string_view kSetSpeed = "A.1300#";  // + baud + CR LF
constexpr std::string_view kAnnounce = "A.1201#";  // + name,time,size + CR LF
constexpr std::string_view kAnnounceForced =
    "A.1205#";  // the same, replacing a file of the same age
constexpr std::string_view kEndFile = "A.1202\r\n";
constexpr std::string_view kEndTransfer = "A.1203\r\n";
// File systems older than this sensor version know only the forced announcement.
constexpr std::int32_t kFirstPlainAnnounceVersion = 106;

constexpr std::int32_t kKeyEscape = 27;
constexpr std::int32_t kReplyNextFile = 260;  // the meter skips the announced file
constexpr std::int32_t kReplyResend = 261;    // parameter 2: send the last frame again
constexpr long kResendLastFrame = 2;

constexpr TextPair kFileUnreadable = {"Datei %s kann nicht gelesen werden!",
                                      "Cannot read the file %s!"};
constexpr TextPair kFileTooLarge = {
    "Datei %s ist zu gro\xDF (h\xF6"
    "chstens 3000000 Bytes)!",
    "The file %s is too large (at most 3000000 bytes)!"};
constexpr std::string_view kErrorCaption = "Error";

}  // namespace

// ---- frames and file times ------------------------------------------------------------

std::uint8_t WinCECheckCharacter(std::string_view block) {
  std::uint8_t crc = 0xFF;
  for (char c : block) Crc8Update(crc, static_cast<std::uint8_t>(c));
  if (crc == 0x00) return 0x01;
  if (crc == 'D' || crc == ',' || crc == '#') return static_cast<std::uint8_t>(crc + 1);
  return crc;
}

void SetTransferLine(ILinePort& port) { port.ChangeV24Parameter(B_38400, S_2, NoParity, false); }

std::string WinCESpeedCommand(int baud) {
  return std::string(kSetSpeed) + std::to_string(baud) + "\r\n";
}

std::string WinCEReturnCommands(int commandBaud) {
  return std::string(kEndTransfer) + WinCESpeedCommand(commandBaud);
}

std::string WinCEDataFrame(std::string_view block) {
  std::string frame = "D." + std::to_string(block.size()) + ",";
  frame += static_cast<char>(WinCECheckCharacter(block));
  frame += '#';
  frame.append(block);
  return frame;
}

std::uint32_t DosDateTime(const std::tm& local) {
  const int year = local.tm_year + 1900;
  if (year < 1980) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  if (year > 2107) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  const auto date =
      static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  const auto time =
      static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return (date << 16) | time;
}

std::uint32_t DosDateTimeOfFile(const std::filesystem::path& path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  if (ec) return 0;
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return DosDateTime(local);
}

// ---- the transfer ---------------------------------------------------------------------

TWinCEProg::TWinCEProg(ILoaderServices& services, int language, TDelay& delay, WinCEDevice device,
                       ILinePort& port, TEvents& events, TTimerPool& timers)
    : services_(services),
      Delay(delay),
      Device(std::move(device)),
      Port(port),
      Events(events),
      Timers(timers),
      LanguageIndex(language) {}

TWinCEProg::~TWinCEProg() {
  // Destroyed inside its own run (it should not be), it leaves no dangling process.
  if (Registered) Events.RemoveProcess<&TWinCEProg::Process>(this);
  if (Timer > 0) Timer = Timers.StopTimer(Timer);
}

bool TWinCEProg::Program(int, std::string_view fileName, bool forced) {
  services_.SetProgressPosition(0);
  FileName = std::string(fileName);
  // A first file that cannot be read ends the call before the meter is touched.
  if (!LoadFile(FileName, true)) return false;
  SentPos = 0;
  Forced = forced;
  FileCounter = 0;
  Error = Done = PortHigh = MeterHigh = LineLost = false;
  Await = Awaiting::Nothing;
  OnAck = nullptr;

  if (!Events.RegisterProcess<&TWinCEProg::Process>(this)) return false;
  Registered = true;
  Port.SaveLastV24Parameter();
  services_.ShowProgress("", -1);
  Send(kStart, true, Awaiting::Prompt, &TWinCEProg::StepHighSpeed);

  while (!Done) {
    services_.ProcessEvents();
    if (Done) break;
    services_.WaitForWork(1000);
  }

  if (Timer > 0) Timer = Timers.StopTimer(Timer);
  services_.ShowProgress("", -1);
  if (MeterHigh && !LineLost) ReturnMeter();
  if (PortHigh) {
    // The line goes back to what it was.
    Port.LoadLastV24Parameter();
    PortHigh = false;
  }
  Delay.DelayTime(500, false);
  services_.SetProgressPosition(0);
  Events.RemoveProcess<&TWinCEProg::Process>(this);
  Registered = false;
  OnAck = nullptr;
  return !Error;
}

bool TWinCEProg::SendCommand(std::string_view text) {
  // Up to the first 0x00, as a command text ends there.
  const std::string_view command = text.substr(0, std::min(text.find('\0'), text.size()));
  if (Port.Write(command, false) == kLineLost) LineLost = true;
  services_.LogLine(command);
  return true;
}

void TWinCEProg::End(bool success) {
  if (Done) return;  // a run has one end
  Done = true;
  Error = !success;
  Await = Awaiting::Nothing;
  OnAck = nullptr;
}

void TWinCEProg::Send(std::string_view bytes, bool logged, Awaiting answer, Step next) {
  if (Done) return;  // after the end nothing of the run goes out
  if (logged) {
    SendCommand(bytes);
  } else if (Port.Write(bytes.data(), static_cast<int>(bytes.size()), false) == kLineLost) {
    LineLost = true;
  }
  if (LineLost) return End(false);
  Await = answer;
  OnAck = next;
  ArmTimeout(bytes.size());
}

int TWinCEProg::Unscaled(std::int64_t ms) const {
  // The window gives the pool the delay's divisor.
  return static_cast<int>(std::min<std::int64_t>(ms * std::max<long>(1, Delay.Dividend),
                                                 std::numeric_limits<int>::max()));
}

void TWinCEProg::ArmTimeout(std::size_t bytesOnWire) {
  // The fixed part shrinks with the divisor, the bytes' wire time does not:
  // a big frame at a small divisor still gets the time it needs.
  if (Timer > 0) Timer = Timers.StopTimer(Timer);
  const std::int64_t divisor = std::max<long>(1, Delay.Dividend);
  Timer = Timers.StartTimer(
      Unscaled(kTimeoutMs / divisor + WireTimeMs(Port.LoadV24Parameter(), bytesOnWire)));
}

void TWinCEProg::WaitWireTime(std::size_t bytes) {
  // A pooled timer rather than the delay: a port switched earlier would cut
  // the command, so the wait holds when the delay is switched off (a
  // cancelled run) as well. 2 ms more for an adapter that starts late.
  const std::int64_t ms = WireTimeMs(Port.LoadV24Parameter(), bytes) + 2;
  WireDone = false;
  WireTimer = Timers.StartTimer(Unscaled(ms));
  while (WireTimer != 0 && !WireDone && !LineLost) {
    services_.ProcessEvents();
    if (WireDone || LineLost) break;
    services_.WaitForWork(static_cast<unsigned>(ms));
  }
  WireTimer = Timers.StopTimer(WireTimer);
}

void TWinCEProg::ReturnMeter() {
  // The next start looks for the meter at the command rate: tell it, at the
  // rate it is at, to end the transfer (an open file stays incomplete) and to
  // go back, before the port is restored.
  if (!PortHigh) {
    SetTransferLine(Port);
    PortHigh = true;
  }
  const std::string endTransfer(kEndTransfer);
  const std::string setSpeed = WinCESpeedCommand(SavedBaud);
  SendCommand(endTransfer);
  SendCommand(setSpeed);
  if (!LineLost) WaitWireTime(endTransfer.size() + setSpeed.size());
  MeterHigh = false;
}

TEvent TWinCEProg::Process(TEvents&, TEvent event) {
  if (event.Class == EV_KEY) {
    if (event.Code != kKeyEscape) return event;
    End(false);  // the user's abort, or the watchdog's
    return TEvents::ConsumeEvent(event);
  }
  if (event.Class == EV_TIMER) {
    if (WireTimer != 0 && event.Code == WireTimer) {
      WireDone = true;
      return TEvents::ConsumeEvent(event);
    }
    if (Timer == 0 || event.Code != Timer) return event;
    End(false);  // no answer in time
    return TEvents::ConsumeEvent(event);
  }
  if (event.Class != EV_MESSAGE) return event;
  // The meter's prompts and replies belong to the run while it holds the
  // line; one that no step waits for (a repeated or late one, one after the
  // end) is taken and moves nothing.
  switch (event.Code) {
    case MSG_LINE_LOST:
      if (event.Data != Port.PortIndex() + 1) return event;
      LineLost = true;
      End(false);
      break;
    case MSG_METER_ACK:
      Prompted();
      break;
    case MSG_METER_REJECT:
      break;  // changes nothing; the time-out decides
    case kReplyNextFile:
      // The meter holds the announced file already.
      if (Await != Awaiting::Announcement) break;
      Await = Awaiting::Nothing;
      OnAck = nullptr;
      services_.NoteProgress();
      StepNextFile();
      break;
    case kReplyResend: {
      if (Await != Awaiting::Frame) break;
      const char* text = event.Data ? reinterpret_cast<const char*>(event.Data) : "";
      // A refusal is no progress: the meter took nothing. The same frame
      // refused again and again ends the run instead of cycling for ever.
      if (std::atol(text) != kResendLastFrame || ++Refusals >= kMaxRefusals) {
        End(false);
        break;
      }
      if (Port.Write(LastFrame.data(), static_cast<int>(LastFrame.size()), false) == kLineLost) {
        LineLost = true;
        End(false);
        break;
      }
      ArmTimeout(LastFrame.size());
      break;
    }
    default:
      return event;
  }
  return TEvents::ConsumeEvent(event);
}

void TWinCEProg::Prompted() {
  if (OnAck == nullptr) return;
  const Step step = OnAck;
  OnAck = nullptr;
  Await = Awaiting::Nothing;
  services_.NoteProgress();
  (this->*step)();
  const int position = services_.ProgressPosition() + 1;
  services_.SetProgressPosition(position);
  services_.ShowProgress("",
                         static_cast<double>(services_.ProgressPosition()) / ProgressMax * 100.0);
}

bool TWinCEProg::LoadFile(const std::string& name, bool first) {
  namespace fs = std::filesystem;
  const fs::path path = fs::path(services_.Folder()) / fs::path(name);
  std::error_code ec;
  const bool regular = fs::is_regular_file(path, ec);
  const std::uintmax_t size = regular ? fs::file_size(path, ec) : 0;
  if (!regular || ec) {
    services_.MessageBox(WithValue(kFileUnreadable[LanguageIndex == 1], name), kErrorCaption,
                         LoaderBoxIcon::Error);
    return false;
  }
  if (size > kFileCapacity) {
    services_.MessageBox(WithValue(kFileTooLarge[LanguageIndex == 1], name), kErrorCaption,
                         LoaderBoxIcon::Error);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  FileBuffer.assign(static_cast<std::size_t>(size), '\0');
  if (!in || !in.read(FileBuffer.data(), static_cast<std::streamsize>(size))) {
    services_.MessageBox(WithValue(kFileUnreadable[LanguageIndex == 1], name), kErrorCaption,
                         LoaderBoxIcon::Error);
    return false;
  }
  FilePath = path;
  // The first file's maximum has no "+ 1"; a short first file would make it 0.
  const int blocks = static_cast<int>(size / kBlockSize);
  ProgressMax = std::max(1, first ? blocks : blocks + 1);
  services_.SetProgressMax(ProgressMax);
  if (!first) services_.SetProgressPosition(0);
  return true;
}

// ---- steps, in the order the prompts call them ---------------------------------------------

void TWinCEProg::StepHighSpeed() {
  SavedBaud = Port.LoadV24Parameter().Baud;
  const std::string command = WinCESpeedCommand(kWinCETransferBaud);
  // The prompt comes at the new rate once the meter has switched: none is
  // taken before the port has switched too.
  Send(command, true, Awaiting::Prompt, nullptr);
  if (Done) return;  // the line is gone
  MeterHigh = true;  // from here the meter may be at the raised rate
  WaitWireTime(command.size());
  if (LineLost) return;
  SetTransferLine(Port);
  PortHigh = true;
  if (!Done) OnAck = &TWinCEProg::StepAnnounceFile;
}

void TWinCEProg::StepAnnounceFile() {
  const bool forced = Forced || Device.SensorVersion < kFirstPlainAnnounceVersion;
  Send(std::string(forced ? kAnnounceForced : kAnnounce) + FileName + "," +
           std::to_string(DosDateTimeOfFile(FilePath)) + "," + std::to_string(FileBuffer.size()) +
           "\r\n",
       true, Awaiting::Announcement, &TWinCEProg::StepSendBlock);
}

void TWinCEProg::StepSendBlock() {
  const std::uint32_t start = SentPos;
  const auto size = static_cast<std::uint32_t>(FileBuffer.size());
  SentPos = std::min<std::uint32_t>(SentPos + kBlockSize, size);
  Refusals = 0;
  LastFrame = WinCEDataFrame(
      std::string_view(FileBuffer.data(), FileBuffer.size()).substr(start, SentPos - start));
  // Frames carry raw bytes: written with their length and kept out of the log.
  Send(LastFrame, false, Awaiting::Frame,
       SentPos >= size ? &TWinCEProg::StepEndFile : &TWinCEProg::StepSendBlock);
}

void TWinCEProg::StepEndFile() {
  Send(kEndFile, true, Awaiting::Prompt, &TWinCEProg::StepNextFile);
}

void TWinCEProg::StepNextFile() {
  if (FileCounter >= Device.FileList.size()) {
    StepEndTransfer();
    return;
  }
  FileName = Device.FileList[FileCounter];
  ++FileCounter;
  if (!LoadFile(FileName, false)) return End(false);
  SentPos = 0;
  StepAnnounceFile();
}

void TWinCEProg::StepEndTransfer() {
  Send(kEndTransfer, true, Awaiting::Prompt, &TWinCEProg::StepRestoreSpeed);
}

void TWinCEProg::StepRestoreSpeed() {
  // Both sides return to the rate of the search: the meter by this command,
  // the line by the configuration saved at the start, which holds that rate.
  const std::string command = WinCESpeedCommand(SavedBaud);
  Send(command, true, Awaiting::Prompt, nullptr);
  if (Done) return;  // the line is gone
  WaitWireTime(command.size());
  if (LineLost) return;
  MeterHigh = false;
  Port.LoadLastV24Parameter();
  PortHigh = false;
  if (!Done) OnAck = &TWinCEProg::StepFinish;
}

void TWinCEProg::StepFinish() { End(true); }

}  // namespace mu
