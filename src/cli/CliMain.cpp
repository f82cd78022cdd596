#include "cli/CliMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "app/Texts.h"
#include "cli/ConsoleView.h"
#include "platform/qt/QtHost.h"

namespace mu {

namespace {

// SIGINT and SIGTERM reach the event loop through a pipe: the handler only
// writes a byte, the loop cancels the run.
int gSignalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(gSignalPipe[1], &byte, 1);
}

class StopSignals {
 public:
  StopSignals() {
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
    installed_ = true;
  }
  ~StopSignals() {
    if (!installed_) return;
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    for (int& fd : gSignalPipe) {
      close(fd);
      fd = -1;
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  int ReadEnd() const { return installed_ ? gSignalPipe[0] : -1; }

 private:
  bool installed_ = false;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

}  // namespace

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
  StopSignals stopSignals;
  bool interrupted = false;
  std::unique_ptr<QSocketNotifier> notifier;
  if (stopSignals.ReadEnd() >= 0) {
    notifier = std::make_unique<QSocketNotifier>(stopSignals.ReadEnd(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [&] {
      char drain[16];
      while (::read(stopSignals.ReadEnd(), drain, sizeof drain) > 0) {
      }
      interrupted = true;
      form.Cancel();
    });
  }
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
  notifier.reset();
  form.FormClose();
  if (interrupted) {
    const int english = form.LanguageIndex() == 1 ? 1 : 0;
    std::printf("%s\n", std::string(texts::kInterrupted[english]).c_str());
    std::fflush(stdout);
    return 130;
  }
  return ExitStatusOf(form.Outcome());
}

}  // namespace mu
