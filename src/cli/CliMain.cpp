#include "cli/CliMain.h"

#include <QCoreApplication>

#include "cli/ConsoleView.h"
#include "platform/qt/QtHost.h"

namespace mu {

int ExitStatusOf(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::Completed: return 0;
    case UpdateOutcome::None:
    case UpdateOutcome::NoDownload: return 1;
    case UpdateOutcome::Aborted: return 2;
    case UpdateOutcome::NoMeter: return 3;
    case UpdateOutcome::ConfigMissing: return 4;
  }
  return 1;
}

int RunCli(int& argc, char** argv, const CommandLine& commandLine) {
  QCoreApplication app(argc, argv);
  QtHost host;
  ConsoleView view(commandLine.Answer);
  TUpdateForm form(host, view, commandLine.Form);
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
    if (!ended) QCoreApplication::exec();
    if (form.Outcome() == UpdateOutcome::Aborted && retriesLeft-- > 0) continue;
    break;
  }
  // The meter takes the last command before the ports close and get their
  // original settings back (closing at once can cut the command off).
  host.Wait(200, true);
  form.FormClose();
  return ExitStatusOf(form.Outcome());
}

}  // namespace mu
