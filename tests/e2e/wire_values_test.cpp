// What the meter is sent, end to end: numbers in the "C" conventions under a
// German locale, the rate the file system returns to, and the wait before
// the secondary file of the boards that need it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

#include "e2e/BslImages.h"
#include "e2e/Meter.h"

namespace mu::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const char* const kNoTools = "srec_cat and srec_cmp (Debian srecord) are needed";

const std::string kDone = "Download erfolgreich ausgef\xC3\xBChrt !";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// meterupdate --cli with extra environment variables.
RunResult RunWith(const fs::path& folder, const std::string& link,
                  std::map<std::string, std::string> env = {}) {
  Process p({MeterUpdate(), "--cli", "--folder", folder.string(), "--delay-divisor", "10", "--port",
             "1=" + link},
            std::move(env));
  const int status = p.Wait(std::chrono::seconds(90));
  return {status, p.Out(), p.Err()};
}

// LANG=de_DE.UTF-8 as a German PC has it. A machine without the compiled
// locale gets one made by localedef into a folder of the test (LOCPATH).
// Empty when neither works.
std::map<std::string, std::string> GermanEnvironment(const TempDir& dir) {
  std::map<std::string, std::string> env = {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}};
  Process check({"/usr/bin/printf", "%.1f", "1,5"}, env);
  if (check.Wait(std::chrono::seconds(10)) == 0 && check.Out() == "1,5") return env;
  const fs::path locales = dir / "locale";
  fs::create_directories(locales);
  Process make(
      {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()});
  if (make.Wait(std::chrono::seconds(60)) != 0) return {};
  env["LOCPATH"] = locales.string();
  Process again({"/usr/bin/printf", "%.1f", "1,5"}, env);
  if (again.Wait(std::chrono::seconds(10)) != 0 || again.Out() != "1,5") return {};
  return env;
}

// The file system's main program app.exe with its version 1.10 as a wide
// string; the meter has 1.05.
std::string AppExe(std::size_t size) {
  std::string bytes;
  for (char c : std::string("FileVersion 1.10")) bytes += {c, '\0'};
  bytes += std::string(2, '\0');
  for (std::size_t i = bytes.size(); i < size; ++i) bytes += static_cast<char>((i * 37 + 5) & 0xFF);
  return bytes;
}

fs::path WinceFolder(const TempDir& dir) {
  const fs::path folder = dir / "prog";
  CopyFolder(Fixture("kind0"), folder);
  Edit(folder / "ProgDevice.ini", "ProgFile2=MultiZ47r.mot", "ProgFile2=app.exe");
  Edit(folder / "ProgDevice.ini", "SWKenn2=4000", "SWKenn2=FileVersion");
  WriteAll(folder / "app.exe", AppExe(2500));
  return folder;
}

const std::string kWinceMeter =
    "device = 11010.000\npcb = 11010.100\nversion = 1.05\nserial = 12345678\nwince = yes\n"
    "speed-prompt-ms = 300\n";

// ---- numbers under a German locale -------------------------------------------------------

TEST(GermanLocale, airPressure_goesOutWithADecimalPoint) {
  if (!HaveTools()) GTEST_SKIP() << kNoTools;
  TempDir dir;
  const auto env = GermanEnvironment(dir);
  if (env.empty()) GTEST_SKIP() << "no German locale and no localedef";
  const fs::path folder = dir / "prog";
  CopyFolder(Fixture("classic"), folder);
  Edit(folder / "ProgDevice.ini", "11010", "28160");
  Meter meter(dir, "com1", ClassicMeter(dir, "28160", "28160.100", "1.01", "14111108"));
  RunResult r = RunWith(folder, meter.Link(), env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, kDone)) << r.out;
  const Strings commands = meter.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "A.6162#961.7"), 1);
  for (const std::string& c : commands) EXPECT_EQ(c.find(','), std::string::npos) << c;
}

