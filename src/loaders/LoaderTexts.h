// Texts that every programming path shows for the same situation.
#pragma once

#include <string>

namespace mu {

// The serial line of the meter's port is gone (adapter pulled, device vanished).
inline std::string LineLostText(int comNumber, int language) {
  const std::string com = "COM " + std::to_string(comNumber);
  return language == 1 ? "The connection to " + com + " was lost."
                       : "Die Verbindung zu " + com + " ist unterbrochen.";
}

}  // namespace mu
