// The meter's command protocol as data: the commands the program sends and
// the tables indexed by start mode and identification step (what differs by
// loader kind stands in app/LoaderKinds.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "app/AppMessages.h"
#include "core/Events.h"

namespace mu::meter {

inline constexpr std::string_view kWakeLine = "\r\n\r\n";    // wakes the meter's line input
inline constexpr std::string_view kOpen = "A.1000\r\n";      // first command after the first prompt
inline constexpr std::string_view kClose = "A.1111\r\n";     // end of the exchange
inline constexpr std::string_view kCloseBsl = "A.1121\r\n";  // end after a boot-loader download
inline constexpr std::string_view kBoot = "A.1200\r\n";      // into the boot loader
inline constexpr std::string_view kBootSensor = "A.1230\r\n";    // sensor modes, sensor present
inline constexpr std::string_view kBootNoSensor = "A.1231\r\n";  // sensor modes, no sensor
inline constexpr std::string_view kBasicLoader = "A.1220\r\n";   // after reply 208
inline constexpr std::string_view kOldDevice =
    "A.1500\r\n";  // after reply 920 for old 20363 meters
inline constexpr std::string_view kSecondSoftware = "A.2005\r\n";
inline constexpr std::string_view kStartUp = "A.2100\r\n";
inline constexpr std::string_view kClockPrefix = "A.1600#";
inline constexpr std::string_view kAirPressurePrefix = "A.6162#";
inline constexpr std::string_view kFileOpenPrefix = "A.12000#";
inline constexpr std::string_view kFileBlockPrefix = "A.12010#";
inline constexpr std::string_view kFileEnd = "A.12030\r\n";
inline constexpr std::string_view kFilesDone = "U.606\r\n";

// Start command of the search, by start mode 0..3.
inline constexpr std::array<std::string_view, 4> kStartCommands = {"A.1111\r\n", "A.1000\r\n",
                                                                   "A.1111\r\n", "A.1111\r\n"};
// Identification, in order: PCB number, device number, software version, serial number.
inline constexpr std::array<std::string_view, 4> kIdentCommands = {"A.2003\r\n", "A.2000\r\n",
                                                                   "A.2001\r\n", "A.4001\r\n"};
// Display names of BaudTag 0..5.
inline constexpr std::array<std::string_view, 6> kBaudNames = {"1200", "2400",  "4800",
                                                               "9600", "19200", "38400"};

// ---- replies ----
// Codes below the system's own messages are the meter's reply numbers.
constexpr bool IsReplyNumber(std::int32_t code) { return code < MSG_COM_RECEIVED; }

// The identification replies come in families: the older meters, the newer
// ones and the sensor heads number the same field differently.
enum class ReplyFamily { None, Pcb, Device, Version, Serial };

struct ReplyFamilyRow {
  ReplyFamily Family;
  std::array<std::int32_t, 3> Codes;  // 0: unused slot
};
inline constexpr std::array<ReplyFamilyRow, 4> kReplyFamilies = {{
    {ReplyFamily::Pcb, {23, 203, 2013}},      // PCB number, answers "A.2003"
    {ReplyFamily::Device, {20, 200, 2010}},   // device number, answers "A.2000"
    {ReplyFamily::Version, {21, 201, 2011}},  // software version, answers "A.2001"
    {ReplyFamily::Serial, {25, 205, 0}},      // serial number, answers "A.4001"
}};

constexpr ReplyFamily FamilyOf(std::int32_t code) {
  if (code <= 0) return ReplyFamily::None;
  for (const ReplyFamilyRow& row : kReplyFamilies)
    for (std::int32_t c : row.Codes)
      if (c == code) return row.Family;
  return ReplyFamily::None;
}
constexpr bool IsPcbReply(std::int32_t code) { return FamilyOf(code) == ReplyFamily::Pcb; }
constexpr bool IsDeviceReply(std::int32_t code) { return FamilyOf(code) == ReplyFamily::Device; }
constexpr bool IsVersionReply(std::int32_t code) { return FamilyOf(code) == ReplyFamily::Version; }
constexpr bool IsSerialReply(std::int32_t code) { return FamilyOf(code) == ReplyFamily::Serial; }

// The version reply of a sensor head: with the loader kinds whose row says so
// (the file transfer) it carries the sensor's software, not the meter's.
inline constexpr std::int32_t kReplySensorVersion = 2011;
// The serial-number reply the program posts itself for a meter too old to
// report one.
inline constexpr std::int32_t kReplyNoSerial = 205;
// Replies that move the update on after the boot command or a stored value.
inline constexpr std::int32_t kReplyStoring = 30;         // new data taken: store, set the clock
inline constexpr std::int32_t kReplyDone = 31;            // the update has ended on the meter
inline constexpr std::int32_t kReplyBasicVariant = 208;   // text: the Basic-Loader variant first
inline constexpr std::int32_t kReplyRs232Link = 262;      // the meter talks through its RS232 port
inline constexpr std::int32_t kReplyReadyForCheck = 920;  // the version check may begin

// The search's boot-loader probe (TMeterLink::ProbeState): an answer from a
// loader counts only while a probe is outstanding.
enum ProbeState : int {
  kNoProbe = 0,
  kProbeSent = 3,      // every baud rate tried: the wake-up sequence went out
  kProbeRepeated = 4,  // one time-out later it went out once more
};
constexpr bool ProbeOutstanding(int state) {
  return state == kProbeSent || state == kProbeRepeated;
}

}  // namespace mu::meter
