// Updates through the MSP430 boot loaders, end to end: images made by
// srec_cat in the test's folder, meterupdate against the virtual meter's
// classic ROM loader or F5xx loader, the meter's flash compared with the
// image by srec_cmp, and the loader's notes in the meter's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "e2e/BslImages.h"
#include "e2e/Meter.h"

namespace mu::test {
namespace {

namespace fs = std::filesystem;

void Replace(const fs::path& file, const std::string& from, const std::string& to) {
  std::stringstream s;
  s << std::ifstream(file, std::ios::binary).rdbuf();
  std::string text = s.str();
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  std::ofstream(file, std::ios::binary) << text;
}

// ---- the meter ----------------------------------------------------------------------------------

// The address a data-block note names ("rx-data: 10000..100EF" → 0x10000).
std::uint32_t NoteAddress(const std::string& note) {
  return static_cast<std::uint32_t>(std::stoul(note.substr(note.find(": ") + 2), nullptr, 16));
}

// The notes of the classic loader as a short story: offset on/off, blocks
// written (W) and read back (R) below 64 KB, above it, in the top segment;
// erased segments above 64 KB and the top segment. Repeats collapse.
Strings OffsetStory(const Strings& notes) {
  Strings story;
  for (const std::string& n : notes) {
    std::string token;
    auto where = [&](std::uint32_t a) {
      return a >= 0x10000 ? "high" : a >= 0xFE00 ? "top" : "low";
    };
    if (StartsWith(n, "offset:"))
      token = n.find("(addresses from 10000)") != std::string::npos ? "on" : "off";
    else if (StartsWith(n, "rx-data:"))
      token = std::string("W ") + where(NoteAddress(n));
    else if (StartsWith(n, "tx-data:"))
      token = std::string("R ") + where(NoteAddress(n));
    else if (StartsWith(n, "erase: segment ")) {
      const auto a = static_cast<std::uint32_t>(std::stoul(n.substr(15), nullptr, 16));
      if (a >= 0xFE00) token = std::string("E ") + where(a);
    }
    if (!token.empty() && (story.empty() || story.back() != token)) story.push_back(token);
  }
  return story;
}

const std::string kNoLoader =
    "Bootloader im Zielger\xC3\xA4t nicht verf\xC3\xBCgbar!!  Programmierung wurde abgebrochen.";
const std::string kLoaderError = "Fehler im Bootloader !!  Programmierung wurde abgebrochen.";
const std::string kSuccess = "Download erfolgreich ausgef\xC3\xBChrt !";
const std::string kAborted = "Das Update wurde abgebrochen.";

// ---- one update -----------------------------------------------------------------------------

const std::string kClassic = Profile("bsl-classic", 0x1080);

struct Update {
  const char* name;
  const char* folder = "bsl";  // ProgDevice.ini (ProzTyp 149, or 5438 in bsl-f5xx), Update.ini
  std::string profile = kClassic;
  const Strings* image = &kClassicImage;
  Strings old = OldFirmware(kF149, 0x1080);  // what the meter holds before the update
  bool crlf = false;
  Strings faults = {};    // metersim --fault …
  bool keep9600 = false;  // "@" behind the main file
  int status = 0;
  std::string text = kSuccess;  // on stdout
  std::function<void(const Strings& notes)> check = {};
};

void PrintTo(const Update& u, std::ostream* os) { *os << u.name; }

struct UpdateRun {
  RunResult result;
  Strings notes;
  fs::path image, flash;
};

UpdateRun RunUpdate(const TempDir& dir, const Update& u) {
  UpdateRun run;
  const fs::path prog = dir / "prog";
  CopyFolder(Fixture(u.folder), prog);
  run.image = prog / "MultiZ47r.txt";
  run.flash = dir / "flash.txt";
  MakeImage(*u.image, u.crlf, run.image);
  if (u.keep9600)
    Replace(prog / "ProgDevice.ini", "ProgFile2=MultiZ47r.txt", "ProgFile2=MultiZ47r.txt@");
  Strings simArgs = {"--flash-out", run.flash.string()};
  for (const std::string& f : u.faults) simArgs.insert(simArgs.end(), {"--fault", f});
  Meter meter(dir, "com1", u.profile + HoldingImage(u.old, dir / "old.txt"), simArgs);
  run.result = RunUpdater(prog, {{1, meter.Link()}}, {"--yes"});
  run.notes = Notes(meter.StopAndLog());
  return run;
}

class BslUpdate : public ::testing::TestWithParam<Update> {};

TEST_P(BslUpdate, endsAsExpected) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  const Update& u = GetParam();
  TempDir dir;
  const UpdateRun run = RunUpdate(dir, u);
  const RunResult& r = run.result;
  EXPECT_EQ(r.status, u.status) << r.out << r.err;
  EXPECT_NE(r.out.find(u.text), std::string::npos) << u.text << "\n" << r.out;
  if (u.status == 2) {
    EXPECT_NE(r.out.find(kAborted), std::string::npos) << r.out;
  }
  if (u.status == 0) {
    EXPECT_TRUE(FlashHolds(run.image, run.flash));
    // Load PC restarted the firmware, which reads its version from the new flash.
    EXPECT_NE(std::find(run.notes.begin(), run.notes.end(),
                        "firmware running, command protocol at 4800 baud, version 1.10"),
              run.notes.end());
  }
  if (u.check) u.check(run.notes);
}

void ExpectRateChange(const Strings& notes) {
  EXPECT_EQ(CountStarting(notes, "baud:"), 1);
  EXPECT_NE(std::find_if(
                notes.begin(), notes.end(),
                [](const std::string& n) { return n.find("now 38400 baud") != std::string::npos; }),
            notes.end());
}

void ExpectPatchBeforeEveryBlock(const Strings& notes) {
  const auto entry = std::find_if(notes.begin(), notes.end(), [](const std::string& n) {
    return StartsWith(n, "load-pc: loader entry 0C22");
  });
  ASSERT_NE(entry, notes.end());
  const auto patch = std::find_if(entry, notes.end(), [](const std::string& n) {
    return StartsWith(n, "rx-data: 0220..0227; DATA_ACK");
  });
  ASSERT_NE(patch, notes.end());
  ASSERT_TRUE(StartsWith(*(patch + 1), "tx-data: 0220, 8 bytes"));
  int blocks = 0;
  for (auto n = patch + 2; n != notes.end(); ++n) {
    if (!StartsWith(*n, "rx-data:") && !StartsWith(*n, "tx-data:")) continue;
    ++blocks;
    EXPECT_TRUE(StartsWith(*(n - 1), "load-pc: patch at 0220 called")) << *n;
  }
  EXPECT_GT(blocks, 20);
  EXPECT_EQ(CountStarting(notes, "baud:"), 0);
}

void ExpectVectorBlockLast(const Strings& notes) {
  ExpectRateChange(notes);
  Strings written;
  for (const std::string& n : notes)
    if (StartsWith(n, "rx-data:")) written.push_back(n);
  ASSERT_GE(written.size(), 3u);
  EXPECT_TRUE(StartsWith(written.back(), "rx-data: FFE0..")) << written.back();
  EXPECT_GE(NoteAddress(written[written.size() - 2]), 0x10000u);
  const auto last = std::find(notes.begin(), notes.end(), written.back());
  EXPECT_TRUE(StartsWith(*(last - 1), "erase: segment FE00..FFFF erased"));
}

INSTANTIATE_TEST_SUITE_P(
    Bsl, BslUpdate,
    ::testing::Values(
        Update{.name = "classicImageWithLf", .check = ExpectRateChange},
        Update{.name = "classicImageWithCrLf", .crlf = true, .check = ExpectRateChange},
        // Erase above 64 KB with the offset on, write and verify the same way;
        // the top segment is erased and written with the offset off again.
        Update{.name = "memoryAbove64k_switchesTheOffsetAtTheHighBlocksAndBack",
               .profile = Profile("bsl-large", 0x1080),
               .image = &kLargeImage,
               .old = OldFirmware(kF2618, 0x1080),
               .check =
                   [](const Strings& notes) {
                     EXPECT_EQ(
                         OffsetStory(notes),
                         (Strings{"on", "E high", "off", "W low", "on", "W high", "off", "E top",
                                  "W top", "R low", "on", "R high", "off", "R top"}));
                   }},
        // Loader 1.10: the loader entry called, the patch written to RAM and
        // read back, then called before every block command; no rate change.
        Update{.name = "loader110_loadsThePatchAndCallsItBeforeEveryBlock",
               .profile = Profile("bsl-patch", 0x1080),
               .crlf = true,
               .check = ExpectPatchBeforeEveryBlock},
        // "@" behind the main file: the loader could go to 38400 but stays at 9600.
        Update{.name = "keep9600Mark_keepsTheLoaderAt9600",
               .keep9600 = true,
               .check = [](const Strings& notes) { EXPECT_EQ(CountStarting(notes, "baud:"), 0); }},
        // The vector block (0xFFE0 on, through 0x100CF here) is written after
        // the blocks above 64 KB, its segment erased right before it.
        Update{.name = "f5xx_writesTheVectorBlockLast",
               .folder = "bsl-f5xx",
               .profile = Profile("bsl-f5xx", 0x1880),
               .image = &kF5xxImage,
               .old = OldFirmware(kF5438, 0x1880),
               .crlf = true,
               .check = ExpectVectorBlockLast},
        // The second block's DATA_ACK is lost: after the answer time-out the
        // run goes on with the next block; the read-back shows it was written.
        Update{.name = "lostAck_isRecoveredByTheTimeOutRetry",
               .faults = {"lose-reply:rx-data:2"},
               .check =
                   [](const Strings& notes) {
                     EXPECT_EQ(CountStarting(notes, "fault lose-reply:rx-data:2"), 1);
                   }},
        // Failures: the program aborts the update (exit 2) with the loader's message.
        Update{.name = "bootCommandAnsweredWithQuestionMark_reportsNoLoader",
               .profile = kClassic + "reject = A.5588\n",
               .status = 2,
               .text = kNoLoader,
               .check =
                   [](const Strings& notes) {
                     EXPECT_EQ(CountStarting(notes, "A.5588 rejected"), 1);
                     EXPECT_EQ(CountStarting(notes, "line handed to classic-bsl"), 0);
                   }},
        // The first block is refused four times (error code 8): nothing follows.
        Update{.name = "blockNakedFourTimes_endsTheRun",
               .faults = {"nak:rx-data:all"},
               .status = 2,
               .text = kLoaderError,
               .check =
                   [](const Strings& notes) {
                     EXPECT_EQ(CountStarting(notes, "rx-data: fault nak:rx-data:all; DATA_NAK"), 4);
                     EXPECT_EQ(CountStarting(notes, "rx-data: 1"), 0);
                     EXPECT_EQ(CountStarting(notes, "tx-data:"), 0);
                     EXPECT_EQ(CountStarting(notes, "load-pc:"), 0);
                   }},
        // The third block reads back with a wrong byte (error code 9): the
        // verification stops there and the firmware is not started.
        Update{.name = "wrongByteInTheReadBack_endsTheRunAtOnce",
               .faults = {"misread:tx-data:3"},
               .status = 2,
               .text = kLoaderError,
               .check =
                   [](const Strings& notes) {
                     EXPECT_EQ(CountStarting(notes, "tx-data:"), 3);
                     EXPECT_EQ(CountStarting(notes, "load-pc:"), 0);
                   }}),
    [](const ::testing::TestParamInfo<Update>& info) { return std::string(info.param.name); });

TEST(Bsl, secondOkAfterAnUpdate_findsTheNewVersionInTheMeter) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  TempDir dir;
  const fs::path prog = dir / "prog";
  CopyFolder(Fixture("bsl"), prog);
  MakeImage(kClassicImage, false, prog / "MultiZ47r.txt");
  Meter meter(dir, "com1", kClassic + HoldingImage(OldFirmware(kF149, 0x1080), dir / "old.txt"));
  const RunResult first = RunUpdater(prog, {{1, meter.Link()}}, {"--yes"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const RunResult second = RunUpdater(prog, {{1, meter.Link()}}, {"--no"});
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_NE(second.err.find("Version: 1.10"), std::string::npos) << second.err;
  EXPECT_NE(second.out.find("Die aktuelle Software-Version1.10 ist schon im Ger\xC3\xA4t."),
            std::string::npos)
      << second.out;
}

}  // namespace
}  // namespace mu::test
