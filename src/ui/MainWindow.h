// The Qt main window: the components of the update window under their
// component names, implementing the view of the update logic.
#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/View.h"
#include "ui/QtComponentTree.h"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace mu {

class TUpdateForm;

class MainWindow final : public QMainWindow, public IUpdateView {
 public:
  MainWindow();
  ~MainWindow() override;

  // Connects the window's handlers to the form's logic.
  void Attach(TUpdateForm* form) { form_ = form; }

  // Tests answer message boxes without a modal loop.
  using MessageBoxHook = std::function<MsgResult(std::string_view text, std::string_view caption)>;
  void SetMessageBoxHook(MessageBoxHook hook) { messageBoxHook_ = std::move(hook); }

  QAction* MenuItem(std::string_view name) const;
  // The window has closed (a stop signal may close it during the start-up).
  bool Closed() const { return closed_; }
  // Closes as a stop signal must: without the question a close while the
  // meter's flash is being written asks otherwise (nobody may be there to
  // answer it).
  void CloseWithoutAsking();

  // IUpdateView
  void MemoAppend(std::string_view text) override;
  void MemoClear() override;
  void SetStatusPanel(int panel, std::string_view text) override;
  void RepaintStatusBar() override;
  void SetTitle(std::string_view text) override;
  void SetProgressMax(int max) override;
  void SetProgressPosition(int position) override;
  int ProgressPosition() const override;
  void SetDeviceField(DeviceField field, std::string_view text) override;
  void SetDownloadList(const std::vector<std::string>& names) override;
  void SetOkEnabled(bool enabled) override;
  void SetMenuEnabled(std::string_view item, bool enabled) override;
  void SetMenuVisible(std::string_view item, bool visible) override;
  void SetMenusLocked(bool locked) override;
  void SetMenuChecked(std::string_view item, bool checked) override;
  void SetInfoText(std::string_view text, bool visible) override;
  void ShowWaitPanel(bool visible) override;
  void ShowStopPanel(bool visible) override;
  MsgResult MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                       MsgButtons buttons) override;
  void CloseWindow() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildComponents();
  void BuildMenu();
  QAction* AddItem(QMenu* menu, const char* name, const char* caption, int tag = 0);
  MsgResult ShowBox(std::string_view text, std::string_view caption, MsgIcon icon,
                    MsgButtons buttons, bool defaultNo);
  // A close while a boot loader writes the meter's flash: true when the user
  // quits anyway.
  bool QuitDuringFlash();
  void ShowTitle();

  TUpdateForm* form_ = nullptr;
  MessageBoxHook messageBoxHook_;
  std::map<std::string, QAction*, std::less<>> menuItems_;
  QPlainTextEdit* memo_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* panels_[5] = {};
  QLabel* fields_[4] = {};
  QListWidget* dlList_ = nullptr;
  QPushButton* ok_ = nullptr;
  QLabel* waitPanel_ = nullptr;
  QLabel* info_ = nullptr;
  QLabel* stopPanel_ = nullptr;
  bool closed_ = false;
  bool closeWithoutAsking_ = false;  // a stop signal came: no question any more
  // The box that waits for the user: a close (the window's, File/Exit, a
  // stop signal) takes it away, so that nothing waits behind it.
  QPointer<QMessageBox> openBox_;
  // While a run holds the line every menu item but File/Exit is off; the
  // items' own states (what the form sets meanwhile) come back afterwards.
  bool menusLocked_ = false;
  std::map<QAction*, bool> lockedStates_;
  // The items a lock turns off: all but File/Exit.
  std::vector<QAction*> LockableItems() const;
  // The title is the progress (SetTitle), when there is one, and the
  // window's caption (translated like any caption).
  QString caption_;
  QString progressTitle_;
  bool composingTitle_ = false;

 public:
  IComponentTree* ComponentTree() override;

 private:
  std::unique_ptr<QtComponentTree> componentTree_;  // made on first use
};

}  // namespace mu
