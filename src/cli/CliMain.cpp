#include "cli/CliMain.h"

#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Texts.h"
#include "cli/ConsoleAdvice.h"
#include "cli/ConsoleView.h"
#include "cli/PortListing.h"
#include "platform/qt/QtHost.h"
#include "platform/qt/StopSignals.h"

namespace mu {

int ExitStatusOf(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::Completed:
      return 0;
    case UpdateOutcome::None:
    case UpdateOutcome::NoDownload:
      return 1;
    case UpdateOutcome::Aborted:
      return 2;
    case UpdateOutcome::NoMeter:
      return 3;
    case UpdateOutcome::ConfigMissing:
      return 4;
  }
  return 1;
}

int RunCli(int& argc, char** argv, const CommandLine& commandLine) {
  if (commandLine.ListPorts) return ListPorts(commandLine);
  // As started: Qt takes its own options out of argv.
  const std::string command = ShellCommand(std::vector<std::string>(argv, argv + argc));
  QCoreApplication app(argc, argv);
  QtHost host;
  bool interrupted = false;
  ConsoleView* console = nullptr;
  TUpdateForm* running = nullptr;
  StopSignals stopSignals([&] {
    interrupted = true;
    if (console) console->Stop();
    if (running) running->Cancel();
    // A stop ends the program even when the run had already ended.
    QCoreApplication::quit();
  });
  ConsoleView view(ConsoleSettings{.Answer = commandLine.Answer,
                                   .Force = commandLine.Force,
                                   .Command = command,
                                   .StopFd = stopSignals.PendingFd()});
  console = &view;
  TUpdateForm form(host, view, commandLine.Form);
  running = &form;
  if (!form.Start()) return ExitStatusOf(form.Outcome());

  int retriesLeft = commandLine.Retries;
  bool ended = false;
  form.SetOnOutcome([&](UpdateOutcome) {
    ended = true;
    QCoreApplication::quit();
  });
  for (;;) {
    ended = false;
    form.OkBitBtnClick();
    if (!ended && !interrupted) QCoreApplication::exec();
    if (interrupted) break;
    if (form.Outcome() == UpdateOutcome::Aborted && retriesLeft-- > 0) continue;
    break;
  }
  // The meter takes the last command before the ports close and get their
  // original settings back (closing at once can cut the command off).
  if (!interrupted) host.Wait(200, true);
  form.FormClose();
  view.Finish();
  if (interrupted) {
    const int english = form.LanguageIndex() == 1 ? 1 : 0;
    std::printf("%s\n", std::string(texts::kInterrupted[english]).c_str());
    std::fflush(stdout);
    return 130;
  }
  return ExitStatusOf(form.Outcome());
}

}  // namespace mu
