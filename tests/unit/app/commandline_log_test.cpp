// The command line's --log, --folder and --version, and the statuses the run
// log names, which must be those the console ends with.
#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "app/RunLog.h"
#include "cli/CliMain.h"

namespace mu {
namespace {

TEST(CommandLineLog, logFolderAndVersion) {
  std::string error;
  auto cl = ParseCommandLine({"--cli", "--log", "/tmp/run.log", "--folder", "x"}, error);
  ASSERT_TRUE(cl) << error;
  EXPECT_EQ(cl->LogFile, "/tmp/run.log");
  EXPECT_TRUE(cl->FolderGiven);

  cl = ParseCommandLine({"--version"}, error);
  ASSERT_TRUE(cl);
  EXPECT_TRUE(cl->Version);
  EXPECT_FALSE(cl->FolderGiven);
  EXPECT_TRUE(cl->LogFile.empty());

  for (const auto& args :
       {std::vector<std::string>{"--log"}, std::vector<std::string>{"--log", ""}}) {
    error.clear();
    EXPECT_FALSE(ParseCommandLine(args, error));
    EXPECT_NE(error.find("--log"), std::string::npos) << error;
  }
}

TEST(CommandLineLog, outcomeTexts_nameTheConsolesExitStatus) {
  for (UpdateOutcome o :
       {UpdateOutcome::Completed, UpdateOutcome::NoDownload, UpdateOutcome::Aborted,
        UpdateOutcome::NoMeter, UpdateOutcome::ConfigMissing}) {
    const std::string status = "(status " + std::to_string(ExitStatusOf(o)) + ")";
    EXPECT_NE(OutcomeText(o).find(status), std::string::npos) << OutcomeText(o);
  }
}

}  // namespace
}  // namespace mu
