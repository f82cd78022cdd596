#include "ui/GuiMain.h"

#include <QApplication>

#include "platform/qt/QtHost.h"
#include "ui/MainWindow.h"

namespace mu {

int RunGui(int& argc, char** argv, const CommandLine& commandLine) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("meterupdate"));
  QtHost host;
  MainWindow window;
  TUpdateForm form(host, window, commandLine.Form);
  window.Attach(&form);
  if (!form.Start()) return 0;
  window.show();
  // For the start-up benchmark: end as soon as the window has been shown.
  if (qEnvironmentVariableIsSet("MU_QUIT_WHEN_SHOWN"))
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  return QApplication::exec();
}

}  // namespace mu
