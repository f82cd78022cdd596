// Firmware images for the boot-loader tests, made by srec_cat in the test's
// folder, compared with the meter's flash by srec_cmp; the virtual meter's
// profiles and notes as the tests read them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "e2e/E2e.h"

namespace mu::test {

using Strings = std::vector<std::string>;

std::string Hex(std::uint32_t value);

// srec_cat generator arguments of the parts of an image.
Strings Version(std::uint32_t at, const std::string& text = "1.10");
Strings Code(std::uint32_t from, std::uint32_t to);
// The vector table as the loader's password needs it: all FF but the reset
// vector and the word at 0xFFFC, where the firmware starts.
Strings Vectors(std::uint16_t start);
// Only the reset vector set, the other vectors erased: as a linker lays it out.
Strings ResetVectorOnly(std::uint16_t start);
Strings Join(std::initializer_list<Strings> parts);

// Information block + code + vectors; memory above 64 KB; the F5xx layout.
extern const Strings kClassicImage;
extern const Strings kLargeImage;
extern const Strings kF5xxImage;

// What a meter holds before its update: an older firmware of the same chip,
// larger than every new image here (more segments, other code bytes), with
// calibration data in information memory, its version text where the device
// block's SWKenn points, and only the reset vector set. An update that skips
// an erase or verifies wrongly leaves a flash that differs from its image.
struct Chip {
  struct Range {
    std::uint32_t from = 0, to = 0;  // [from, to); empty when equal
  };
  std::array<Range, 3> filled;
  std::uint16_t start;  // the reset vector
};
inline constexpr Chip kF149 = {{{{0x1000, 0x1100}, {0x1100, 0xE000}}}, 0xC000};
inline constexpr Chip kF2618 = {{{{0x1000, 0x1100}, {0x3100, 0xE000}, {0x10000, 0x14000}}}, 0x3100};
inline constexpr Chip kF5438 = {{{{0x1800, 0x1A00}, {0x5C00, 0xF000}, {0x10000, 0x14000}}}, 0x5C00};
// `vectors`: the old firmware's vector table (generator arguments); only the
// reset vector when empty.
Strings OldFirmware(const Chip& chip, std::uint32_t versionAt, const std::string& version = "1.00",
                    const Strings& vectors = {});
// A vector table as a linker lays it out: the reset vector and the word at
// 0xFFFC at `start`, the other vectors at handlers behind it, every third one
// unused (erased); `seed` makes tables of different builds differ.
Strings LinkerVectors(std::uint16_t start, unsigned seed);

// Empty when CMake did not find them.
bool HaveTools();
void MakeImage(const Strings& parts, bool crlf, const std::filesystem::path& out);
// Makes `image` as `file` and gives the profile line of a meter that holds it.
std::string HoldingImage(const Strings& image, const std::filesystem::path& file);
// A meter with the classic ROM boot loader (F149, loader 1.61) whose update
// with the classic fixture (version at FF00) runs to its end; it holds an
// older firmware with `version` at FF00, made in `dir`.
std::string ClassicMeter(const TempDir& dir, const std::string& device, const std::string& pcb,
                         const std::string& version, const std::string& serial);
// srec_cmp's verdict and what it says about the difference.
::testing::AssertionResult SameImage(const std::filesystem::path& image,
                                     const std::filesystem::path& flash);
// The same where the image writes: the rest of the flash may hold older data.
::testing::AssertionResult FlashHolds(const std::filesystem::path& image,
                                      const std::filesystem::path& flash);

// One of the example profiles, with the identity the fixtures expect, the
// version text where the images keep it and a quick announcement after Load PC.
std::string Profile(const std::string& sample, std::uint32_t versionAt);
// The meter's notes: "  2.061 - rx-data: 1080..1085; DATA_ACK" gives
// "rx-data: 1080..1085; DATA_ACK".
Strings Notes(const std::string& log);
bool StartsWith(const std::string& text, const std::string& head);
int CountStarting(const Strings& notes, const std::string& head);

}  // namespace mu::test
