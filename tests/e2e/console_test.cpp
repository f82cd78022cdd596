// The console as a user meets it: a port that cannot be opened is named at
// once, --list-ports, and a run's log that reads one step per line.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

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

}  // namespace
}  // namespace mu::test
