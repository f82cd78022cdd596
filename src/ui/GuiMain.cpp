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
  return QApplication::exec();
}

}  // namespace mu
