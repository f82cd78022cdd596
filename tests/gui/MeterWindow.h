// The main window on a form whose only port, COM1, leads to a virtual meter:
// attached, started and shown, as the program starts it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/UpdateForm.h"
#include "platform/qt/QtHost.h"
#include "ui/MainWindow.h"

namespace mu::test {

// A classic boot-loader meter that runs firmware 1.00; `extra` adds profile lines.
inline std::string ClassicWindowMeter(std::string_view extra = "") {
  return "device = 11010.000\npcb = 11010.100\nversion = 1.00\nserial = 20261212\n"
         "bsl = classic\nchip-id = F149\nbsl-version = 1.61\nreset-vector = C000\n"
         "version-at = FF00\n" +
         std::string(extra);
}

struct MeterWindow {
  // Every box is answered with `answer` and its text kept in `boxes`.
  MeterWindow(const std::filesystem::path& folder, const std::string& meterLink, long divisor,
              MsgResult answer)
      : form(host, window, Options(folder, meterLink, divisor)) {
    window.SetMessageBoxHook([this, answer](std::string_view text, std::string_view) {
      boxes.emplace_back(text);
      return answer;
    });
    window.Attach(&form);
  }
  // Starts the form (false when a configuration file is missing) and shows the window.
  bool Start() {
    if (!form.Start()) return false;
    window.show();
    return true;
  }

  QtHost host;
  MainWindow window;
  std::vector<std::string> boxes;
  TUpdateForm form;

 private:
  static UpdateFormOptions Options(const std::filesystem::path& folder,
                                   const std::string& meterLink, long divisor) {
    UpdateFormOptions options;
    options.Folder = folder;
    options.DelayDivisor = divisor;
    options.Ports.emplace();
    (*options.Ports)[1] = meterLink;
    return options;
  }
};

}  // namespace mu::test
