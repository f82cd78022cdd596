/*
 * Builds program folders and meter profiles for the end-to-end update tests. A fixture folder is
 * copied into the test's temporary directory, SetKey rewrites values in its ProgDevice.ini, and
 * generated files are added: S-records made by srec_cat through MakeSRecords, or app.exe with
 * pattern files. SameMainFlash later compares the meter's flash dump with srec_cmp.
 */
#include "e2e/PathFolders.h"

#include "e2e/Process.h"

namespace mu::test {

namespace fs = std::filesystem;

void SetKey(const fs::path& ini, const std::string& key, const std::string& value) {
  std::string text = ReadAll(ini);
  // Only the first match counts, and the key must follow a newline, so a key on the very first
  // line is not found.
  const std::size_t at = text.find("\n" + key + "=");
  ASSERT_NE(at, std::string::npos) << key << " in " << ini;
  // Skips the newline and the '=': for CR LF followed by SWKenn3=1000, at is 1 and from is 1 + 7 +
  // 2 = 10, the value's first byte.
  const std::size_t from = at + key.size() + 2;
  // The value runs to the next CR; with none, replace stops at the text's end.
  text.replace(from, text.find('\r', from) - from, value);
  WriteAll(ini, text);
}

std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 37 + seed * 11 + i / 256) & 0xFF);
  return bytes;
}

void MakeSRecords(const fs::path& out, const Strings& generators, const std::string& start) {
  Strings args = {MU_SREC_CAT};
  args.insert(args.end(), generators.begin(), generators.end());
  args.insert(args.end(), {"-o", out.string(), "-motorola", "-execution-start-address", start});
  Process p(args);
  ASSERT_EQ(p.Wait(std::chrono::seconds(20)), 0) << p.Err();
}

::testing::AssertionResult SameMainFlash(const fs::path& srecords, const fs::path& flash) {
  Process p(
      {MU_SREC_CMP, srecords.string(), flash.string(), "-ti-txt", "-crop", "0x1100", "0x10000"});
  if (p.Wait(std::chrono::seconds(20)) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "main flash differs from the S-records:\n"
                                       << p.Out() << p.Err();
}

fs::path BasicFolder(const TempDir& dir, const Strings& imageH, const Strings& imageL) {
  const fs::path folder = dir / "prog";
  CopyFolder(Fixture("kind0"), folder);
  fs::copy_file(MU_FAKE_PROGRAM, folder / "ZEZIdoz_8O1.exe");
  fs::permissions(folder / "ZEZIdoz_8O1.exe", fs::perms::owner_all);
  WriteAll(folder / "ZEZIdoz_8O1.exe.exit", "0");
  MakeSRecords(folder / "Second.mot",
               {"-generate", "0x4000", "0x4004", "-repeat-string", "2.20", "-generate", "0x4004",
                "0x4006", "-constant", "0"},
               "0x4000");
  SetKey(folder / "ProgDevice.ini", "ProgFile3", "Second.mot");
  SetKey(folder / "ProgDevice.ini", "SWKenn3", "4000");
  // at(1) is the first generator's start address; it throws std::out_of_range when fewer than two
  // arguments are given.
  MakeSRecords(folder / "L3_TermH.A37", imageH, imageH.at(1));
  MakeSRecords(folder / "L3_TermL.A37", imageL, imageL.at(1));
  return folder;
}

std::string BasicMeter(const TempDir& dir, char variant) {
  return "device = 11010.000\npcb = 11010.100\nversion = 0.90,2.10\nreply.A.1200 = I.208#" +
         std::string(1, variant) + "\nprompt.A.1200 = no\nbasic-loader = yes\n" +
         HoldingImage(OldFirmware(kF149, 0x4000, "0.90"), dir / "old.txt");
}

std::string AppExe(std::size_t size) {
  std::string bytes;
  // 16 characters, each followed by NUL, give 32 bytes; with the two-NUL terminator that makes 34,
  // so size must be at least 34 for the subtraction below.
  for (char c : std::string("FileVersion 1.10")) bytes += {c, '\0'};
  bytes += std::string(2, '\0');
  return bytes + Pattern(size - bytes.size(), 99);
}

fs::path WinceFolder(const TempDir& dir, std::size_t mainSize, const std::vector<ListFile>& list) {
  const fs::path folder = dir / "prog";
  CopyFolder(Fixture("kind0"), folder);
  std::string files = "app.exe";
  for (std::size_t i = 0; i < list.size(); ++i) {
    files += ",files/" + list[i].name;
    WriteAll(folder / "files" / list[i].name, Pattern(list[i].size, static_cast<unsigned>(i)));
  }
  SetKey(folder / "ProgDevice.ini", "ProgFile2", files);
  SetKey(folder / "ProgDevice.ini", "SWKenn2", "FileVersion");
  WriteAll(folder / "app.exe", AppExe(mainSize));
  return folder;
}

const std::string kWinceMeter =
    "device = 11010.000\npcb = 11010.100\nversion = 1.05\nserial = 12345678\nwince = yes\n"
    "speed-prompt-ms = 300\n";

}  // namespace mu::test
