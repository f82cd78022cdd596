// Further files (programs, libraries) sent to the meter over its command
// channel, one block of at most 255 bytes per prompt; and the command that
// opens the update of the meter's second software.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "app/UpdateRun.h"
#include "app/UpdateServices.h"
#include "core/Events.h"

namespace mu {

class TDelay;
class TDownload;
class TMeterLink;
class TUpdateMachine;

class TFileTransfer {
 public:
  static constexpr std::size_t kBlock = 255;

  TFileTransfer(UpdateRun& run, IRunOutput& out, IMeterPorts& ports, const IRunSettings& settings,
                TEvents& events, TDelay& wait, TMeterLink& link, TUpdateMachine& machine,
                TDownload& download)
      : run_(run),
        out_(out),
        ports_(ports),
        settings_(settings),
        events_(events),
        wait_(wait),
        link_(link),
        machine_(machine),
        download_(download) {}

  void StartSensorSoftware();
  void StartFileTransfer();
  void NextFile();
  // An aborted run leaves the meter's prompts to the next one.
  void Stop();
  TEvent Process(TEvents& sender, TEvent event);

  // The block command: "A.12010#", the length byte, the data; no CR LF.
  static std::string BlockCommand(std::string_view data);

 private:
  // Opens the entry at the file index and sends its opening command; false
  // (after the abort was posted) when it cannot be opened.
  bool OpenEntry(bool firstFile);
  void Fail(const std::string& entry);

  UpdateRun& run_;
  IRunOutput& out_;
  IMeterPorts& ports_;
  const IRunSettings& settings_;
  TEvents& events_;
  TDelay& wait_;
  TMeterLink& link_;
  TUpdateMachine& machine_;
  TDownload& download_;
  std::size_t fileIndex_ = 0;
  std::ifstream file_;
  std::uint64_t remaining_ = 0;
  bool active_ = false;
};

}  // namespace mu
