// The console as a user meets it: a port that cannot be opened is named at
// once, --list-ports, a run's log that reads one step per line, and an abort
// that names the command to run again where the window says "press OK".
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "e2e/BslImages.h"
#include "e2e/Meter.h"

namespace mu::test {
namespace {

using namespace std::chrono_literals;

TEST(Console, portThatCannotBeOpened_isNamedWithWhy_andTheRunEndsAtOnceWithStatus3) {
  TempDir dir;
  WriteAll(dir / "plain.txt", "not a device");
  struct Case {
    std::string path;
    std::string said;
  };
  const Case cases[] = {
      {"/nonexistent", "COM1 (/nonexistent) gibt es nicht."},
      {(dir / "plain.txt").string(),
       "COM1 (" + (dir / "plain.txt").string() + ") ist keine serielle Schnittstelle."},
      {"/dev/null", "COM1 (/dev/null) ist keine serielle Schnittstelle."},
  };
  for (const Case& c : cases) {
    // Without the port check the search waited 71 s for time-outs.
    RunResult r = RunUpdater(Fixture("basic"), {{1, c.path}}, {"--no"}, 1s);
    EXPECT_EQ(r.status, 3) << c.path << "\n" << r.out << r.err;
    EXPECT_EQ(Count(r.out, c.said), 1) << r.out;
    EXPECT_EQ(Count(r.out, "Keine serielle Schnittstelle gefunden"), 0) << r.out;
    EXPECT_EQ(Count(r.out, "Kein Ger\xC3\xA4t gefunden"), 0) << r.out;
  }
}

TEST(Console, listPorts_namesEachComWithItsPath_andTheDeviceBehindALink) {
  TempDir dir;
  Meter meter(dir, "com4", "device = 11010.000\n");
  const std::string device = std::filesystem::canonical(meter.Link()).string();
  Process p(
      {MeterUpdate(), "--list-ports", "--port", "4=" + meter.Link(), "--port", "6=/nonexistent"});
  ASSERT_EQ(p.Wait(10s), 0) << p.Out() << p.Err();
  EXPECT_EQ(p.Out(), "COM4  " + meter.Link() + " -> " + device + "\n" +
                         "COM6  /nonexistent  - does not exist\n");
  EXPECT_EQ(p.Err(), "");
}

TEST(Console, aRunIntoALog_readsOneStepPerLine_withoutPanelNumbersOrTitleRepeats) {
  TempDir dir;
  const std::filesystem::path prog = dir / "prog";
  CopyFolder(Fixture("basic"), prog);
  Edit(prog / "Update.ini", "Language=0", "Language=1");
  Meter meter(dir, "com1",
              "pcb = 11010.100\ndevice = 11010.000\nserial = 12345678\nversion = 1.10\n");
  RunResult r = RunUpdater(prog, {{1, meter.Link()}}, {"--no"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  std::istringstream lines(r.err);
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.size() > 2 && line[0] == '[' && line[2] == ']') << "a panel number: " << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << "a terminal's live line in a log: " << line;
    seen.push_back(line);
  }
  for (const char* expected :
       {"Ports: [Com1]", "Baud 4800", "Meter on Com1", "Serial number: 12345678"})
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string(expected)), 1) << expected << "\n"
                                                                              << r.err;
}

// "OK" or "Ok" as a word of its own.
bool NamesOk(const std::string& text) {
  for (std::size_t at = 0; (at = text.find_first_of("Oo", at)) != std::string::npos; ++at) {
    auto letter = [&](std::size_t i) {
      return i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]));
    };
    if (at + 1 < text.size() && (text[at + 1] == 'K' || text[at + 1] == 'k') &&
        !(at > 0 && letter(at - 1)) && !letter(at + 2))
      return true;
  }
  return false;
}

TEST(Console, abortInTheBootLoader_namesTheCommandToRunAgain_neverOk) {
  if (!HaveTools()) GTEST_SKIP() << "srec_cat and srec_cmp (Debian srecord) are needed";
  TempDir dir;
  const std::filesystem::path prog = dir / "prog";
  CopyFolder(Fixture("bsl"), prog);
  MakeImage(kClassicImage, false, prog / "MultiZ47r.txt");
  // The cable goes in mid-write and is back half a second later: the meter
  // waits in its boot loader with half a firmware.
  Meter meter(
      dir, "com1",
      Profile("bsl-classic", 0x1080) + HoldingImage(OldFirmware(kF149, 0x1080), dir / "old.txt"),
      {"--fault", "hangup:rx-data:10", "--fault", "reconnect:500"});
  const RunResult r = RunUpdater(prog, {{1, meter.Link()}}, {"--yes"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  // The command as RunUpdater starts it (the test's paths need no quotes).
  const std::string command = MeterUpdate() + " --cli --folder " + prog.string() +
                              " --delay-divisor 10 --port 1=" + meter.Link() + " --yes";
  EXPECT_NE(r.out.find("Das Update wurde abgebrochen.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Die Firmware des Messger\xC3\xA4ts ist unvollst\xC3\xA4ndig; es "
                       "wartet im Bootloader. Starten Sie das Programm erneut, um das Update "
                       "dort fortzusetzen: " +
                       command + "\n"),
            std::string::npos)
      << r.out;
  // The configured "switch off and on, then OK" would lose the loader's state.
  EXPECT_EQ(r.out.find("aus und wieder ein"), std::string::npos) << r.out;
  EXPECT_FALSE(NamesOk(r.out)) << r.out;
}

}  // namespace
}  // namespace mu::test
