// meterupdate: the window, or with --cli the console.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "app/CommandLine.h"
#include "app/RunLog.h"
#include "app/UpdateJournal.h"
#include "app/UserFolder.h"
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
  if (commandLine->Version) {
    std::printf("%s\n", mu::VersionText());
    return 0;
  }
  std::string folderProblem;
  if (!commandLine->FolderGiven && !commandLine->ListPorts) {
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto choice = mu::ChooseProgramFolder(
        ".", [](const char* name) { return std::getenv(name); },
        mu::InstalledDemoFolder(executable));
    folderProblem = choice.Problem;
    if (!folderProblem.empty()) std::fprintf(stderr, "meterupdate: %s\n", folderProblem.c_str());
    commandLine->Form.Folder = choice.Folder;
    commandLine->Form.UserFolder = choice.UserFolder;
  }
  // The update journal lives in the user's state folder; without a home it
  // stays beside the program folder's files.
  commandLine->Form.JournalFolder =
      mu::JournalFolder([](const char* name) { return std::getenv(name); });
  if (commandLine->Form.JournalFolder.empty())
    commandLine->Form.JournalFolder = commandLine->Form.Folder / ".meterupdate-state";
  if (!commandLine->LogFile.empty()) {
    auto log = mu::RunLog::Open(commandLine->LogFile, error);
    if (!log) {
      std::fprintf(stderr, "meterupdate: %s\n", error.c_str());
      return mu::kExitUsage;
    }
    std::error_code ec;
    auto folder = std::filesystem::absolute(commandLine->Form.Folder, ec);
    log->WriteUtf8("start",
                   std::string(mu::VersionText()) + (commandLine->Cli ? ", console" : ", window") +
                       (commandLine->Form.Debug ? ", debug" : "") + ", folder " +
                       (ec ? commandLine->Form.Folder : folder).lexically_normal().string() +
                       (commandLine->Form.UserFolder ? " (the user's folder)" : ""));
    if (!folderProblem.empty()) log->WriteUtf8("folder", folderProblem);
    commandLine->Form.Log = std::move(log);
  }
  return commandLine->Cli ? mu::RunCli(argc, argv, *commandLine)
                          : mu::RunGui(argc, argv, *commandLine);
}
