// Line parameters of a serial port and the 36-byte parameter record. Each
// enumeration is stored as a 32-bit integer holding the member's position;
// the record's bytes are also the saved-settings file ComData.cfg.
#pragma once

#include <array>
#include <cstdint>

namespace mu {

enum DatBitTag : std::int32_t { D_7, D_8 };
enum StopBitTag : std::int32_t { S_1, S1_5, S_2 };
enum ParitaetTag : std::int32_t { NoParity, Odd, Even, Mark, Space };
enum BaudTag : std::int32_t {
  B__1200,
  B__2400,
  B__4800,
  B__9600,
  B_19200,
  B_38400,
  B_57600,
  B_115200
};
// (The last member is spelled B_115200: POSIX termios defines B115200 as a macro.)
enum HandshakeTag : std::int32_t { NoHandshake, RTS_CTS, XonXoff, ZEK_XonXoff };
// Port index: 0 = COM1 ... 255 = COM256.
using ComTag = std::int32_t;
inline constexpr ComTag Com__1 = 0;
inline constexpr int kMaxPorts = 256;

inline constexpr std::array<int, 8> kBaudRates = {1200,  2400,  4800,  9600,
                                                  19200, 38400, 57600, 115200};

// Members per enumeration, for range checks of values read from outside.
inline constexpr std::int32_t kDatBitCount = 2, kStopBitCount = 3, kParitaetCount = 5,
                              kBaudCount = 8, kHandshakeCount = 4;

struct V24ParameterTag {
  DatBitTag DatenBits = D_8;
  ParitaetTag Paritaet = NoParity;
  StopBitTag StopBits = S_1;
  BaudTag Baudrate = B__4800;
  HandshakeTag Handshake = NoHandshake;
  std::int32_t RXTimeOut = 0;     // ms, constant part of the read time-out
  std::int32_t TXTimeOut = 1000;  // ms, constant part of the write time-out
  ComTag Schnittstelle = Com__1;
  bool KeinNullZeichen = false;  // received 0x00 bytes are discarded by the line
  bool KeinString = false;       // Read appends no terminating 0x00

  bool operator==(const V24ParameterTag&) const = default;
};

inline constexpr std::size_t kV24RecordSize = 36;
using V24RecordBytes = std::array<std::uint8_t, kV24RecordSize>;

}  // namespace mu
