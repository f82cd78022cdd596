// TWinCEProg: programs a meter that keeps its programs as files in a file
// system of its own. One Program call raises the line to 38400 baud,
// announces each file by name, modification time and size, sends its content
// in frames of at most 2000 bytes with a CRC-8 check character, closes each
// file, ends the transfer and returns the line to its former speed. Every
// step goes out only after the meter answered the previous one with a prompt
// (MSG_METER_ACK, posted by the window's reply reader) or a reply that step
// expects (260 to an announcement, 261 to a frame); a prompt or reply that no
// step waits for moves nothing.
//
// A speed change switches the port as soon as the command has left the line
// (its wire time) and then waits for the meter's prompt at the new rate, so
// the meter may answer early or late. Each step's time-out is the fixed
// 8 s plus the wire time of what the step sent, which the time divisor does
// not shorten. A run that ends early while the meter may be at the raised
// rate tells it, at that rate, to end the transfer and go back to the
// command rate before the port is restored (unless the line is gone).
//
// The driver owns no port and no clock: it borrows the meter's port, the
// event queue, the timer pool and the delay for one Program call. Program
// blocks its caller but never spins: it registers the driver as the newest
// process and waits on the window (ILoaderServices::WaitForWork) until the
// transfer has ended.
//
// Threading: GUI thread only. Steps run from the process callback; the waits
// for a command's wire time keep the window alive, so answers that arrive
// meanwhile are handled while the step that sent it has not returned.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/Events.h"
#include "core/Timer.h"
#include "loaders/LoaderServices.h"
#include "serial/LinePort.h"
#include "serial/Delay.h"

namespace mu {

// What the transfer reads of the meter and the download: the meter's
// numeric sensor version (below 106 its file system takes only forced
// announcements) and the files that follow the first one.
struct WinCEDevice {
  std::int32_t SensorVersion = 0;
  std::vector<std::string> FileList;
};

// The rate of the transfer (two stop bits, no parity).
inline constexpr int kWinCETransferBaud = 38400;
// Sets `port` to the transfer's line: 38400 baud, two stop bits, no parity.
void SetTransferLine(ILinePort& port);
// "A.1300#<baud>" + CR LF: the meter switches its line to `baud`.
std::string WinCESpeedCommand(int baud);
// What sends a meter left at the transfer's rate back: the end of the
// transfer (an open file stays incomplete) and the switch to `commandBaud`.
std::string WinCEReturnCommands(int commandBaud);

// Check character of a data block: CRC-8 with polynomial 0x1D, initial value
// 0xFF, MSB first, no reflection, no final XOR (CRC-8/HITAG); a result of 0
// becomes 1 and one equal to 'D', ',' or '#' becomes the next code, so the
// character is never 0x00 or a delimiter of the frame.
std::uint8_t WinCECheckCharacter(std::string_view block);
// A data frame: "D." + length in decimal + "," + check character + "#",
// then the raw bytes; no line end.
std::string WinCEDataFrame(std::string_view block);
// A local date and time as a DOS date-time: date in the upper 16 bits
// (years from 1980, month, day), time in the lower (hour, minute, seconds / 2).
// Dates outside 1980 ... 2107 are clamped to the nearest one that fits.
std::uint32_t DosDateTime(const std::tm& local);
// The last-write time of a file as a local DOS date-time; 0 when unknown.
std::uint32_t DosDateTimeOfFile(const std::filesystem::path& path);

class TWinCEProg {
 public:
  static constexpr std::size_t kFileCapacity = 3'000'000;
  static constexpr std::size_t kBlockSize = 2000;
  // From each step's command or frame, on top of its wire time.
  static constexpr int kTimeoutMs = 8000;

  TWinCEProg(ILoaderServices& services, int language, TDelay& delay, WinCEDevice device,
             ILinePort& port, TEvents& events, TTimerPool& timers);
  ~TWinCEProg();
  TWinCEProg(const TWinCEProg&) = delete;
  TWinCEProg& operator=(const TWinCEProg&) = delete;

  // The whole transfer: fileName (relative to the program folder) first,
  // then the device's FileList. The file index is not used. True on success;
  // a failure is reported only through the result (the caller shows the texts).
  bool Program(int fileIndex, std::string_view fileName, bool forced);
  // Writes a command up to its end (or a 0x00) and logs it. Always true.
  bool SendCommand(std::string_view text);

 private:
  using Step = void (TWinCEProg::*)();
  // What the meter's answer to the last command or frame may be.
  enum class Awaiting { Nothing, Prompt, Announcement, Frame };

  TEvent Process(TEvents& sender, TEvent event);
  // Reads a file whole into FileBuffer (refusing one that does not fit) and
  // sets the progress maximum: size / 2000, plus one for the list's files;
  // never below 1.
  bool LoadFile(const std::string& name, bool first);
  // The one end of the run: the first call decides success or failure.
  void End(bool success);
  // Writes bytes (a logged command or a frame) and waits for their answer:
  // `next` runs on the meter's prompt; the time-out starts anew.
  void Send(std::string_view bytes, bool logged, Awaiting answer, Step next);
  void Prompted();
  void ArmTimeout(std::size_t bytesOnWire);
  // Blocks, with the window alive, until `bytes` written at the port's rate
  // have left the line, however the run ends meanwhile.
  void WaitWireTime(std::size_t bytes);
  // A pooled interval (the pool divides it) that keeps `ms` on the clock.
  int Unscaled(std::int64_t ms) const;
  // The run ended early with the meter possibly at the raised rate.
  void ReturnMeter();

  void StepHighSpeed();
  void StepAnnounceFile();
  void StepSendBlock();
  void StepEndFile();
  void StepNextFile();
  void StepEndTransfer();
  void StepRestoreSpeed();
  void StepFinish();

  ILoaderServices& services_;
  TDelay& Delay;
  WinCEDevice Device;
  ILinePort& Port;
  TEvents& Events;
  TTimerPool& Timers;
  int LanguageIndex;  // of the boxes that name a file that cannot be sent

  bool Error = false;
  bool Done = false;
  bool PortHigh = false;   // the port runs at the raised rate
  bool MeterHigh = false;  // the meter was told to raise its rate and not yet to go back
  bool LineLost = false;
  // The meter's refusals (261#2) of the frame last sent: a frame refused
  // kMaxRefusals times in a row ends the run.
  int Refusals = 0;
  static constexpr int kMaxRefusals = 3;
  bool Forced = false;
  bool Registered = false;
  std::vector<char> FileBuffer;
  std::filesystem::path FilePath;
  int Timer = 0;
  int WireTimer = 0;
  bool WireDone = false;
  std::uint32_t SentPos = 0;
  std::size_t FileCounter = 0;
  Awaiting Await = Awaiting::Nothing;
  Step OnAck = nullptr;  // run by the awaited prompt; none while nothing waits for one
  // The rate at which the meter was found and talked to (the line's, not the
  // port's stored record, which the search never changes): the meter is told
  // to go back to it at the end.
  int SavedBaud = 4800;
  std::string FileName;
  int ProgressMax = 1;
  std::string LastFrame;  // sent again on reply 261 with parameter 2
};

}  // namespace mu
