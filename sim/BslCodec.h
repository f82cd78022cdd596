// The byte-level codecs of the two MSP430 boot loaders, as TI documents
// them (SLAU319, "MSP430 Flash Devices Bootloader (BSL)"):
//
// ROM BSL of the 1xx/2xx/4xx families (chapter 2): a frame is
//   80 CMD L1 L2 AL AH LL LH [data] CKL CKH
// with L1 = L2 = the number of bytes from AL to the last data byte, and a
// checksum that is the XOR of the frame's 16-bit little-endian words
// (header to last data byte), inverted. Answers: DATA_ACK 90, DATA_NAK A0,
// or a data frame 80 xx n n D1..Dn CKL CKH.
//
// UART BSL of the F5xx/F6xx families (chapter 3): a packet is
//   80 NL NH <core bytes> CKL CKH
// with N the number of core bytes and a CRC-16-CCITT (polynomial 1021,
// start FFFF) over the core bytes. The loader answers each packet with one
// byte (00 ACK or a peripheral-interface error) and, for commands with a
// response, a core response packet: 3A + data, or 3B + message byte.
//
// Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace metersim {

namespace classic {

constexpr char kSync = '\x80';
constexpr char kHeader = '\x80';
constexpr char kAck = '\x90';
constexpr char kNak = '\xA0';

// Inverted XOR of the 16-bit words of `bytes` (even length).
std::uint16_t Checksum(std::string_view bytes);
// A complete frame: header, command, L1 = L2 = 4 + data, the four
// parameter bytes, data, checksum.
std::string Frame(std::uint8_t command, std::uint8_t al, std::uint8_t ah, std::uint8_t ll,
                  std::uint8_t lh, std::string_view data = {});
// A data answer: 80 00 n n data checksum.
std::string DataFrame(std::string_view data);

}  // namespace classic

namespace f5xx {

constexpr char kHeader = '\x80';
constexpr char kAck = '\x00';
constexpr char kData = '\x3A';
constexpr char kMessage = '\x3B';

// Peripheral-interface answers (one byte instead of the ACK).
enum PiError : std::uint8_t {
  kHeaderIncorrect = 0x51,
  kChecksumIncorrect = 0x52,
  kPacketSizeZero = 0x53,
  kPacketSizeTooBig = 0x54,
  kUnknownError = 0x55,
  kUnknownBaudRate = 0x56,
};

// Core messages (3B + byte).
enum CoreMessage : std::uint8_t {
  kOk = 0x00,
  kWriteCheckFailed = 0x01,
  kFlashFailBit = 0x02,
  kVoltageChange = 0x03,
  kLocked = 0x04,
  kPasswordError = 0x05,
  kByteWriteForbidden = 0x06,
  kUnknownCommand = 0x07,
  kLengthExceedsBuffer = 0x08,
};

// CRC-16-CCITT, polynomial 1021, start value FFFF, no reflection.
std::uint16_t Crc(std::string_view bytes, std::uint16_t crc = 0xFFFF);
// 80 NL NH core CRC.
std::string Packet(std::string_view core);

}  // namespace f5xx

}  // namespace metersim
