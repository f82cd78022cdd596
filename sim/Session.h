// One meter on one line: the UART model (bytes at settings the active
// protocol cannot read are garbage to it), the routing of the line to the
// active protocol, and the turn of its answers into timed writes with the
// profile's delay and the injected faults.
//
// Pure: bytes and line settings in, writes with pauses and log entries out;
// the server does the I/O and the waiting. Single-threaded.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Faults.h"
#include "Memory.h"
#include "Profile.h"
#include "Protocol.h"

namespace metersim {

class BasicLoader;
class CommandProtocol;
class WinCeTransfer;

// One write to the line.
struct Transmit {
  std::string Bytes;
  // Wait before the first byte, counted from the end of the previous write,
  // or from the arrival of the bytes that caused it when the line is idle.
  std::chrono::milliseconds PauseBefore{0};
  // Log text of each piece, by the offset of its first byte in Bytes.
  std::vector<std::pair<std::size_t, std::string>> Marks;
};

struct SessionStep {
  std::vector<LogEntry> Log;
  std::vector<Transmit> Sends;
  std::vector<ReceivedFile> FilesClosed;  // to be written under --files-out now
  bool FirmwareStarted = false;           // a boot loader started the firmware: --flash-out now
  bool FlashProgrammed = false;           // a loader finished programming: --flash-out now
  // A hang-up fault hit: the meter closes its end of the line now; nothing
  // of this step is sent (Sends is empty), and what waited to be sent is lost.
  bool HangUp = false;
};

class Session {
 public:
  Session(Profile profile, std::vector<FaultSpec> faults);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SessionStep Receive(std::string_view bytes, const LineSettings& line);

  // How the meter started: the profile's mode, or the MSP430 boot loader
  // (MeterMode::Bsl) where its power-on found no firmware to run.
  MeterMode StartMode() const { return startMode_; }
  // Why it started so (power-on = loader or auto), for the log; else empty.
  const std::string& PowerOnNote() const { return powerOnNote_; }
  // Name of the protocol that has the line ("command", "boot-loader"), empty when silent.
  std::string_view Active() const;
  // Every command taken in so far, as received.
  const std::vector<std::string>& Commands() const { return commands_; }
  // Every file received so far (written again at exit): those of the file
  // transfer on the command line, then those of the file system, each
  // group in the order received with an open one last, then the stream the
  // Basic-Loader read.
  std::vector<ReceivedFile> ReceivedFiles() const;
  // The meter's memory (flash, RAM) as the boot loaders left it.
  const Memory& Flash() const { return memory_; }
  // The software version the firmware reports.
  const std::string& Version() const;

  // While the meter chatters (the chatter fault, from the start or from the
  // answer it names on): the time between two noise bytes.
  std::optional<std::chrono::milliseconds> ChatterEvery() const;
  // The next noise byte, to be sent between answers, never inside one.
  std::string ChatterByte();

  static constexpr std::chrono::milliseconds kSplitPause{50};

 private:
  void Absorb(Exchange& ex, SessionStep& step, const LineSettings& line);
  void Emit(const Answer& answer, SessionStep& step);
  // Hang-up faults are judged as each command arrives, so that a protocol
  // stops taking the bytes that came after it in the same delivery.
  void WatchHangUps(Exchange& ex, SessionStep& step);
  void HangUpAt(std::string_view key, SessionStep& step);
  std::string Noise();

  Profile profile_;
  FaultPlan faults_;
  Memory memory_;
  std::map<std::string, std::unique_ptr<Protocol>, std::less<>> protocols_;
  MeterMode startMode_ = MeterMode::Command;
  std::string powerOnNote_;
  Protocol* active_ = nullptr;
  CommandProtocol* command_ = nullptr;
  WinCeTransfer* wince_ = nullptr;
  BasicLoader* basic_ = nullptr;
  std::vector<std::string> commands_;
  std::size_t piecesSent_ = 0;
  bool silenced_ = false;
  std::size_t noiseIndex_ = 0;
  bool chattering_ = false;
};

}  // namespace metersim
