// A view that records what the update logic shows, for tests without widgets.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "app/View.h"

namespace mu::test {

class RecordingView final : public IUpdateView {
 public:
  struct Box {
    std::string text, caption;
    MsgIcon icon;
    MsgButtons buttons;
  };

  void MemoAppend(std::string_view text) override { memo.emplace_back(text); }
  void MemoClear() override { memo.clear(); }
  void SetStatusPanel(int panel, std::string_view text) override { panels[panel] = text; }
  void RepaintStatusBar() override { ++repaints; }
  void SetTitle(std::string_view text) override { title = text; }
  void SetProgressMax(int max) override { progressMax = max; }
  void SetProgressPosition(int position) override { progress = position; }
  int ProgressPosition() const override { return progress; }
  void SetDeviceField(DeviceField field, std::string_view text) override {
    fields[static_cast<int>(field)] = text;
  }
  void SetDownloadList(const std::vector<std::string>& names) override { downloadList = names; }
  void SetOkEnabled(bool enabled) override { okEnabled = enabled; }
  void SetMenuEnabled(std::string_view item, bool on) override {
    menuEnabled[std::string(item)] = on;
  }
  void SetMenuVisible(std::string_view item, bool on) override {
    menuVisible[std::string(item)] = on;
  }
  void SetMenuChecked(std::string_view item, bool on) override {
    menuChecked[std::string(item)] = on;
  }
  void SetMenusLocked(bool locked) override { menusLocked = locked; }
  void SetInfoText(std::string_view text, bool visible) override {
    infoText = text;
    infoVisible = visible;
  }
  void ShowWaitPanel(bool visible) override { waitPanel = visible; }
  void ShowStopPanel(bool visible) override { stopPanel = visible; }
  MsgResult MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                       MsgButtons buttons) override {
    boxes.push_back(Box{std::string(text), std::string(caption), icon, buttons});
    // What happens while the box waits for the user (time passing).
    if (auto whileOpen = std::exchange(onBox, nullptr)) whileOpen();
    return AsksYesNo(buttons) ? answer : MsgResult::Ok;
  }
  void CloseWindow() override { closeRequested = true; }

  std::vector<std::string> memo;
  std::map<int, std::string> panels;
  int repaints = 0;
  std::string title;
  int progressMax = 40, progress = 0;
  std::map<int, std::string> fields;
  std::vector<std::string> downloadList;
  bool okEnabled = true;
  std::map<std::string, bool> menuEnabled, menuVisible, menuChecked;
  bool menusLocked = false;
  bool waitPanel = false, stopPanel = false;
  std::string infoText;
  bool infoVisible = false;
  std::vector<Box> boxes;
  MsgResult answer = MsgResult::No;
  std::function<void()> onBox;  // runs once, inside the next box
  bool closeRequested = false;
};

}  // namespace mu::test
