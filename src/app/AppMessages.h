// The update's own message codes: the steps the update machine posts to
// itself, the menu's commands, the loader probe's answers and the abort.
// Only the app layer posts or reads them; the codes that the ports and the
// loader drivers share with it stay with the event core (core/Events.h).
#pragma once

#include <cstdint>

namespace mu {

// The numbers continue those of core/Events.h: one range, no code twice.
enum : std::int32_t {
  MSG_ABORT = 10021,
  MSG_STORE_DATA = 10022,
  MSG_CHECK_VERSION = 10023,
  MSG_PROGRAM_BSL = 10024,
  MSG_PROGRAM_BASIC = 10025,
  MSG_PREPARE_DEVICE = 10030,
  MSG_MENU_PROGRAM = 10040,
  MSG_BOOT_ANSWER = 10042,
  MSG_PROGRAM_BSL_AUTO = 10043,
  MSG_LAB_ANSWER = 10044,
  MSG_MENU_LAB = 10045,
  MSG_PROGRAM_BSL_PLAIN = 10046,
  MSG_LOADER_FAILED = 10047,
  MSG_PROGRAM_WINCE = 10050,
  MSG_CHECK_VERSION2 = 10051,
  // The next OK after a boot-loader run that left the meter in its loader.
  MSG_RESUME_BSL = 10061,
};

}  // namespace mu
