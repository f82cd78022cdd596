// What the update logic shows and asks, independent of any widget toolkit.
// The Qt main window and the console each implement it; tests record it.
// Texts are Windows-1252 bytes; the implementation widens them.
//
// Threading: GUI thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mu {

class IComponentTree;

enum class DeviceField { Name, Serial, Pcb, Software };

enum class MsgIcon { None, Error, Information, Warning, Question };
// YesNoReflash: Yes and No as YesNo, for the one question whether to write
// firmware that the meter holds already (or a newer one); the window shows it
// as any other, the console answers it Yes only when told to force.
enum class MsgButtons { Ok, YesNo, YesNoReflash };
constexpr bool AsksYesNo(MsgButtons buttons) { return buttons != MsgButtons::Ok; }
enum class MsgResult { Ok, Yes, No };

class IUpdateView {
 public:
  virtual ~IUpdateView() = default;

  // UpdateMemo. A text may hold CR LF and then fills several lines.
  virtual void MemoAppend(std::string_view text) = 0;
  virtual void MemoClear() = 0;

  // UpdateStatusBar panels 0..4; RepaintStatusBar shows them at once.
  virtual void SetStatusPanel(int panel, std::string_view text) = 0;
  virtual void RepaintStatusBar() = 0;
  // The application title (task bar / console status).
  virtual void SetTitle(std::string_view text) = 0;

  // WaitProgressBar.
  virtual void SetProgressMax(int max) = 0;
  virtual void SetProgressPosition(int position) = 0;
  virtual int ProgressPosition() const = 0;

  // NameStaticText, SerStaticText, PCBStaticText, SWStaticText.
  virtual void SetDeviceField(DeviceField field, std::string_view text) = 0;

  // DLListBox: the firmware files found at start.
  virtual void SetDownloadList(const std::vector<std::string>& names) = 0;

  // OkBitBtn.
  virtual void SetOkEnabled(bool enabled) = 0;

  // Menu items by component name ("DevMultiZ47r", "Sprache", ...).
  virtual void SetMenuEnabled(std::string_view item, bool enabled) = 0;
  virtual void SetMenuVisible(std::string_view item, bool visible) = 0;
  virtual void SetMenuChecked(std::string_view item, bool checked) = 0;
  // The whole menu bar while a loader run holds the line: a box opened from
  // a menu would run a nested loop under the driver.
  virtual void SetMenusLocked(bool /*locked*/) {}

  // InfoStaticText: the hidden service modes.
  virtual void SetInfoText(std::string_view /*text*/, bool /*visible*/) {}

  // WaitPanel ("Bitte warten ...") and StopPanel ("Update wird beendet ...").
  virtual void ShowWaitPanel(bool visible) = 0;
  virtual void ShowStopPanel(bool visible) = 0;

  // Modal message box; blocks until answered.
  virtual MsgResult MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                               MsgButtons buttons) = 0;

  // A diagnostic line for service (a loader's failure with step and
  // address): the console writes it to its error output; the window shows
  // it in the memo only in debug mode, which the form does itself.
  virtual void Diagnostic(std::string_view /*text*/) {}

  // Ends the program's window (the close handler of the form runs first).
  virtual void CloseWindow() = 0;

  // The window's components for the translation (lang/Language.h); null
  // where there are no captions to translate (the console, tests).
  virtual IComponentTree* ComponentTree() { return nullptr; }
};

// A view that hands everything to another one; a layer in front of a view
// (the run log, the watchdog's pause during a question) overrides what it
// watches.
class ForwardingView : public IUpdateView {
 public:
  explicit ForwardingView(IUpdateView& inner) : inner_(inner) {}

  void MemoAppend(std::string_view text) override { inner_.MemoAppend(text); }
  void MemoClear() override { inner_.MemoClear(); }
  void SetStatusPanel(int panel, std::string_view text) override {
    inner_.SetStatusPanel(panel, text);
  }
  void RepaintStatusBar() override { inner_.RepaintStatusBar(); }
  void SetTitle(std::string_view text) override { inner_.SetTitle(text); }
  void SetProgressMax(int max) override { inner_.SetProgressMax(max); }
  void SetProgressPosition(int position) override { inner_.SetProgressPosition(position); }
  int ProgressPosition() const override { return inner_.ProgressPosition(); }
  void SetDeviceField(DeviceField field, std::string_view text) override {
    inner_.SetDeviceField(field, text);
  }
  void SetDownloadList(const std::vector<std::string>& names) override {
    inner_.SetDownloadList(names);
  }
  void SetOkEnabled(bool enabled) override { inner_.SetOkEnabled(enabled); }
  void SetMenuEnabled(std::string_view item, bool enabled) override {
    inner_.SetMenuEnabled(item, enabled);
  }
  void SetMenuVisible(std::string_view item, bool visible) override {
    inner_.SetMenuVisible(item, visible);
  }
  void SetMenuChecked(std::string_view item, bool checked) override {
    inner_.SetMenuChecked(item, checked);
  }
  void SetMenusLocked(bool locked) override { inner_.SetMenusLocked(locked); }
  void SetInfoText(std::string_view text, bool visible) override {
    inner_.SetInfoText(text, visible);
  }
  void ShowWaitPanel(bool visible) override { inner_.ShowWaitPanel(visible); }
  void ShowStopPanel(bool visible) override { inner_.ShowStopPanel(visible); }
  MsgResult MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                       MsgButtons buttons) override {
    return inner_.MessageBox(text, caption, icon, buttons);
  }
  void Diagnostic(std::string_view text) override { inner_.Diagnostic(text); }
  void CloseWindow() override { inner_.CloseWindow(); }
  IComponentTree* ComponentTree() override { return inner_.ComponentTree(); }

 protected:
  IUpdateView& inner_;
};

}  // namespace mu
