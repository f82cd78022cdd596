#include "loaders/WinCEProg.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "core/Stringunit.h"
#include "core/TextPair.h"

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
constexpr unsigned long kHighBaud = 38400;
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
  Error = false;
  Forced = forced;
  FileCounter = 0;

  if (!Events.RegisterProcess<&TWinCEProg::Process>(this)) return false;
  Registered = true;
  Port.SaveLastV24Parameter();
  Timer = Timers.StartTimer(kTimeoutMs);
  Error = Done = HighSpeed = false;
  services_.ShowProgress("", -1);
  OnAck = &TWinCEProg::StepHighSpeed;
  SendCommand(kStart);

  while (!Done) {
    services_.ProcessEvents();
    if (Done) break;
    services_.WaitForWork(1000);
  }

  services_.ShowProgress("", -1);
  Delay.DelayTime(500, false);
  services_.SetProgressPosition(0);
  Events.RemoveProcess<&TWinCEProg::Process>(this);
  Registered = false;
  if (Timer > 0) Timer = Timers.StopTimer(Timer);
  OnAck = nullptr;
  if (HighSpeed) {
    // Ended at 38400 baud (failure): the line goes back to what it was.
    Port.LoadLastV24Parameter();
    HighSpeed = false;
  }
  return !Error;
}

bool TWinCEProg::SendCommand(std::string_view text) {
  // Up to the first 0x00, as a command text ends there.
  const std::string_view command = text.substr(0, std::min(text.find('\0'), text.size()));
  Port.Write(command, false);
  services_.LogLine(command);
  return true;
}

TEvent TWinCEProg::Process(TEvents&, TEvent event) {
  if (event.Class == EV_KEY) {
    if (event.Code != kKeyEscape) return event;
    Done = Error = true;  // the user's abort
    return TEvents::ConsumeEvent(event);
  }
  if (event.Class == EV_TIMER) {
    if (Timer == 0 || event.Code != Timer) return event;
    Done = Error = true;  // no acknowledgement within 8 s
    return TEvents::ConsumeEvent(event);
  }
  if (event.Class != EV_MESSAGE) return event;
  switch (event.Code) {
    case MSG_METER_ACK: {
      Timers.RestartTimer(Timer);
      if (OnAck) (this->*OnAck)();
      const int position = services_.ProgressPosition() + 1;
      services_.SetProgressPosition(position);
      services_.ShowProgress(
          "", static_cast<double>(services_.ProgressPosition()) / ProgressMax * 100.0);
      break;
    }
    case MSG_METER_REJECT:
      // Changes nothing; the time-out decides.
      if (OnReject) (this->*OnReject)();
      break;
    case kReplyNextFile:
      StepNextFile();
      break;
    case kReplyResend: {
      const char* text = event.Data ? reinterpret_cast<const char*>(event.Data) : "";
      if (std::atol(text) == kResendLastFrame) {
        if (!LastFrame.empty())
          Port.Write(LastFrame.data(), static_cast<int>(LastFrame.size()), false);
      } else {
        Done = Error = true;
      }
      break;
    }
    default:
      return event;
  }
  return TEvents::ConsumeEvent(event);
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

void TWinCEProg::Fail() { Done = Error = true; }

// ---- steps, in the order the acknowledgements call them ---------------------------------

void TWinCEProg::StepHighSpeed() {
  SavedBaud = Port.LoadV24Parameter().Baud;
  SendCommand(std::string(kSetSpeed) + std::to_string(kHighBaud) + "\r\n");
  // The meter changes its speed before it answers at the new one.
  Delay.DelayTime(kSpeedChangeMs, true);
  Port.ChangeV24Parameter(B_38400, S_2, NoParity, false);
  OnAck = &TWinCEProg::StepAnnounceFile;
  HighSpeed = true;
}

void TWinCEProg::StepAnnounceFile() {
  OnAck = &TWinCEProg::StepSendBlock;
  const bool forced = Forced || Device.SensorVersion < kFirstPlainAnnounceVersion;
  SendCommand(std::string(forced ? kAnnounceForced : kAnnounce) + FileName + "," +
              std::to_string(DosDateTimeOfFile(FilePath)) + "," +
              std::to_string(FileBuffer.size()) + "\r\n");
}

void TWinCEProg::StepSendBlock() {
  const std::uint32_t start = SentPos;
  const auto size = static_cast<std::uint32_t>(FileBuffer.size());
  SentPos += kBlockSize;
  if (SentPos >= size) {
    SentPos = size;
    OnAck = &TWinCEProg::StepEndFile;
  }
  LastFrame = WinCEDataFrame(
      std::string_view(FileBuffer.data(), FileBuffer.size()).substr(start, SentPos - start));
  // Frames carry raw bytes: written with their length and kept out of the log.
  Port.Write(LastFrame.data(), static_cast<int>(LastFrame.size()), false);
}

void TWinCEProg::StepEndFile() {
  OnAck = &TWinCEProg::StepNextFile;
  SendCommand(kEndFile);
}

void TWinCEProg::StepNextFile() {
  if (FileCounter >= Device.FileList.size()) {
    StepEndTransfer();
    return;
  }
  Timers.RestartTimer(Timer);
  FileName = Device.FileList[FileCounter];
  ++FileCounter;
  if (!LoadFile(FileName, false)) {
    Fail();
    return;
  }
  SentPos = 0;
  StepAnnounceFile();
}

void TWinCEProg::StepEndTransfer() {
  OnAck = &TWinCEProg::StepRestoreSpeed;
  SendCommand(kEndTransfer);
}

void TWinCEProg::StepRestoreSpeed() {
  // Both sides return to the rate of the search: the meter by this command,
  // the line by the configuration saved at the start, which holds that rate.
  SendCommand(std::string(kSetSpeed) + std::to_string(SavedBaud) + "\r\n");
  Delay.DelayTime(kSpeedChangeMs, true);
  Port.LoadLastV24Parameter();
  OnAck = &TWinCEProg::StepFinish;
  HighSpeed = false;
}

void TWinCEProg::StepFinish() { Done = true; }

}  // namespace mu
