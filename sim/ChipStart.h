// Where the chip's CPU goes when a boot loader sends it somewhere: a Load PC,
// or a reset (the watchdog) that starts it at its reset vector; and what it
// runs when the meter is switched on.
//
// A real MSP430 runs whatever the address holds. Flash that holds no code
// (erased cells read FFFF), an odd address, vacant memory or RAM nothing was
// written to crash it: no firmware starts, the loader is gone, and the
// meter says nothing any more. Host tools reset the chip at the end of a
// session by writing the watchdog's control register with a mode that
// starts it (or with a wrong password, which resets at once).
//
// Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Memory.h"
#include "Profile.h"
#include "Protocol.h"

namespace metersim {

enum class Runs {
  Firmware,  // programmed flash: the firmware starts
  Loader,    // the loader's own memory: it starts again
  RamCode,   // written RAM: the code there runs (and returns, on a Load PC)
  Nothing,   // a crash: the meter falls silent
};

struct Jump {
  Runs What = Runs::Nothing;
  std::uint32_t To = 0;
  std::string Why;  // for Nothing: "odd address", "erased cells, no firmware starts", ...
};

// What runs after a Load PC to `at`.
Jump JumpTo(const Memory& memory, std::uint32_t at);
// What runs after a reset: the reset vector (the word at FFFE) when it is
// programmed, then the same rules as a Load PC. RAM code does not count:
// nothing the loader wrote there is meant as a reset entry.
Jump AfterReset(const Memory& memory);

// What the chip runs when the meter is switched on. Its start code takes the
// reset vector by the rules of AfterReset; where no firmware would run there
// (an update cut off between erasing and writing the vector segment, which
// the program writes last), the chip stays in its boot loader instead of
// crashing.
struct PowerOnStart {
  bool Firmware = false;  // else: it waits in its boot loader
  std::string Note;       // "power-on: ..." for the log
};
PowerOnStart StartAtPowerOn(const Memory& memory);

// A reset, carried out in `out` with notes: the firmware starts (the line
// goes to the command protocol, --flash-out is written) or nothing runs (the
// line goes to nothing). True when the loader itself starts again instead;
// the caller restarts it.
bool ResetChip(const Memory& memory, Exchange& out);

// The watchdog's control register WDTCTL (16 bits): 0120 on the classic
// chips, 015C on F5xx/F6xx. Its high byte must be the password 5A; the bit
// WDTHOLD (0080) keeps the watchdog stopped.
std::uint32_t WatchdogControlAt(BslFamily family);
constexpr std::uint16_t kWatchdogHold = 0x0080;
constexpr std::uint8_t kWatchdogPassword = 0x5A;

struct WatchdogReset {
  std::uint16_t Value = 0;     // the word written (a byte left out counts as 00)
  bool WrongPassword = false;  // resets at once; else the started watchdog bites a little later
};

// The reset a data block written at `at` causes, if it reaches WDTCTL.
std::optional<WatchdogReset> WatchdogResetBy(BslFamily family, std::uint32_t at,
                                             std::string_view data);

}  // namespace metersim
