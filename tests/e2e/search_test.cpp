// The search for the meter, end to end: meterupdate --cli against silent
// ports and virtual meters on pseudo-terminals.
#include <gtest/gtest.h>

#include "e2e/E2e.h"
#include "e2e/Process.h"
#include "fakes/PtyPair.h"

namespace mu::test {
namespace {

using namespace std::chrono_literals;

TEST(Search, noMeterAtAll_probesTheBootLoader_reportsTwice_andEndsWithStatus3) {
  PtyPair silent;
  Process updater({MeterUpdate(), "--cli", "--folder", Fixture("basic").string(), "--port",
                   "1=" + silent.Path(), "--delay-divisor", "50", "--debug"});
  const int status = updater.Wait(30s);
  EXPECT_EQ(status, 3) << updater.Out() << updater.Err();
  const std::string& out = updater.Out();
  // The first report posts OK and searches again; the second ends the program.
  EXPECT_EQ(Count(out, "[Fehler] Kein Ger\xC3\xA4t gefunden !!"), 2) << out;
  // The console has no OK button: it names the command to run again.
  EXPECT_EQ(Count(out, "Findet die Suche es nicht, starten Sie das Programm erneut: " +
                           MeterUpdate() + " --cli --folder "),
            1)
      << out;
  EXPECT_EQ(Count(out, "mit Ok"), 0);
  EXPECT_EQ(Count(out, "Programm wird abgebrochen !!"), 1);
  // Start mode 0 (DevStartCmd 1): one start command per rate of the default
  // list, in each of the two searches.
  const std::string wire = silent.Receive(1 << 16, 200ms);
  EXPECT_EQ(Count(wire, "\r\n\r\nA.1111\r\n"), 10) << wire;
  // The boot-loader probe of loader kind 1 (0x80) and its repetition (85 01 00 1A).
  EXPECT_EQ(Count(wire, "\x80"), 2);
  EXPECT_EQ(Count(wire, std::string("\x85\x01\x00\x1A", 4)), 2);
}

}  // namespace
}  // namespace mu::test
