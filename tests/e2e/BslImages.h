// Firmware images for the boot-loader tests, made by srec_cat in the test's
// folder, compared with the meter's flash by srec_cmp; the virtual meter's
// profiles and notes as the tests read them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace mu::test {

using Strings = std::vector<std::string>;

std::string Hex(std::uint32_t value);

// srec_cat generator arguments of the parts of an image.
Strings Version(std::uint32_t at);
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

// Empty when CMake did not find them.
bool HaveTools();
void MakeImage(const Strings& parts, bool crlf, const std::filesystem::path& out);
// srec_cmp's verdict and what it says about the difference.
::testing::AssertionResult SameImage(const std::filesystem::path& image,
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
