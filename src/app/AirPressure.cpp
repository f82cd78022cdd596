#include "app/AirPressure.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/CNumbers.h"
#include "app/Download.h"
#include "app/MeterCommands.h"
#include "app/MeterLink.h"
#include "app/MeterReplies.h"
#include "app/UpdateMachine.h"
#include "serial/ComPort.h"

namespace mu {

namespace {

struct DeviceRow {
  std::int32_t device;
  std::int32_t lowestVersion;  // version x 100
};
// Meter types that take the value, searched in this order.
constexpr std::array<DeviceRow, 3> kDevices = {{{28101, 102}, {28154, 102}, {28160, 101}}};

struct UnitRow {
  std::int32_t serial;
  float hPa;
};
// Individual units, searched in this order.
constexpr std::array<UnitRow, 76> kUnits = {{
    {14111108, 961.7f}, {14120331, 952.3f}, {14120332, 952.3f}, {14120333, 948.5f},
    {14120334, 949.6f}, {14120335, 949.2f}, {14120336, 949.6f}, {14120338, 948.9f},
    {14120339, 948.1f}, {14120340, 948.1f}, {14120341, 957.9f}, {14120522, 958.0f},
    {14120524, 958.6f}, {14120525, 958.5f}, {14120527, 959.5f}, {14120528, 959.3f},
    {14120530, 959.2f}, {14120337, 959.4f}, {14120342, 959.3f}, {14120529, 956.7f},
    {14120521, 956.0f}, {14120531, 957.0f}, {14120526, 954.7f}, {14120523, 953.7f},
    {14120532, 952.4f}, {14180233, 943.6f}, {14180238, 943.4f}, {14180243, 943.4f},
    {14180242, 943.4f}, {14180241, 942.8f}, {14180240, 943.5f}, {14180237, 943.7f},
    {14180239, 943.8f}, {14180236, 942.9f}, {14180235, 947.5f}, {14180234, 947.2f},
    {14180456, 947.0f}, {14180457, 947.1f}, {14180455, 947.4f}, {14180452, 946.8f},
    {14180453, 947.4f}, {14180450, 946.9f}, {14180451, 946.6f}, {14180448, 947.1f},
    {14180446, 947.1f}, {14180447, 947.5f}, {14180449, 946.7f}, {14180454, 945.5f},
    {14210045, 945.2f}, {14210053, 945.1f}, {14210052, 944.7f}, {14210046, 947.9f},
    {14210042, 948.1f}, {14210049, 948.4f}, {14210048, 948.7f}, {14210652, 948.3f},
    {14210047, 948.3f}, {14210651, 948.6f}, {14210650, 948.3f}, {14210649, 948.4f},
    {14210648, 948.2f}, {14210647, 948.5f}, {14210646, 949.1f}, {14210643, 948.7f},
    {14210644, 947.7f}, {14210642, 948.4f}, {14210641, 947.3f}, {14210051, 946.6f},
    {14210043, 947.3f}, {14210645, 949.7f}, {14210050, 949.3f}, {14210044, 948.8f},
    {14190952, 951.4f}, {14220411, 945.0f}, {14191067, 944.7f}, {14201275, 945.1f},
}};
constexpr float kDefaultHPa = 947.0f;

}  // namespace

namespace {

// One decimal in the "C" conventions: the meter reads "961.7", never "961,7".
std::string AirPressureCommand(std::int32_t state) {
  return std::string(meter::kAirPressurePrefix) +
         FixedC(static_cast<double>(AirPressureOf(state)), 1) + "\r\n";
}

}  // namespace

std::int32_t FindAirPressure(std::string_view deviceNumber, std::string_view serialNumber,
                             std::int32_t deviceVersion) {
  const std::int32_t device = AtolLike(deviceNumber);
  auto row = std::find_if(kDevices.begin(), kDevices.end(),
                          [&](const DeviceRow& r) { return r.device == device; });
  if (row == kDevices.end() || deviceVersion < row->lowestVersion) return kAirNothing;
  const std::int32_t serial = AtolLike(serialNumber);
  for (std::size_t i = 0; i < kUnits.size(); ++i)
    if (kUnits[i].serial == serial) return static_cast<std::int32_t>(i);
  return kAirDefault;
}

float AirPressureOf(std::int32_t state) {
  if (state >= 0 && static_cast<std::size_t>(state) < kUnits.size())
    return kUnits[static_cast<std::size_t>(state)].hPa;
  return kDefaultHPa;
}

void TAirPressure::Start() {
  events_.RegisterProcess<&TAirPressure::Process>(this);
  link_.SendCommand(meter::kOpen);
  machine_.AwaitAnswer(meter::kOpen);
}

void TAirPressure::Stop() { events_.RemoveProcess<&TAirPressure::Process>(this); }

TEvent TAirPressure::Process(TEvents& events, TEvent event) {
  if (event.Class != EV_MESSAGE || event.Code != MSG_METER_ACK) return event;
  std::int32_t& state = run_.CalibrationTask;
  const std::string_view final = run_.Kind().FinalCommand;
  if (state >= 0 || state == kAirDefault) {
    const std::string command = AirPressureCommand(state);
    if (TComPort* port = ports_.Port(run_.MeterPort)) port->Write(command, false);
    machine_.AwaitAnswer(command);
    state = kAirWritten;
  } else if (state == kAirWritten) {
    link_.SendCommand(final);
    machine_.AwaitAnswer(final);
    state = kAirNothing;
  } else {
    link_.SendCommand(final);
    events.RemoveProcess<&TAirPressure::Process>(this);
    download_.FinishDownload(0);
  }
  return TEvents::ConsumeEvent(event);
}

}  // namespace mu
