#include "CommandProtocol.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "ChipMemory.h"

namespace metersim {

namespace {

enum class Body { None, Pcb, Device, Version, Serial, Vector, BootLoader };

struct CommandRow {
  std::string_view Key;
  Body Reply;   // built-in reply line
  bool Prompt;  // the answer ends with "!"
};

// Every command the program sends on this channel; any other is unknown ("?").
constexpr std::array<CommandRow, 25> kCommands = {{
    {"A.1000", Body::None, true},      // opens the exchange; start command of start mode 1
    {"A.1111", Body::None, true},      // start command; final command of loader kinds 0, 2, 3
    {"A.1121", Body::None, true},      // final command of loader kind 1
    {"A.1200", Body::None, true},      // boot command
    {"A.1220", Body::None, true},      // goes on to the Basic-Loader after reply 208
    {"A.1230", Body::None, true},      // boot command of the sensor modes, digital sensor present
    {"A.1231", Body::None, true},      // boot command of the sensor modes, no digital sensor
    {"A.1500", Body::None, true},      // after reply 920
    {"A.1600", Body::None, true},      // sets the clock
    {"A.2003", Body::Pcb, false},      // identification: PCB number
    {"A.2000", Body::Device, false},   // identification: device number
    {"A.2001", Body::Version, false},  // identification: software version
    {"A.4001", Body::Serial, false},   // identification: serial number
    {"A.2005", Body::None, true},      // opens the update of the second software
    {"A.2100", Body::None, true},      // the start-up program is in the download list
    {"A.6162", Body::None, true},      // writes the reference air pressure
    {"A.12000", Body::None, true},     // opens the transfer of one file
    {"A.12010", Body::None, true},     // one block of a file
    {"A.12030", Body::None, true},     // ends the transfer of one file
    {"U.606", Body::None, true},       // end of a download that transferred files
    {"A.5577", Body::Vector, false},   // vector query of the MSP430 drivers (file 0): reply 80
    {"A.5555", Body::Vector, false},   // the same for files 1 and 2: reply 81
    {"A.5588", Body::BootLoader,
     false},  // into the MSP430 boot loader (file 0), with the service code
    {"A.5566", Body::BootLoader, false},  // the same, file 1
    {"A.5567", Body::BootLoader, false},  // the same, file 2
}};

struct ReplyCodes {
  unsigned Variant, Pcb, Device, Version, Serial;
};

// The reply-code families of the meter generations.
constexpr std::array<ReplyCodes, 3> kReplyCodes = {{
    {20, 23, 20, 21, 25},
    {200, 203, 200, 201, 205},
    {2010, 2013, 2010, 2011, 205},
}};

constexpr std::string_view kBlockCommand = "A.12010#";

const ReplyCodes& CodesOf(unsigned variant) {
  for (const auto& c : kReplyCodes)
    if (c.Variant == variant) return c;
  return kReplyCodes[0];
}

// "947.0", "-3", "1013.25": what a meter's number parser takes.
bool IsDecimal(std::string_view s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  const auto point = s.find('.');
  const std::string_view whole = s.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view()
                                                                    : s.substr(point + 1);
  const auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return !whole.empty() && digits(whole) && digits(fraction) &&
         (point == std::string_view::npos || !fraction.empty());
}

// The interrupt vectors as the firmware reports them: "0x" and four hex
// digits each, the reset vector (FFFE) first, down to the lowest vector that
// is not erased (FFFF); erased words between are reported as FFFF. The host takes
// these tokens as the loader's password and assumes erased cells where they
// stop, so a shorter answer would cost it the password. An older firmware
// (vector-reply = reset) reports the reset vector alone.
std::string VectorText(const Memory& memory, VectorReply reply) {
  constexpr std::uint32_t kTop = 0xFFFE;
  constexpr int kVectors = 16;
  const auto at = [](int i) { return kTop - 2 * static_cast<std::uint32_t>(i); };
  int count = 1;
  if (reply == VectorReply::Table)
    for (int i = 1; i < kVectors; ++i)
      if (memory.Word(at(i)) != 0xFFFF) count = i + 1;
  std::string text;
  for (int i = 0; i < count; ++i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", memory.Word(at(i)));
    text += buf;
  }
  return text;
}

// The commands of the file system's transfer (profile: wince = yes).
bool IsFileSystemCommand(std::string_view line) {
  const std::string_view key = line.substr(0, line.find('#'));
  return key == "A.1300" || key == "A.1201" || key == "A.1205" || key == "A.1202" ||
         key == "A.1203";
}

bool Contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

CommandProtocol::CommandProtocol(const Profile& profile, FaultPlan& faults, const Memory& memory)
    : profile_(profile),
      faults_(faults),
      memory_(memory),
      version_(VersionInFlash(memory, profile.Bsl).value_or(profile.Version)) {}

void CommandProtocol::Activate(Exchange& out) {
  buffer_.clear();
  garbled_ = false;
  version_ = VersionInFlash(memory_, profile_.Bsl).value_or(profile_.Version);
  out.Note("firmware running, command protocol at " + std::to_string(profile_.Baud) +
           " baud, version " + Printable(version_));
  // A restarted meter says it is ready once it has booted.
  if (profile_.StartPromptMs >= 0)
    out.Answers.push_back(
        {"start", {Piece::MakeLine("!")}, static_cast<unsigned>(profile_.StartPromptMs)});
}

void CommandProtocol::Resume(Exchange& out) {
  buffer_.clear();
  garbled_ = false;
  out.Note("command protocol at " + std::to_string(profile_.Baud) + " baud again");
}

void CommandProtocol::Garbled() {
  buffer_.clear();
  garbled_ = true;
}

void CommandProtocol::Receive(std::string_view bytes, const LineSettings& /*line*/, Exchange& out) {
  buffer_.append(bytes);
  while (true) {
    if (!garbled_ && buffer_.starts_with(kBlockCommand)) {
      if (buffer_.size() <= kBlockCommand.size()) return;
      std::size_t length = kBlockCommand.size() + 1 +
                           static_cast<unsigned char>(buffer_[kBlockCommand.size()]);
      if (buffer_.size() < length) return;
      std::string frame = buffer_.substr(0, length);
      buffer_.erase(0, length);
      out.Got(Piece::MakeBinary(frame));
      Take(frame, out);
      continue;
    }
    auto end = buffer_.find("\r\n");
    if (end == std::string::npos) {
      if (buffer_.size() > kMaxLine) {
        out.Note("line longer than " + std::to_string(kMaxLine) + " bytes dropped");
        Garbled();
      }
      return;
    }
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    if (garbled_) {
      // The UART put garbage in front of this line; the meter cannot read it.
      garbled_ = false;
      out.Note("line after unreadable bytes ignored" +
               (line.empty() ? std::string() : ": " + Printable(line)));
      continue;
    }
    if (line.empty()) continue;
    if (profile_.WinCe && IsFileSystemCommand(line)) {
      // The file system's transfer reads this line and what follows.
      out.HandOver = "wince";
      out.Forward = line + "\r\n" + buffer_;
      buffer_.clear();
      return;
    }
    out.Got(Piece::MakeLine(line));
    Take(line, out);
    if (!out.HandOver.empty()) {
      // The meter left its firmware: what follows belongs to the next protocol.
      if (!buffer_.empty()) out.Note(std::to_string(buffer_.size()) + " byte(s) after it dropped");
      buffer_.clear();
      return;
    }
  }
}

void CommandProtocol::Take(std::string_view command, Exchange& out) {
  std::string_view key = command.substr(0, command.find('#'));
  if (!IsCommandKey(key)) {
    out.Note("not a command: ignored");
    return;
  }
  std::string_view argument;
  if (key.size() < command.size()) argument = command.substr(key.size() + 1);
  out.Took(command);
  out.Arrived(key);
  out.Answers.push_back(AnswerFor(std::string(key), argument, out));
}

Answer CommandProtocol::AnswerFor(const std::string& key, std::string_view argument,
                                  Exchange& out) {
  Answer a{key, {}};
  const auto rejected = [&](std::string why) {
    out.Note(key + " rejected: " + why);
    a.Pieces = {Piece::MakeLine("?")};
    return a;
  };
  if (auto fault = faults_.Hits(FaultKind::Reject, key)) return rejected("fault " + *fault);
  if (Contains(profile_.Reject, key)) return rejected("the profile rejects it");

  auto row = std::find_if(kCommands.begin(), kCommands.end(),
                          [&](const CommandRow& r) { return r.Key == key; });
  const bool profiled = profile_.Reply.count(key) || profile_.Extra.count(key) ||
                        profile_.Prompt.count(key);
  if (row == kCommands.end() && !profiled) return rejected("unknown command");
  const Body body = row == kCommands.end() ? Body::None : row->Reply;
  if (body == Body::Serial && !profile_.HasSerial && !profile_.Reply.count(key))
    return rejected("the meter has no serial number");
  const bool bsl = body == Body::Vector || body == Body::BootLoader;
  if (bsl && profile_.Bsl.Family == BslFamily::None)
    return rejected("the meter has no boot loader");
  if (body == Body::BootLoader && argument != profile_.Bsl.ServiceCode)
    return rejected("service code '" + Printable(argument) + "' is not " +
                    Printable(profile_.Bsl.ServiceCode));

  if (auto why = Apply(key, argument, out); !why.empty()) return rejected(why);

  // The boot command's acknowledgement is its "A." line, echo or not.
  const char echo = body == Body::BootLoader && !profile_.Echo ? 'A' : profile_.Echo;
  if (echo) a.Pieces.push_back(Piece::MakeLine(echo + key.substr(1)));
  if (auto it = profile_.Reply.find(key); it != profile_.Reply.end()) {
    for (const auto& line : it->second) a.Pieces.push_back(Piece::MakeLine(line));
  } else if (body != Body::None && body != Body::BootLoader) {
    const ReplyCodes& codes = CodesOf(profile_.Variant);
    std::string reply = std::string(1, profile_.Marker) + ".";
    switch (body) {
      case Body::Pcb:
        reply += std::to_string(codes.Pcb) + "#" + profile_.Pcb;
        break;
      case Body::Device:
        reply += std::to_string(codes.Device) + "#" + profile_.Device;
        break;
      case Body::Version:
        reply += std::to_string(codes.Version) + "#" + version_;
        break;
      case Body::Serial:
        reply += std::to_string(codes.Serial) + "#" + profile_.Serial;
        break;
      case Body::Vector:
        reply += std::string(key == "A.5577" ? "80" : "81") + "#" +
                 VectorText(memory_, profile_.VectorReplyKind);
        break;
      case Body::None:
      case Body::BootLoader:
        break;
    }
    a.Pieces.push_back(Piece::MakeLine(reply));
  }
  if (auto it = profile_.Extra.find(key); it != profile_.Extra.end())
    for (const auto& line : it->second) a.Pieces.push_back(Piece::MakeLine(line));
  bool prompt = row == kCommands.end() ? true : row->Prompt;
  if (auto it = profile_.Prompt.find(key); it != profile_.Prompt.end()) prompt = it->second;
  if (prompt) a.Pieces.push_back(Piece::MakeLine("!"));
  if (body == Body::BootLoader) {
    out.HandOver = profile_.Bsl.Family == BslFamily::F5xx ? "f5xx-bsl" : "classic-bsl";
    out.Note("the meter restarts into its boot loader");
  }
  if (key == "A.1220" && profile_.BasicLoader) {
    out.HandOver = "basic-loader";
    out.Note("the meter restarts into its Basic-Loader");
  }
  return a;
}

std::string CommandProtocol::Apply(const std::string& key, std::string_view argument,
                                   Exchange& out) {
  if (key == "A.1600") {
    clock_.emplace_back(argument);
    out.Note("clock set to " + Printable(argument));
  } else if (key == "A.6162") {
    if (!IsDecimal(argument)) return "air pressure '" + Printable(argument) + "' is not a number";
    airPressure_.emplace_back(argument);
    out.Note("air pressure set to " + std::string(argument) + " hPa");
  } else if (key == "A.2005") {
    out.Note("update of the second software opened");
  } else if (key == "A.12000") {
    if (argument.empty()) return "no file name";
    if (auto dropped = files_.Open(std::string(argument))) {
      out.Note("file " + Printable(dropped->Name) + " left without A.12030 after " +
               std::to_string(dropped->Data.size()) + " bytes: kept incomplete");
      out.FilesClosed.push_back(std::move(*dropped));
    }
    out.Note("file " + Printable(argument) + " opened");
  } else if (key == "A.12010") {
    if (argument.empty()) return "block without its length byte";
    if (!files_.IsOpen()) return "no file open";
    // The argument is the length byte and the data it counts.
    files_.Append(argument.substr(1));
    out.Note("block of " + std::to_string(argument.size() - 1) + " bytes for " +
             Printable(files_.Current().Name) + ", " +
             std::to_string(files_.Current().Data.size()) + " so far");
  } else if (key == "A.12030") {
    if (!files_.IsOpen()) return "no file open";
    ReceivedFile file = files_.Close();
    out.Note("file " + Printable(file.Name) + " received: " + std::to_string(file.Data.size()) +
             " bytes");
    out.FilesClosed.push_back(std::move(file));
  }
  return {};
}

}  // namespace metersim
