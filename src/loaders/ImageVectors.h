// What the top of an MSP430 image decides, for both boot-loader drivers:
// where the firmware starts, and the 32 bytes at 0xFFE0-0xFFFF (the interrupt
// vectors) that the loader compares a password with.
//
// Pure. `ImageByte(address)` is the image's byte at a 16-bit address, or -1
// where the image writes none.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace mu {

using ImageByte = std::function<int(std::uint32_t address)>;

// The word at 0xFFFC when it is an even address that the image programs;
// otherwise the reset vector at 0xFFFE, where a linker puts the start
// (0xFFFF when the image has none; the reader refuses such images).
std::uint16_t FirmwareStart(const ImageByte& byteAt);

// The image's bytes at 0xFFE0-0xFFFF over `fill` (erased cells).
std::array<std::uint8_t, 32> ImageVectorBytes(const ImageByte& byteAt, std::uint8_t fill);

// What a block of `data` written at `address` puts into the vector bytes.
void OverlayVectorBytes(std::array<std::uint8_t, 32>& table, std::uint32_t address,
                        std::span<const std::uint8_t> data);

}  // namespace mu