TEST(GermanLocale, clockAfterTheFileSystem_goesOutWithADecimalPoint) {
  TempDir dir;
  const auto env = GermanEnvironment(dir);
  if (env.empty()) GTEST_SKIP() << "no German locale and no localedef";
  const fs::path folder = WinceFolder(dir);
  Meter meter(dir, "com1", kWinceMeter);
  RunResult r = RunWith(folder, meter.Link(), env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const Strings commands = meter.Commands();
  const auto clock = std::find_if(commands.begin(), commands.end(),
                                  [](const std::string& c) { return c.rfind("A.1600#", 0) == 0; });
  ASSERT_NE(clock, commands.end());
  // The day count since 30 December 1899 with six decimals.
  EXPECT_TRUE(std::regex_match(*clock, std::regex(R"(A\.1600#4[0-9]{4}\.[0-9]{6})"))) << *clock;
}

// ---- the file system's return speed -------------------------------------------------------

TEST(FileSystemRate, meterFoundAtTheSecondRate_isSentBackToIt_andTheUpdateEnds) {
  TempDir dir;
  const fs::path folder = WinceFolder(dir);
  // The search tries 4800 baud first; the meter listens at 9600 only.
  Edit(folder / "Update.ini", "Baud=", "Baud=2,3");
  Meter meter(dir, "com1", kWinceMeter + "baud = 9600\n", {"--files-out", (dir / "out").string()});
  RunResult r = RunWith(folder, meter.Link());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, kDone)) << r.out;
  EXPECT_EQ(ReadAll(dir / "out" / "app.exe"), AppExe(2500));
  const Strings commands = meter.Commands();
  auto end = std::find(commands.begin(), commands.end(), "A.1203");
  ASSERT_NE(end, commands.end());
  ASSERT_GE(commands.end() - end, 3);
  EXPECT_EQ(end[1], "A.1300#9600");
  // Both sides at 9600 again: the meter takes the clock and the final command.
  EXPECT_EQ(end[2].rfind("A.1600#", 0), 0u) << end[2];
  EXPECT_EQ(commands.back(), "A.1111");
}

// ---- the file's version --------------------------------------------------------------------

TEST(FileVersion, thatCannotBeRead_isNamedWithItsKey_andNothingIsUpdated) {
  if (!HaveTools()) GTEST_SKIP() << kNoTools;
  TempDir dir;
  const fs::path folder = dir / "prog";
  CopyFolder(Fixture("classic"), folder);
  // The version lies at FF00; the key looks for it at FE00.
  Edit(folder / "ProgDevice.ini", "SWKenn2=@FF00", "SWKenn2=@FE00");
  Meter meter(dir, "com1", ClassicMeter(dir, "11010", "11010.100", "1.00", "12345678"));
  RunResult r = RunWith(folder, meter.Link());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(Has(r.out,
                  "Die Software-Version der Datei MultiZ47r.txt kann nicht gelesen werden "
                  "(SWKenn2=@FE00\\r\\n) !"))
      << r.out;
  EXPECT_FALSE(Has(r.out, "aktueller als")) << r.out;
  const Strings commands = meter.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "A.5588#QX47"), 0);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "A.1121");
}

// ---- the secondary file ------------------------------------------------------------------

// Seconds of a meter log line ("    12.345 = A.1000").
double SecondsOf(const std::string& line) { return std::atof(line.c_str()); }

TEST(SecondaryFile, board22075_waits32SecondsAfterTheRestart_beforeItsSecondRun) {
  if (!HaveTools()) GTEST_SKIP() << kNoTools;
  TempDir dir;
  const fs::path folder = dir / "prog";
  CopyFolder(Fixture("classic"), folder);
  // Only the reset vector set, so that the vector query gives the second
  // run's password too; the secondary file carries the same image, and its
  // version 1.10 is read from it as the main file's is.
  Edit(folder / "MultiZ47r.txt", "FF FF FF FF 00 C0 00 C0", "FF FF FF FF FF FF 00 C0");
  fs::copy_file(folder / "MultiZ47r.txt", folder / "Second.txt");
  Edit(folder / "ProgDevice.ini", "ProgFile3=", "ProgFile3=Second.txt");
  Edit(folder / "ProgDevice.ini", "SWKenn3=", "SWKenn3=@FF00\\r\\n");
  Meter meter(
      dir, "com1",
      ClassicMeter(dir, "11010", "22075.100", "1.00,1.00", "12345678") + "start-prompt-ms = 100\n");
  RunResult r = RunWith(folder, meter.Link());

  // From the firmware's start after the main file to the second run's
  // first command: the 32 s wait (3.2 s with the divisor) and the 3 s one.
  std::istringstream log(meter.StopAndLog());
  std::vector<double> starts;
  double secondRun = -1;
  for (std::string line; std::getline(log, line);) {
    if (Has(line, " - load-pc: firmware started"))
      starts.push_back(SecondsOf(line));
    else if (starts.size() == 1 && secondRun < 0 && Has(line, " = A.1000"))
      secondRun = SecondsOf(line);
  }
  ASSERT_EQ(starts.size(), 2u) << "both files programmed\n" << r.out;
  EXPECT_GE(secondRun - starts[0], 3.2 + 0.3);
  // The restarted meter's prompt after the secondary file ends the update.
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
}  // namespace mu::test
