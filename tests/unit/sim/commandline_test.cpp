// metersim's command line.
#include <gtest/gtest.h>

#include "CommandLine.h"

namespace metersim {
namespace {

// Values come either as the next argument or after '='. --wire-speed takes no value, and the fault
// specs are kept in command-line order.
TEST(CommandLine, readsEveryOption_inBothForms) {
  auto r = ParseCommandLine({"--pty", "/tmp/m1", "--profile=p.profile", "--flash-out", "flash.txt",
                             "--files-out=files", "--log", "log.txt", "--wire-speed", "--fault",
                             "lose-reply:A.2000", "--fault=silence-after:5"});
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(r.Value.Link, "/tmp/m1");
  EXPECT_EQ(r.Value.ProfilePath, "p.profile");
  EXPECT_EQ(r.Value.FlashOut, "flash.txt");
  EXPECT_EQ(r.Value.FilesOut, "files");
  EXPECT_EQ(r.Value.LogPath, "log.txt");
  EXPECT_TRUE(r.Value.WireSpeed);
  ASSERT_EQ(r.Value.Faults.size(), 2u);
  EXPECT_EQ(r.Value.Faults[0].Kind, FaultKind::LoseReply);
  EXPECT_EQ(r.Value.Faults[1].Count, 5u);
}

// Refused here: no arguments, a missing --pty, an option without its value, an empty value after
// '=', an unknown option, a stray positional argument, a value on a flag, and a fault spec that
// the fault parser rejects.
TEST(CommandLine, refusesBadUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--profile", "p"},
      {"--pty"},
      {"--pty", "/tmp/m", "--log"},
      {"--pty", "/tmp/m", "--log="},
      {"--pty", "/tmp/m", "--colour"},
      {"--pty", "/tmp/m", "extra"},
      {"--pty", "/tmp/m", "--wire-speed=1"},
      {"--pty", "/tmp/m", "--fault", "lose-reply"},
  };
  for (const auto& args : cases)
    EXPECT_NE(ParseCommandLine(args).Error, "") << ::testing::PrintToString(args);
}

// --help alone gives no error even though --pty is missing.
TEST(CommandLine, help_needsNoLink) {
  auto r = ParseCommandLine({"--help"});
  EXPECT_TRUE(r.Value.Help);
  EXPECT_EQ(r.Error, "");
}

}  // namespace
}  // namespace metersim
