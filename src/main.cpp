// meterupdate: the window, or with --cli the console.
#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "cli/CliMain.h"
#include "ui/GuiMain.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto commandLine = mu::ParseCommandLine(args, error);
  if (!commandLine) {
    std::fprintf(stderr, "meterupdate: %s\n\n%s", error.c_str(), mu::UsageText());
    return mu::kExitUsage;
  }
  if (commandLine->Help) {
    std::fputs(mu::UsageText(), stdout);
    return 0;
  }
  return commandLine->Cli ? mu::RunCli(argc, argv, *commandLine)
                          : mu::RunGui(argc, argv, *commandLine);
}
