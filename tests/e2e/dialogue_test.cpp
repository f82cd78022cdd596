// The identification dialogue and the version decision, end to end.
#include <gtest/gtest.h>

#include "e2e/Meter.h"
#include "fakes/PtyPair.h"

namespace mu::test {
namespace {

using Commands = std::vector<std::string>;

// The basic fixture offers MultiZ47r.txt version 1.10 for device 11010.
const std::string kMeter =
    "pcb = 11010.100\ndevice = 11010.000\nserial = 12345678\n";

TEST(Dialogue, meterOnSecondOfThreePorts_atSecondBaudRate_isFoundAndIdentified) {
  TempDir dir;
  PtyPair first, third;
  Meter meter(dir, "com2", kMeter + "baud = 9600\nversion = 1.10\n");
  RunResult r = RunUpdater(Fixture("basic"), {{1, first.Path()}, {2, meter.Link()}, {3, third.Path()}},
                           {"--no"});
  // Same version: asked, answered No, no download.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("[0] [Com1] [2] [3]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[1] Com2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Name: 11010.000  [Multi Z47r]"), std::string::npos);
  EXPECT_NE(r.out.find("Die aktuelle Software-Version1.10 ist schon im Ger\xC3\xA4t."),
            std::string::npos)
      << r.out;
  // At 4800 it heard only garbage; at 9600 the dialogue ran in order, then
  // the final command of a TI-TXT device.
  EXPECT_EQ(meter.Commands(),
            (Commands{"A.1111", "A.1000", "A.2003", "A.2000", "A.2001", "A.4001", "A.1121"}));
}

TEST(Dialogue, replyVariants_fillTheSameIdentity) {
  for (const char* variant : {"variant = 200\nmarker = B\n", "variant = 2010\necho = C\n"}) {
    TempDir dir;
    Meter meter(dir, "com1", kMeter + variant + "version = 1.10\n");
    RunResult r = RunUpdater(Fixture("basic"), {{1, meter.Link()}}, {"--no"});
    EXPECT_EQ(r.status, 1) << variant << r.out << r.err;
    EXPECT_NE(r.err.find("Seriennummer: 12345678"), std::string::npos) << variant << r.err;
    EXPECT_NE(r.err.find("Version: 1.10"), std::string::npos) << variant;
  }
}

TEST(Dialogue, newerSoftwareInTheMeter_isNotDowngraded) {
  TempDir dir;
  Meter meter(dir, "com1", kMeter + "version = 1.20\n");
  RunResult r = RunUpdater(Fixture("basic"), {{1, meter.Link()}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("[Fehler] keine g\xC3\xBCltige Software-Version !!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Die Software-Version1.20 in Ihrem Ger\xC3\xA4t ist aktueller"),
            std::string::npos);
  EXPECT_EQ(meter.Commands().back(), "A.1121");
}

TEST(Dialogue, meterWithoutSerialNumber_skipsTheSerialQuery) {
  TempDir dir;
  Meter meter(dir, "com1", kMeter + "version = 0.99\n");
  RunResult r = RunUpdater(Fixture("basic"), {{1, meter.Link()}}, {"--no"});
  const Commands commands = meter.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "A.4001"), 0) << r.out;
  // Older than the file: the download is due (its loader follows).
  EXPECT_NE(r.out.find("Der Download kann bis zu 2 Minuten dauern!"), std::string::npos) << r.out;
}

TEST(Dialogue, wrongDevice_isRefusedWithTheNamesOfTheKnownDevices) {
  TempDir dir;
  Meter meter(dir, "com1", "pcb = 99999.100\ndevice = 99999.000\nversion = 1.00\n");
  RunResult r = RunUpdater(Fixture("basic"), {{1, meter.Link()}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("[Fehler] Falsches Ger\xC3\xA4t angeschlossen !!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Der Download ist f\xC3\xBCr ein Multi Z47r,  !"), std::string::npos) << r.out;
}

TEST(Dialogue, lostAndSplitReplies_areRecoveredByTheReplyTimeOutAndTheReader) {
  TempDir dir;
  Meter meter(dir, "com1", kMeter + "version = 1.10\n",
              {"--fault", "split-reply:A.2001", "--fault", "noise-between-lines"});
  RunResult r = RunUpdater(Fixture("basic"), {{1, meter.Link()}}, {"--no"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Version: 1.10"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace mu::test
