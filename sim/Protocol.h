// One protocol the meter speaks: the command protocol of the running
// firmware, the waiting boot loader, the MSP430 boot loaders, the
// Basic-Loader and the file system's transfer. Each is a unit of its own:
// bytes and the line settings in, the answers it wants to send out. The
// session routes the line to the active one and turns answers into timed
// writes (faults, delays, noise).
//
// Pure: no file descriptors, no clock. Single-threaded.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Bytes.h"
#include "FileReceiver.h"
#include "Line.h"

namespace metersim {

// What crossed the line in one piece: a text line (with its CR LF) or binary
// bytes (a frame, an answer byte, a wake-up sequence).
struct Piece {
  enum class Kind { Line, Binary };
  Kind Type = Kind::Line;
  std::string Bytes;

  static Piece MakeLine(std::string_view text) { return {Kind::Line, std::string(text) + "\r\n"}; }
  static Piece MakeBinary(std::string_view bytes) { return {Kind::Binary, std::string(bytes)}; }
  bool operator==(const Piece&) const = default;
};

// Everything the meter sends for one command (or one wake-up), in order.
struct Answer {
  std::string Command;  // the command it answers ("A.2003"), the key faults match on
  std::vector<Piece> Pieces;
  unsigned DelayMs = 0;  // a pause of its own before it (on top of the profile's delay)
};

// One line of the log: '<' received, '>' sent, '=' a command the meter took
// in, '-' a note on what the meter made of it.
struct LogEntry {
  char Direction = '-';
  std::string Text;
  bool operator==(const LogEntry&) const = default;
};

// A piece as the log shows it: a line without its CR LF, binary bytes in hex.
inline std::string Describe(const Piece& piece) {
  if (piece.Type == Piece::Kind::Binary) return HexList(piece.Bytes);
  std::string_view text = piece.Bytes;
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
  return Printable(text);
}

// The name under which a protocol hands the line to nothing: the chip was
// sent where no program runs (a crash), and nothing answers any more.
inline constexpr std::string_view kHalted = "halted";

// What one delivery of bytes produced.
struct Exchange {
  std::vector<LogEntry> Log;          // in the order things happened
  std::vector<std::string> Commands;  // commands the meter took in, as received (no CR LF)
  // The fault key of each command as it arrived ("A.2000", "rx-data",
  // "srec", "D"), before anything answered it: where a hang-up hits.
  std::vector<std::string> Arrivals;
  std::vector<Answer> Answers;
  std::string HandOver;  // name of the protocol that takes the line next, or empty
  // The protocol named in HandOver carries on where it left the line (Resume)
  // instead of starting afresh (Activate): the firmware did not restart.
  bool Resume = false;
  // Bytes this protocol did not take and the next one reads first, as if
  // they had just arrived (the command that made it hand over, and what
  // followed it).
  std::string Forward;
  std::vector<ReceivedFile> FilesClosed;  // files the meter finished taking in (for --files-out)
  bool FirmwareStarted = false;           // a boot loader started the firmware (for --flash-out)
  bool FlashProgrammed = false;  // a loader finished programming the flash (for --flash-out)

  void Got(const Piece& piece) { Log.push_back({'<', Describe(piece)}); }
  void Took(std::string_view command) {
    Commands.emplace_back(command);
    Log.push_back({'=', Readable(command)});
  }
  void Note(std::string text) { Log.push_back({'-', std::move(text)}); }
  void Arrived(std::string_view key) {
    if (HangsUpAt) {
      HungUp = HungUp || HangsUpAt(key);
      return;
    }
    Arrivals.emplace_back(key);
  }
  // Set by the session: true when a hang-up fault hits at this arrival. Once
  // HungUp, a protocol takes nothing more of the bytes it was given (the
  // cable is gone; what followed in the same delivery never arrived).
  std::function<bool(std::string_view)> HangsUpAt;
  bool HungUp = false;
};

class Protocol {
 public:
  virtual ~Protocol() = default;
  virtual std::string_view Name() const = 0;
  // The UART setting at which this side of the meter reads the line.
  virtual UartSetting Uart() const = 0;
  // Bytes the UART read correctly, with the settings they came at.
  virtual void Receive(std::string_view bytes, const LineSettings& line, Exchange& out) = 0;
  // Bytes came at settings the UART cannot read: whatever frame was being
  // assembled now holds garbage.
  virtual void Garbled() = 0;
  // The line was handed to this protocol: it starts afresh.
  virtual void Activate(Exchange& /*out*/) {}
  // The line was handed back to this protocol, which carries on as it was.
  virtual void Resume(Exchange& /*out*/) {}
};

}  // namespace metersim
