// The answers the command line gives the console's questions: --yes, --no,
// --force and which of them exclude each other.
#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace mu {
namespace {

TEST(CommandLine, answersAndForce_orTheConflictNamed) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    std::optional<bool> answer;
    bool force;
  } cases[] = {
      {{"--cli"}, true, std::nullopt, false},
      {{"--cli", "--yes"}, true, true, false},
      {{"--cli", "--force"}, true, std::nullopt, true},
      {{"--cli", "--yes", "--force"}, true, true, true},
      {{"--force", "--yes", "--yes"}, true, true, true},
      {{"--cli", "--no"}, true, false, false},
      {{"--cli", "--force", "--no"}, false, {}, false},
      {{"--no", "--force"}, false, {}, false},
      {{"--yes", "--no"}, false, {}, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    std::string error;
    const auto cl = ParseCommandLine(c.args, error);
    ASSERT_EQ(cl.has_value(), c.ok) << error;
    if (!cl) {
      // The message names the options in conflict, whichever came first.
      EXPECT_NE(error.find("--no"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(cl->Answer, c.answer);
    EXPECT_EQ(cl->Force, c.force);
  }
}

TEST(CommandLine, helpNamesForce_andNoOkButtonForTheConsole) {
  const std::string usage = UsageText();
  EXPECT_NE(usage.find("[--force]"), std::string::npos);
  EXPECT_NE(usage.find("  --force  "), std::string::npos);
  EXPECT_EQ(usage.find("press OK"), std::string::npos);
}

}  // namespace
}  // namespace mu
