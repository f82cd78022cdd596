// Fault specs and how often they hit.
#include <gtest/gtest.h>

#include "Faults.h"
#include "SessionSteps.h"

namespace metersim {
namespace {

// The occurrence is 1 unless given, and "all" gives 0. Count holds the number for noise (3 when
// omitted), silence-after, reconnect and chatter, and chatter's optional third field becomes its
// Command. Text keeps the spec exactly as written.
TEST(Faults, parse_readsEveryKind) {
  struct Case {
    const char* Text;
    FaultKind Kind;
    const char* Command;
    unsigned Occurrence, Count;
  } cases[] = {
      {"lose-reply:A.2000", FaultKind::LoseReply, "A.2000", 1, 0},
      {"split-reply:A.2001:2", FaultKind::SplitReply, "A.2001", 2, 0},
      {"corrupt-reply:*:all", FaultKind::CorruptReply, "*", 0, 0},
      {"reject:A.1200:all", FaultKind::Reject, "A.1200", 0, 0},
      {"lose-reply:wake", FaultKind::LoseReply, "wake", 1, 0},
      {"lose-reply:U.606", FaultKind::LoseReply, "U.606", 1, 0},
      {"noise-between-lines", FaultKind::NoiseBetweenLines, "", 1, 3},
      {"noise-between-lines:5", FaultKind::NoiseBetweenLines, "", 1, 5},
      {"silence-after:0", FaultKind::SilenceAfter, "", 1, 0},
      {"silence-after:5", FaultKind::SilenceAfter, "", 1, 5},
      {"nak:rx-data:3", FaultKind::Nak, "rx-data", 3, 0},
      {"silence-from:rx-data:7", FaultKind::SilenceFrom, "rx-data", 7, 0},
      {"nak:sync", FaultKind::Nak, "sync", 1, 0},
      {"misread:tx-data:all", FaultKind::Misread, "tx-data", 0, 0},
      {"lose-reply:erase", FaultKind::LoseReply, "erase", 1, 0},
      {"corrupt-reply:version", FaultKind::CorruptReply, "version", 1, 0},
      {"hangup:A.5588", FaultKind::HangUp, "A.5588", 1, 0},
      {"hangup:erase:2", FaultKind::HangUp, "erase", 2, 0},
      {"hangup:srec:all", FaultKind::HangUp, "srec", 0, 0},
      {"hangup:D:3", FaultKind::HangUp, "D", 3, 0},
      {"reconnect:0", FaultKind::Reconnect, "", 1, 0},
      {"reconnect:500", FaultKind::Reconnect, "", 1, 500},
      {"chatter:1", FaultKind::Chatter, "", 1, 1},
      {"chatter:10000:A.2000", FaultKind::Chatter, "A.2000", 1, 10000},
      {"chatter:5:tx-data", FaultKind::Chatter, "tx-data", 1, 5},
  };
  for (const auto& c : cases) {
    std::string error;
    auto f = ParseFault(c.Text, error);
    ASSERT_TRUE(f) << c.Text << ": " << error;
    EXPECT_EQ(f->Kind, c.Kind) << c.Text;
    EXPECT_EQ(f->Command, c.Command) << c.Text;
    EXPECT_EQ(f->Occurrence, c.Occurrence) << c.Text;
    EXPECT_EQ(f->Count, c.Count) << c.Text;
    EXPECT_EQ(f->Text, c.Text);
  }
}

// Each of these is refused with an error message. They include a missing target, a bare number as
// target, an occurrence of 0 or not a number, an extra field, an unknown kind and noise of 0. Also
// refused are an unknown step name, reconnect at 600001, chatter at 0 or 10001, and chatter aimed
// at "*" or an unknown target.
TEST(Faults, parse_refusesMalformedSpecs) {
  for (const char* text : {"",
                           "lose-reply",
                           "lose-reply:2000",
                           "lose-reply:A.2000:0",
                           "lose-reply:A.2000:x",
                           "lose-reply:A.2000:1:2",
                           "silence-after",
                           "silence-after:x",
                           "bogus:A.1000",
                           "noise-between-lines:0",
                           "noise-between-lines:1:2",
                           "nak:rx-block",
                           "misread",
                           "hangup",
                           "hangup:load",
                           "hangup:A.5588:0",
                           "reconnect",
                           "reconnect:x",
                           "reconnect:600001",
                           "reconnect:5:A.2000",
                           "chatter",
                           "chatter:0",
                           "chatter:10001",
                           "chatter:x",
                           "chatter:10:bogus",
                           "chatter:10:*",
                           "chatter:10:A.2000:2"}) {
    std::string error;
    EXPECT_FALSE(ParseFault(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// Hits counts each kind and command apart. Calls for A.2001 or for SplitReply do not advance the
// count for LoseReply on A.2000, so the second call for it hits and returns the spec's text. The
// third call no longer hits.
TEST(Faults, hits_theChosenOccurrenceOnly_countingEachCommandApart) {
  FaultPlan plan(Faults({"lose-reply:A.2000:2"}));
  EXPECT_FALSE(plan.Hits(FaultKind::LoseReply, "A.2000"));
  EXPECT_FALSE(plan.Hits(FaultKind::LoseReply, "A.2001"));
  EXPECT_FALSE(plan.Hits(FaultKind::SplitReply, "A.2000"));
  EXPECT_EQ(plan.Hits(FaultKind::LoseReply, "A.2000"), "lose-reply:A.2000:2");
  EXPECT_FALSE(plan.Hits(FaultKind::LoseReply, "A.2000"));
}

// "all" hits every time. "*" counts every command, the wake step included: A.1111 is the 1st, wake
// the 2nd and A.2003 the 3rd, which is hit.
TEST(Faults, hits_everyOccurrenceWithAll_andAnyCommandWithStar) {
  FaultPlan plan(Faults({"reject:A.1200:all", "split-reply:*:3"}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(plan.Hits(FaultKind::Reject, "A.1200"));
  EXPECT_FALSE(plan.Hits(FaultKind::SplitReply, "A.1111"));
  EXPECT_FALSE(plan.Hits(FaultKind::SplitReply, "wake"));
  EXPECT_TRUE(plan.Hits(FaultKind::SplitReply, "A.2003"));
}

// An empty plan gives no noise, no silence, no reconnect and a null chatter. Specs supply their
// numbers, and Chatter points to the chatter spec.
TEST(Faults, plan_givesNoiseSilenceReconnectAndChatterSettings) {
  EXPECT_EQ(FaultPlan().NoiseBytes(), 0u);
  EXPECT_FALSE(FaultPlan().SilenceAfter());
  EXPECT_FALSE(FaultPlan().ReconnectMs());
  EXPECT_EQ(FaultPlan().Chatter(), nullptr);
  FaultPlan plan(
      Faults({"noise-between-lines:4", "silence-after:7", "reconnect:250", "chatter:30:A.1000"}));
  EXPECT_EQ(plan.NoiseBytes(), 4u);
  EXPECT_EQ(plan.SilenceAfter(), 7u);
  EXPECT_EQ(plan.ReconnectMs(), 250u);
  ASSERT_NE(plan.Chatter(), nullptr);
  EXPECT_EQ(plan.Chatter()->Count, 30u);
  EXPECT_EQ(plan.Chatter()->Command, "A.1000");
}

}  // namespace
}  // namespace metersim
