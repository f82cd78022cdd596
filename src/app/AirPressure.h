// The reference air pressure that three meter types receive at the end of a
// download ("A.6162#"), from a table of individual units by serial number.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/UpdateRun.h"
#include "app/UpdateServices.h"
#include "core/Events.h"

namespace mu {

class TDownload;
class TMeterLink;
class TUpdateMachine;

// States of the air-pressure exchange.
inline constexpr std::int32_t kAirNothing = -1;   // nothing to write
inline constexpr std::int32_t kAirDefault = -10;  // write the default
inline constexpr std::int32_t kAirWritten = -2;   // written; the final command follows

// -1, -10 or the row of the unit table.
std::int32_t FindAirPressure(std::string_view deviceNumber, std::string_view serialNumber,
                             std::int32_t deviceVersion);
// The row's value, or the default for -10.
float AirPressureOf(std::int32_t state);

// The process that writes the value on the meter's prompts; FinishDownload
// registers it and sends the opening command.
class TAirPressure {
 public:
  TAirPressure(UpdateRun& run, IMeterPorts& ports, TEvents& events, TMeterLink& link,
               TUpdateMachine& machine, TDownload& download)
      : run_(run),
        ports_(ports),
        events_(events),
        link_(link),
        machine_(machine),
        download_(download) {}
  void Start();
  // An aborted run leaves the meter's prompts to the next one.
  void Stop();
  TEvent Process(TEvents& sender, TEvent event);

 private:
  UpdateRun& run_;
  IMeterPorts& ports_;
  TEvents& events_;
  TMeterLink& link_;
  TUpdateMachine& machine_;
  TDownload& download_;
};

}  // namespace mu
