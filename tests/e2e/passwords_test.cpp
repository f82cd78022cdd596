// The boot loader's password is the vector table the meter really holds,
// end to end: meters that hold a firmware whose linker set many vectors are
// updated twice in a row; a firmware that names only its reset vector is
// updated through the folder's image of its version (a loader that refuses
// at no cost) or through the erase a refusal costs (a loader that erases).
#include <gtest/gtest.h>

#include "e2e/BslImages.h"
#include "e2e/Meter.h"

namespace mu::test {
namespace {

namespace fs = std::filesystem;

const std::string kSuccess = "Download erfolgreich ausgef\xC3\xBChrt !";
const std::string kErasedText = "Kalibrierung des Messger\xC3\xA4ts pr\xC3\xBC" "fen";

struct Chip430 {
  const char* name;
  const char* folder;
  std::string profile;
  const Chip* chip;
  std::uint32_t versionAt;
  std::uint16_t start;
  Strings highCode;  // code above 64 KB
  std::pair<std::uint32_t, std::uint32_t> calibration;  // information memory no image writes
};

Strings Image(const Chip430& c, const std::string& version, unsigned seed) {
  return Join({Version(c.versionAt, version), Code(c.start, c.start + 0x400u),
               LinkerVectors(c.start, seed), c.highCode});
}

// The old firmware's information memory that no update touches.
fs::path Calibration(const Chip430& c, const fs::path& old, const fs::path& out) {
  MakeImage({old.string(), "-ti-txt", "-crop", Hex(c.calibration.first), Hex(c.calibration.second)},
            false, out);
  return out;
}

const Chip430 kChips[] = {
    {"classic161", "bsl", Profile("bsl-classic", 0x1080), &kF149, 0x1080, 0x4000, {},
     {0x1000, 0x1080}},
    {"classic202", "bsl", Profile("bsl-classic", 0x1080) + "bsl-version = 2.02\n", &kF149, 0x1080,
     0x4000, {}, {0x1000, 0x1080}},
    {"f5xx", "bsl-f5xx", Profile("bsl-f5xx", 0x1880), &kF5438, 0x1880, 0x5C00,
     Code(0x10000, 0x10400), {0x1800, 0x1880}},
};

void PrintTo(const Chip430& c, std::ostream* os) { *os << c.name; }

class TwiceInARow : public ::testing::TestWithParam<Chip430> {};

// The meter holds a firmware with a linker's table; 1.10 and then 1.20 go
// in, each with a table of its own: both verified, nothing refused, the
// calibration data where it was.
TEST_P(TwiceInARow, bothUpdatesVerified_withoutARefusedPassword) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  const Chip430& c = GetParam();
  TempDir dir;
  const fs::path prog = dir / "prog", flash = dir / "flash.txt";
  CopyFolder(Fixture(c.folder), prog);
  const std::string holding = HoldingImage(
      OldFirmware(*c.chip, c.versionAt, "1.00", LinkerVectors(c.chip->start, 0)), dir / "old.txt");
  const fs::path calibration = Calibration(c, dir / "old.txt", dir / "calibration.txt");
  Meter meter(dir, "com1", c.profile + holding, {"--flash-out", flash.string()});

  for (const auto& [version, seed] : {std::pair<std::string, unsigned>{"1.10", 1}, {"1.20", 2}}) {
    SCOPED_TRACE(version);
    MakeImage(Image(c, version, seed), false, prog / "MultiZ47r.txt");
    const RunResult run = RunUpdater(prog, {{1, meter.Link()}}, {"--yes", "--debug"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(kSuccess), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("password refused"), std::string::npos) << run.out;
    EXPECT_TRUE(FlashHolds(prog / "MultiZ47r.txt", flash));
    EXPECT_TRUE(FlashHolds(calibration, flash));
  }
  const Strings notes = Notes(meter.StopAndLog());
  EXPECT_EQ(CountStarting(notes, "rx-password: password wrong"), 0);
}

INSTANTIATE_TEST_SUITE_P(Passwords, TwiceInARow, ::testing::ValuesIn(kChips),
                         [](const ::testing::TestParamInfo<Chip430>& info) {
                           return std::string(info.param.name);
                         });

// An older firmware names only its reset vector, though its linker set
// more. A loader before 2.00 takes the table of the folder's image of the
// meter's version; a 2.x loader that was offered the reset vector alone has
// erased the chip: the update says so, goes on over the erased chip and is
// verified.
TEST(Passwords, firmwareNamingOnlyItsResetVector) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  struct Row {
    const char* what;
    const Chip430& chip;
    bool imageOfItsVersion;
    std::string said;  // on stdout
  };
  const Row rows[] = {
      {"loader 1.61, the folder holds the image of version 1.00", kChips[0], true, kSuccess},
      {"loader 2.02, no image of version 1.00", kChips[1], false, kErasedText},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Chip430& c = row.chip;
    TempDir dir;
    const fs::path prog = dir / "prog", flash = dir / "flash.txt";
    CopyFolder(Fixture(c.folder), prog);
    const Strings old = OldFirmware(*c.chip, c.versionAt, "1.00", LinkerVectors(c.chip->start, 0));
    const std::string holding = HoldingImage(old, dir / "old.txt");
    // The build of 1.00 as it was delivered: the same table, the version
    // text where the folder's key finds it.
    if (row.imageOfItsVersion)
      MakeImage(Join({Version(c.versionAt, "1.00"), Code(c.chip->start, c.chip->start + 0x400u),
                      LinkerVectors(c.chip->start, 0)}),
                false, prog / "MultiZ47r-100.txt");
    MakeImage(Image(c, "1.10", 1), false, prog / "MultiZ47r.txt");
    Meter meter(dir, "com1", c.profile + "vector-reply = reset\n" + holding,
                {"--flash-out", flash.string()});
    const RunResult run = RunUpdater(prog, {{1, meter.Link()}}, {"--yes", "--debug"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(kSuccess), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(row.said), std::string::npos) << run.out;
    EXPECT_TRUE(FlashHolds(prog / "MultiZ47r.txt", flash));
    const Strings notes = Notes(meter.StopAndLog());
    EXPECT_EQ(CountStarting(notes, "rx-password: password wrong"), row.imageOfItsVersion ? 0 : 1);
  }
}

}  // namespace
}  // namespace mu::test
