#include "ChipStart.h"

#include <cstdio>

namespace metersim {

namespace {

std::string Hex(std::uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(v));
  return text;
}

}  // namespace

Jump JumpTo(const Memory& memory, std::uint32_t at) {
  at &= Memory::kMask;
  // The CPU fetches words: an odd program counter is a crash, not a start one byte lower.
  if (at % 2 != 0) return {Runs::Nothing, at, "odd address"};
  switch (memory.RegionOf(at)) {
    case Region::Rom:
      return {Runs::Loader, at, {}};
    case Region::Ram:
      if (memory.Programmed(at)) return {Runs::RamCode, at, {}};
      return {Runs::Nothing, at, "RAM with nothing written, no code runs"};
    case Region::Main:
    case Region::Info:
      if (!memory.Programmed(at) || memory.Word(at) == 0xFFFF)
        return {Runs::Nothing, at, "erased cells, no firmware starts"};
      return {Runs::Firmware, at, {}};
    case Region::Vacant:
      break;
  }
  return {Runs::Nothing, at, "no memory there, nothing runs"};
}

Jump AfterReset(const Memory& memory) {
  constexpr std::uint32_t kResetVectorAt = 0xFFFE;
  const std::uint16_t vector = memory.Word(kResetVectorAt);
  if (!memory.Programmed(kResetVectorAt) || vector == 0xFFFF)
    return {Runs::Nothing, vector, "reset vector erased, no firmware starts"};
  Jump jump = JumpTo(memory, vector);
  if (jump.What == Runs::RamCode)
    return {Runs::Nothing, vector, "reset vector points into RAM, no firmware starts"};
  return jump;
}

PowerOnStart StartAtPowerOn(const Memory& memory) {
  const Jump jump = AfterReset(memory);
  const std::string to = Hex(jump.To);
  constexpr std::string_view kWaits = ": the meter waits in its boot loader";
  switch (jump.What) {
    case Runs::Firmware:
      return {true, "power-on: firmware started at " + to};
    case Runs::Loader:
      return {false,
              "power-on: the reset vector " + to + " is the loader's entry" + std::string(kWaits)};
    case Runs::RamCode:
    case Runs::Nothing:
      break;
  }
  return {false, "power-on: " + jump.Why + " (vector " + to + ")" + std::string(kWaits)};
}

bool ResetChip(const Memory& memory, Exchange& out) {
  const Jump jump = AfterReset(memory);
  const std::string to = Hex(jump.To);
  switch (jump.What) {
    case Runs::Firmware:
      out.Note("reset: firmware started at " + to);
      out.FirmwareStarted = true;
      out.HandOver = "command";
      return false;
    case Runs::Loader:
      out.Note("reset: the loader at " + to + " starts again");
      return true;
    case Runs::RamCode:
    case Runs::Nothing:
      break;
  }
  out.Note("reset: " + jump.Why + " (vector " + to + ")");
  out.HandOver = kHalted;
  return false;
}

std::uint32_t WatchdogControlAt(BslFamily family) {
  return family == BslFamily::F5xx ? 0x015C : 0x0120;
}

std::optional<WatchdogReset> WatchdogResetBy(BslFamily family, std::uint32_t at,
                                             std::string_view data) {
  const std::uint32_t reg = WatchdogControlAt(family);
  const auto byteAt = [&](std::uint32_t a) -> std::optional<std::uint8_t> {
    if (a < at || a - at >= data.size()) return std::nullopt;
    return static_cast<std::uint8_t>(data[a - at]);
  };
  const auto lo = byteAt(reg), hi = byteAt(reg + 1);
  if (!lo && !hi) return std::nullopt;
  // A byte write leaves the other half 00: never the password with WDTHOLD.
  const auto value = static_cast<std::uint16_t>(lo.value_or(0) | hi.value_or(0) << 8);
  const bool wrongPassword = (value >> 8) != kWatchdogPassword;
  if (!wrongPassword && (value & kWatchdogHold) != 0) return std::nullopt;  // stopped: no reset
  return WatchdogReset{value, wrongPassword};
}

}  // namespace metersim
