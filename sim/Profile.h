// The meter a metersim process plays: its identity, the line setting it
// answers at, how it answers each command, and its boot loader. Read from
// "key = value" lines; every key is described in sim/README.md.
//
// The parser is pure (text in, profile and errors out); the caller reads the
// file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Memory.h"
#include "TiTxt.h"

namespace metersim {

enum class MeterMode {
  Command,     // the firmware runs and answers command lines
  BootLoader,  // waits in its boot loader: answers only wake-up sequences
  Bsl,         // waits in its MSP430 boot loader (classic or F5xx): speaks the loader's protocol
  Silent,      // switched off: answers nothing
};

// What a meter of `mode = command` runs when it is switched on.
enum class PowerOn {
  Firmware,  // its firmware, whatever its flash holds
  Loader,    // its MSP430 boot loader, as `mode = bsl`
  Auto,      // as its start code decides from the reset vector (ChipStart.h)
};

// The MSP430 boot loader the meter's chip carries.
enum class BslFamily { None, Classic, F5xx };

// The default memory map of a family: an MSP430F149-like chip (classic) or
// an F5438A-like one (F5xx).
MemoryMap DefaultMemoryMap(BslFamily family);

// The chip behind the meter's MSP430 boot loader: what the loader reports,
// its memory, and how the firmware enters it.
struct Chip {
  BslFamily Family = BslFamily::Classic;
  std::string ServiceCode = "QX47";  // the text the boot commands carry after "#"
  std::uint16_t ChipId = 0xF149;
  // Classic: two bytes (1.61 = 01 61); F5xx: vendor, command interpreter, API, peripheral
  // interface.
  std::string Version{"\x01\x61", 2};
  MemoryMap Map = DefaultMemoryMap(BslFamily::Classic);
  std::string FlashImagePath;                // TI-TXT with the initial contents; empty: erased
  std::vector<ImageBlock> FlashImage;        // its contents, read by the caller
  std::optional<std::uint16_t> ResetVector;  // written at FFFE after the image
  std::optional<std::uint32_t> VersionAt;    // where the firmware keeps its version text
  std::uint32_t PasswordAt = 0xFFE0;         // the 32 bytes the password is compared with
  bool BadPasswordAck = false;               // classic: DATA_ACK (not NAK) to a wrong password
  std::uint32_t KeyAt =
      0xFFDE;  // classic 2.00 and later: 0000 there keeps flash on a wrong password
  bool operator==(const Chip&) const = default;
};

// A chip of the family with every other key at its default.
Chip DefaultChip(BslFamily family);

enum class MismatchAnswer { Silent, Garbage };

// One text of the Basic-Loader's start script: sent this long after the
// previous one (or after the loader started), as a line.
struct TimedText {
  unsigned DelayMs = 0;
  std::string Text;
  bool operator==(const TimedText&) const = default;
};

// The start script of the Basic-Loader by default: banner and version, the
// segment question, erasing, then the request for the firmware; the texts
// that hold a "!" apart, so that no two of them reach the program in one read.
std::vector<TimedText> DefaultBasicScript();

// A file the meter's file system holds before the run.
struct HeldFile {
  std::string Name;
  std::uint32_t DosTime = 0;  // DOS date-time: date in the upper half, time in the lower
  bool operator==(const HeldFile&) const = default;
};

// "2024-03-01 12:30:44" as a DOS date-time (seconds in steps of two); nullopt
// when it is no such time or lies outside 1980..2107.
std::optional<std::uint32_t> DosTimeOf(std::string_view text);

// What the firmware reports to the vector query (A.5577, A.5555): its
// whole interrupt-vector table, or the reset vector alone (older firmware).
enum class VectorReply { Table, Reset };

// The binary answer of the waiting boot loader to a wake-up sequence.
enum class BootAnswer { FrameH00H, FrameH11H, FrameHCommaH, Byte90, ByteQ };

struct Profile {
  MeterMode Mode = MeterMode::Command;
  PowerOn PowerOnKind = PowerOn::Firmware;

  // The command protocol's UART; StopBits 0 = either.
  unsigned Baud = 4800;
  unsigned StopBits = 0;
  MismatchAnswer Mismatch = MismatchAnswer::Silent;
  unsigned DelayMs = 0;  // every answer starts this long after its command arrived
  // After a boot loader started the firmware, the meter announces itself with
  // a prompt this long after the start; -1: it stays quiet.
  int StartPromptMs = 1500;

  char Echo = 'A';    // class letter of the echo line, 0 = no echo
  char Marker = 'I';  // marker of information replies: 'I' or 'B'
  unsigned Variant =
      20;  // reply-code family: 20 (23/20/21/25), 200 (203/200/201/205), 2010 (2013/2010/2011/205)
  std::string Pcb = "11010.100";
  std::string Device = "11010.000";
  std::string Version = "1.00";
  std::string Serial = "12345678";
  bool HasSerial = true;

  std::vector<std::string> Reject;                        // commands answered with "?"
  std::map<std::string, std::vector<std::string>> Reply;  // replaces a command's reply lines
  std::map<std::string, std::vector<std::string>> Extra;  // lines added after them
  std::map<std::string, bool> Prompt;                     // whether "!" ends the answer

  // The boot loader.
  unsigned LoaderKind = 0;
  unsigned BootBaud = 38400;
  unsigned BootStopBits = 1;
  BootAnswer BootAnswerKind = BootAnswer::FrameH00H;
  std::string BootBanner = "BSL";
  std::vector<std::string> BootWake;  // wake-up sequences it answers; empty = all of the table

  // The MSP430 boot loader (the vector query, the boot commands, mode = bsl).
  Chip Bsl;
  VectorReply VectorReplyKind = VectorReply::Table;

  // The Basic-Loader: A.1220 restarts the meter into it (see BasicLoader.h).
  bool BasicLoader = false;
  unsigned BasicBaud = 19200;
  bool BasicRtsCts = true;  // S-records that come without the RTS/CTS handshake overrun it
  std::vector<TimedText> BasicScript = DefaultBasicScript();
  std::string BasicDefect = "S-Record defect!";
  std::string BasicDone = "Flash-Memory programmed";
  unsigned BasicDoneMs = 200;                  // programming the last record before the done text
  std::string BasicFile = "basic-loader.s19";  // the received stream's name under --files-out

  // The file system and its transfer (A.1300, A.1201/A.1205, data frames, A.1202, A.1203).
  bool WinCe = false;
  unsigned SpeedPromptMs =
      2500;  // the prompt after a speed change, at the new rate, this much later
  std::vector<HeldFile> HeldFiles;

  bool operator==(const Profile&) const = default;
};

struct ProfileResult {
  Profile Value;
  std::vector<std::string> Errors;  // "line 3: ...", empty when the text was good
  bool Ok() const { return Errors.empty(); }
};

ProfileResult ParseProfile(std::string_view text);

// "A.2003": a class letter, a point, decimal digits.
bool IsCommandKey(std::string_view key);

// The boot-loader rate a loader kind implies (9600 for the classic BSL of
// loader kind 1, 38400 otherwise).
unsigned BootBaudOf(unsigned loaderKind);

}  // namespace metersim
