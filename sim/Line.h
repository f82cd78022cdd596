// The serial line as the meter's UART sees it: the settings the program put
// on the line, the setting the meter's UART runs at, and the wire time of a
// byte.
//
// A pseudo-terminal keeps only the baud rate, the stop bits and the
// handshake flag (Linux forces 8 data bits without parity); a UART setting
// compares the first two, a protocol that needs the handshake looks at it.
#pragma once

#include <chrono>
#include <string>

namespace metersim {

// What the program set on its end of the line (read back from termios).
struct LineSettings {
  unsigned Baud = 0;
  unsigned StopBits = 1;
  bool RtsCts = false;  // hardware handshake (CRTSCTS): a pseudo-terminal keeps the flag
  bool operator==(const LineSettings&) const = default;
};

// The setting of the meter's UART. StopBits 0 accepts either: a receiver
// samples only the first stop bit, so real meters often read both frames.
struct UartSetting {
  unsigned Baud = 4800;
  unsigned StopBits = 0;
  bool Reads(const LineSettings& line) const {
    return line.Baud == Baud && (StopBits == 0 || StopBits == line.StopBits);
  }
};

// Start bit + 8 data bits + stop bits; a pseudo-terminal carries no parity.
inline unsigned BitsPerByte(const LineSettings& line) {
  return 1 + 8 + (line.StopBits == 2 ? 2 : 1);
}

// The time one byte takes on the wire; zero for an unknown rate.
inline std::chrono::nanoseconds ByteTime(const LineSettings& line) {
  if (line.Baud == 0) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(1'000'000'000ULL * BitsPerByte(line) / line.Baud);
}

// "4800 baud, 2 stop bits", for the log.
inline std::string Describe(const LineSettings& line) {
  return std::to_string(line.Baud) + " baud, " + std::to_string(line.StopBits) +
         (line.StopBits == 1 ? " stop bit" : " stop bits");
}

}  // namespace metersim
