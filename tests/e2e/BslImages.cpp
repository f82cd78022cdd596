#include "e2e/BslImages.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "e2e/Process.h"

namespace mu::test {

namespace fs = std::filesystem;

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// ---- images ---------------------------------------------------------------------------------

// srec_cat generator arguments of the parts of an image.
Strings Version(std::uint32_t at, const std::string& text) {
  // Four characters and two NULs: an even length, so that nothing is padded.
  return {"-generate", Hex(at),     Hex(at + 4), "-repeat-string", text,
          "-generate", Hex(at + 4), Hex(at + 6), "-constant",      "0"};
}
Strings Code(std::uint32_t from, std::uint32_t to) {
  // Seven bytes repeated: neighbouring 240-byte blocks differ, so a block
  // written at the wrong address shows.
  return {"-generate", Hex(from), Hex(to), "-repeat-data", "0x31", "0x40",
          "0x00",      "0x31",    "0xB0",  "0x12",         "0x08"};
}
// The vector table as the loader's password needs it: all FF but the reset
// vector and the word at 0xFFFC, where the firmware starts.
Strings Vectors(std::uint16_t start) {
  const std::string lo = Hex(start & 0xFF), hi = Hex(start >> 8);
  return {"-generate", "0xFFE0",  "0xFFFC",       "-constant", "0xFF", "-generate",
          "0xFFFC",    "0x10000", "-repeat-data", lo,          hi};
}
Strings LinkerVectors(std::uint16_t start, unsigned seed) {
  Strings all;
  for (std::uint32_t k = 0; k < 16; ++k) {
    const std::uint32_t at = 0xFFE0 + 2 * k;
    std::uint32_t value = start;
    if (at < 0xFFFC)
      value = k % 3 == seed % 3 ? 0xFFFF : start + 0x40 + 8 * k + 2 * seed;
    all.insert(all.end(), {"-generate", Hex(at), Hex(at + 2), "-repeat-data", Hex(value & 0xFF),
                           Hex(value >> 8)});
  }
  return all;
}

Strings Join(std::initializer_list<Strings> parts) {
  Strings all;
  for (const Strings& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Version text in information memory, where the program finds it near the
// start of the file (SWKenn2=@1080\r\n) and the erase loop ends.
const Strings kClassicImage = Join({Version(0x1080), Code(0x4000, 0x4800), Vectors(0x4000)});
// Memory above 64 KB: srec_cat writes 0xFFE0..0x103FF as one section, which
// the reader splits at 0x10000.
const Strings kLargeImage =
    Join({Version(0x1080), Code(0x3100, 0x3400), Vectors(0x3100), Code(0x10000, 0x10400)});
const Strings kF5xxImage =
    Join({Version(0x1880), Code(0x5C00, 0x6000), Vectors(0x5C00), Code(0x10000, 0x10400)});

Strings OldFirmware(const Chip& chip, std::uint32_t versionAt, const std::string& version,
                    const Strings& vectors) {
  // The text and its NUL, padded with NULs to whole words.
  const std::uint32_t textEnd = versionAt + static_cast<std::uint32_t>(version.size());
  const std::uint32_t versionEnd = versionAt +
                                   ((static_cast<std::uint32_t>(version.size()) + 2) & ~1u);
  // Nine bytes repeated where the new images repeat seven: no old block equals a new one.
  const auto code = [](std::uint32_t from, std::uint32_t to) -> Strings {
    if (from >= to) return {};
    return {"-generate", Hex(from), Hex(to), "-repeat-data", "0x3C", "0x40", "0x21",
            "0x43",      "0x92",    "0x12",  "0x06",         "0x02", "0x30"};
  };
  Strings all;
  for (const auto& [from, to] : chip.filled) {
    const Strings below = code(from, std::min(to, std::max(from, versionAt)));
    const Strings above = code(std::max(from, std::min(to, versionEnd)), to);
    all.insert(all.end(), below.begin(), below.end());
    all.insert(all.end(), above.begin(), above.end());
  }
  return Join({all,
               {"-generate", Hex(versionAt), Hex(textEnd), "-repeat-string", version, "-generate",
                Hex(textEnd), Hex(versionEnd), "-constant", "0"},
               vectors.empty() ? ResetVectorOnly(chip.start) : vectors});
}

// Empty when CMake did not find them.
bool HaveTools() {
  return !std::string_view(MU_SREC_CAT).empty() && !std::string_view(MU_SREC_CMP).empty();
}

void MakeImage(const Strings& parts, bool crlf, const fs::path& out) {
  Strings args = {MU_SREC_CAT};
  args.insert(args.end(), parts.begin(), parts.end());
  args.insert(args.end(), {"-o", out.string(), "-ti-txt",
                           crlf ? "-line-termination=crlf" : "-line-termination=nl"});
  Process p(args);
  ASSERT_EQ(p.Wait(std::chrono::seconds(20)), 0) << p.Err();
}

std::string HoldingImage(const Strings& image, const fs::path& file) {
  MakeImage(image, false, file);
  return "flash-image = " + file.string() + "\n";
}

std::string ClassicMeter(const TempDir& dir, const std::string& device, const std::string& pcb,
                         const std::string& version, const std::string& serial) {
  return "device = " + device + ".000\npcb = " + pcb + "\nversion = " + version +
         "\nserial = " + serial +
         "\nbsl = classic\nchip-id = F149\nbsl-version = 1.61\nreset-vector = C000\n"
         "version-at = FF00\n" +
         HoldingImage(OldFirmware(kF149, 0xFF00, version), dir / "old.txt");
}

// srec_cmp's verdict and what it says about the difference.
::testing::AssertionResult SameImage(const fs::path& image, const fs::path& flash) {
  Process p({MU_SREC_CMP, image.string(), "-ti-txt", flash.string(), "-ti-txt"});
  if (p.Wait(std::chrono::seconds(20)) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "flash differs from the image:\n" << p.Out() << p.Err();
}

::testing::AssertionResult FlashHolds(const fs::path& image, const fs::path& flash) {
  Process p({MU_SREC_CMP, image.string(), "-ti-txt", flash.string(), "-ti-txt", "-crop", "-within",
             image.string(), "-ti-txt"});
  if (p.Wait(std::chrono::seconds(20)) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "flash differs from the image where it writes:\n"
                                       << p.Out() << p.Err();
}

// One of the example profiles, with the identity the fixtures expect, the
// version text where the images keep it and a quick announcement after Load PC.
std::string Profile(const std::string& sample, std::uint32_t versionAt) {
  std::stringstream s;
  s << std::ifstream(fs::path(MU_FIXTURES) / "../../sim/profiles" / (sample + ".profile")).rdbuf();
  return s.str() + "\npcb = 11010.100\ndevice = 11010.000\nserial = 12345678\nversion = 1.00\n" +
         "start-prompt-ms = 150\nversion-at = " + Hex(versionAt) + "\n";
}

// The meter's notes: "  2.061 - rx-data: 1080..1085; DATA_ACK" gives
// "rx-data: 1080..1085; DATA_ACK".
Strings Notes(const std::string& log) {
  std::istringstream lines(log);
  Strings out;
  for (std::string line; std::getline(lines, line);)
    if (auto at = line.find(" - "); at != std::string::npos) out.push_back(line.substr(at + 3));
  return out;
}

bool StartsWith(const std::string& text, const std::string& head) {
  return text.rfind(head, 0) == 0;
}

int CountStarting(const Strings& notes, const std::string& head) {
  return static_cast<int>(std::count_if(notes.begin(), notes.end(),
                                        [&](const std::string& n) { return StartsWith(n, head); }));
}

Strings ResetVectorOnly(std::uint16_t start) {
  const std::string lo = Hex(start & 0xFF), hi = Hex(start >> 8);
  return {"-generate", "0xFFE0",  "0xFFFE",       "-constant", "0xFF", "-generate",
          "0xFFFE",    "0x10000", "-repeat-data", lo,          hi};
}

}  // namespace mu::test
