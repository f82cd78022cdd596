// Bytes on the wire of the two MSP430 boot loaders: building frames and
// packets, the commands the drivers send, and checking what comes back.
// Pure functions, no I/O; the drivers arm their continuations around them.
//
// Classic ROM BSL (1xx/2xx/4xx): 0x80, CMD, L1, L2, AL, AH, LL, LH, data,
// CKL, CKH with L1 = L2 = bytes from AL on, checksum = inverted XOR of the
// little-endian words from the header through the last data byte. Answers:
// DATA_ACK 0x90, DATA_NAK 0xA0 (0x70 counts as a NAK), or a data frame.
//
// F5xx/F6xx UART BSL: 0x80, NL, NH, core bytes, CRC-16-CCITT (init 0xFFFF,
// no reflection) over the core bytes, low byte first. Answers: one byte
// (0x00 acknowledged, else an error code), then for commands with a response
// a packet whose core starts with ':' (data) or ';' (message byte).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mu::bsl {

using Bytes = std::vector<std::uint8_t>;

// ---- classic ROM BSL ---------------------------------------------------------

inline constexpr std::uint8_t kSync = 0x80;
inline constexpr std::uint8_t kDataAck = 0x90;
inline constexpr std::uint8_t kDataNak = 0xA0;
inline constexpr std::uint8_t kDataNakAlt = 0x70;  // some loaders answer this instead of 0xA0
inline constexpr std::uint8_t kFiller = 0x58;      // 'X': the loader ignores these bytes

// Command codes of the classic loader (one row per command we send).
inline constexpr std::uint8_t kCmdRxDataBlock = 0x12;
inline constexpr std::uint8_t kCmdRxPassword = 0x10;
inline constexpr std::uint8_t kCmdTxDataBlock = 0x14;
inline constexpr std::uint8_t kCmdEraseSegment = 0x16;
inline constexpr std::uint8_t kCmdLoadPc = 0x1A;
inline constexpr std::uint8_t kCmdTxBslVersion = 0x1E;
inline constexpr std::uint8_t kCmdChangeBaud = 0x20;
inline constexpr std::uint8_t kCmdSetMemOffset = 0x21;

// Largest frame either side sends: L1 = 254 plus header and checksum.
inline constexpr std::size_t kClassicFrameMax = 260;

// Inverted XOR of the little-endian words of `bytes` (an odd last byte
// counts as a word with high byte 0).
std::uint16_t ClassicChecksum(std::span<const std::uint8_t> bytes);

// A command frame; `data` must have an even length of at most 250 bytes.
Bytes ClassicFrame(std::uint8_t cmd, std::uint8_t al, std::uint8_t ah, std::uint8_t ll,
                   std::uint8_t lh, std::span<const std::uint8_t> data = {});

Bytes ClassicTxBslVersion();
Bytes ClassicTxDataBlock(std::uint16_t address, std::uint16_t length);
// `password`: the 32-byte interrupt-vector table; `fill` goes to AL..LH.
Bytes ClassicRxPassword(std::uint8_t fill, std::span<const std::uint8_t, 32> password);
// 38400 baud; the two chips named need their own clock settings.
Bytes ClassicChangeBaud(std::int32_t chipId);
Bytes ClassicSetMemOffset(std::uint8_t offset);
Bytes ClassicEraseSegment(std::uint16_t address);
Bytes ClassicRxDataBlock(std::uint16_t address, std::span<const std::uint8_t> data);
Bytes ClassicLoadPc(std::uint16_t address);

// The password: 30 bytes of erased flash, then the reset vector low byte first.
std::array<std::uint8_t, 32> ClassicPassword(std::uint8_t fill, std::uint16_t resetVector);

enum class FrameState { Incomplete, Complete, Invalid };

// Looks at bytes that start with 0x80: Complete when a whole frame of
// FrameSize() bytes is there, Invalid when the header cannot start a frame
// (L1 != L2, or longer than kClassicFrameMax).
FrameState ClassicFrameState(std::span<const std::uint8_t> bytes);
std::size_t ClassicFrameSize(std::span<const std::uint8_t> header);  // needs 4 bytes
bool ClassicFrameChecksumOk(std::span<const std::uint8_t> frame);
// The data bytes of an answer frame (from the fifth byte, L1 of them).
std::span<const std::uint8_t> ClassicFrameData(std::span<const std::uint8_t> frame);

// ---- F5xx UART BSL ---------------------------------------------------------------

inline constexpr std::uint8_t kHeader54 = 0x80;
inline constexpr std::uint8_t kAck54 = 0x00;
inline constexpr std::uint8_t kDataResponse54 = 0x3A;     // ':'
inline constexpr std::uint8_t kMessageResponse54 = 0x3B;  // ';'

inline constexpr std::uint8_t kCmd54RxDataBlock = 0x10;
inline constexpr std::uint8_t kCmd54RxPassword = 0x11;
inline constexpr std::uint8_t kCmd54EraseSegment = 0x12;
inline constexpr std::uint8_t kCmd54LoadPc = 0x17;
inline constexpr std::uint8_t kCmd54TxDataBlock = 0x18;
inline constexpr std::uint8_t kCmd54TxBslVersion = 0x19;
inline constexpr std::uint8_t kCmd54ChangeBaud = 0x52;
inline constexpr std::uint8_t kBaud54_38400 = 0x04;

inline constexpr std::size_t kPacket54Max = 264;

std::uint16_t Crc16Ccitt(std::span<const std::uint8_t> bytes);
// A packet around `core` (command byte and its parameters).
Bytes Packet54(std::span<const std::uint8_t> core);

// `vectors`: 16 entries, lowest vector (0xFFE0) first; low 16 bits are sent.
Bytes Packet54RxPassword(std::span<const std::int32_t, 16> vectors);
Bytes Packet54TxBslVersion();
Bytes Packet54TxDataBlock(std::uint32_t address, std::uint16_t length);
Bytes Packet54ChangeBaud(std::uint8_t rateCode);
Bytes Packet54EraseSegment(std::uint32_t address);
Bytes Packet54RxDataBlock(std::uint32_t address, std::span<const std::uint8_t> data);
Bytes Packet54LoadPc(std::uint32_t address);

// An answer byte that is an error code of the loader (0x51..0x56 and kin).
constexpr bool IsError54(std::uint8_t b) { return (b & 0x50) != 0; }

// Bytes starting with 0x80: Complete when NL + 5 bytes are there; Invalid when
// the length cannot be a response (zero or beyond kPacket54Max).
FrameState Packet54State(std::span<const std::uint8_t> bytes);
std::size_t Packet54Size(std::span<const std::uint8_t> header);  // needs 3 bytes
bool Packet54CrcOk(std::span<const std::uint8_t> packet);
// The core bytes of a complete packet (response kind first).
std::span<const std::uint8_t> Packet54Core(std::span<const std::uint8_t> packet);

}  // namespace mu::bsl
