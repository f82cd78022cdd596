#include "ui/GuiMain.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/qt/QtHost.h"
#include "platform/qt/StopSignals.h"
#include "ui/MainWindow.h"

namespace mu {

bool DisplayAvailable(const std::function<const char*(const char*)>& env) {
  const auto set = [&env](const char* name) {
    const char* value = env(name);
    return value != nullptr && *value != '\0';
  };
  const bool x11 = set("DISPLAY");
  const bool wayland = set("WAYLAND_DISPLAY") || set("WAYLAND_SOCKET");
  const char* chosen = env("QT_QPA_PLATFORM");
  if (chosen == nullptr || *chosen == '\0') return x11 || wayland;
  // "name:options", several separated by ';' (tried in order). Platforms
  // other than these two (offscreen, vnc, eglfs, ...) need no display server.
  std::string_view list(chosen);
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(';'), list.size());
    const std::string_view entry = list.substr(0, end);
    const std::string_view name = entry.substr(0, entry.find(':'));
    if (name == "xcb" ? x11 : name.starts_with("wayland") ? wayland : !name.empty()) return true;
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

int RunGui(int& argc, char** argv, const CommandLine& commandLine) {
  // Qt would abort here with advice about reinstalling; say what is missing.
  if (!DisplayAvailable([](const char* name) { return std::getenv(name); })) {
    std::fputs(
        "meterupdate: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are "
        "unset); --cli runs the update on the console\n",
        stderr);
    return kExitUsage;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("meterupdate"));
  QtHost host;
  MainWindow window;
  TUpdateForm form(host, window, commandLine.Form);
  window.Attach(&form);
  // A stop signal closes the window as its close box does (a run ends
  // first), without asking: nobody may be there to answer.
  StopSignals stopSignals([&window] { window.CloseWithoutAsking(); });
  if (!form.Start() || window.Closed()) return 0;
  window.show();
  // For the start-up benchmark: end as soon as the window has been shown.
  if (qEnvironmentVariableIsSet("MU_QUIT_WHEN_SHOWN"))
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  return QApplication::exec();
}

}  // namespace mu
