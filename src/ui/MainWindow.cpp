#include "ui/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Texts.h"
#include "app/UpdateForm.h"
#include "core/Stringunit.h"

namespace mu {

namespace {

// The status panels' designed widths, in pixels.
constexpr int kPanelWidths[5] = {200, 50, 50, 120, 80};

// Between the progress and the caption in the title, as desktops write it.
const QString kTitleSeparator = QStringLiteral(" \u2014 ");

QString ToQ(std::string_view cp1252) {
  std::u16string wide = WidenText(cp1252);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

// The memo shows CR LF as a line break; a lone CR is dropped.
QString MemoText(std::string_view cp1252) {
  QString s = ToQ(cp1252);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.remove(QLatin1Char('\r'));
  return s;
}

QLabel* MakeStaticText(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setAutoFillBackground(true);
  QPalette p = label->palette();
  p.setColor(QPalette::Window, p.color(QPalette::ToolTipBase));
  label->setPalette(p);
  label->setMinimumWidth(120);
  return label;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption) {
  auto* label = new QLabel(ToQ(caption), parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

MainWindow::MainWindow() {
  setObjectName(QStringLiteral("UpdateForm"));
  setWindowTitle(QStringLiteral("Download :"));  // the caption, kept in caption_
  BuildComponents();
  BuildMenu();
  resize(547, 494);
  // KeyPreview: the form sees every key before the focused component.
  setProperty("KeyPreview", true);
  qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
  if (qApp) qApp->removeEventFilter(this);
}

void MainWindow::BuildComponents() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("Client"));
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(6, 4, 6, 4);

  auto* bevel = new QFrame(central);
  bevel->setObjectName(QStringLiteral("MainBevel"));
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  column->addWidget(bevel);

  auto* group = new QGroupBox(ToQ("Ger\xE4t"), central);
  group->setObjectName(QStringLiteral("UpdateGroupBox"));
  auto* grid = new QGridLayout(group);
  const char* labelNames[4] = {"NameLabel", "SerLabel", "PCBLabel", "SWLabel"};
  const char* captions[4] = {"Name:", "Seriennummer:", "PCB Nummer :", "Version:"};
  const char* fieldNames[4] = {"NameStaticText", "SerStaticText", "PCBStaticText", "SWStaticText"};
  for (int i = 0; i < 4; ++i) {
    grid->addWidget(MakeLabel(group, labelNames[i], captions[i]), i / 2, (i % 2) * 2);
    fields_[i] = MakeStaticText(group, fieldNames[i]);
    grid->addWidget(fields_[i], i / 2, (i % 2) * 2 + 1);
  }
  column->addWidget(group);

  auto* dlLabel = MakeLabel(central, "DLLabel", "Download-Liste");
  dlLabel->hide();
  column->addWidget(dlLabel);
  dlList_ = new QListWidget(central);
  dlList_->setObjectName(QStringLiteral("DLListBox"));
  dlList_->hide();
  column->addWidget(dlList_);

  memo_ = new QPlainTextEdit(central);
  memo_->setObjectName(QStringLiteral("UpdateMemo"));
  memo_->setReadOnly(true);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  column->addWidget(memo_, 1);

  waitPanel_ = new QLabel(ToQ("Bitte warten ..."), central);
  waitPanel_->setObjectName(QStringLiteral("WaitPanel"));
  waitPanel_->setAlignment(Qt::AlignCenter);
  waitPanel_->setStyleSheet(QStringLiteral("color: blue; font-weight: bold; font-size: 24pt;"));
  waitPanel_->hide();
  column->addWidget(waitPanel_);

  stopPanel_ = new QLabel(ToQ("Update wird beendet ..."), central);
  stopPanel_->setObjectName(QStringLiteral("StopPanel"));
  stopPanel_->setAlignment(Qt::AlignCenter);
  stopPanel_->setStyleSheet(QStringLiteral("color: blue; font-size: 16pt;"));
  stopPanel_->hide();
  column->addWidget(stopPanel_);

  progress_ = new QProgressBar(central);
  progress_->setObjectName(QStringLiteral("WaitProgressBar"));
  progress_->setMaximum(40);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  column->addWidget(progress_);

  auto* keyPanel = new QWidget(central);
  keyPanel->setObjectName(QStringLiteral("KeyPanel"));
  auto* row = new QHBoxLayout(keyPanel);
  row->setContentsMargins(0, 0, 0, 0);
  auto* speed = new QToolButton(keyPanel);
  speed->setObjectName(QStringLiteral("SpeedButton1"));
  speed->hide();
  row->addWidget(speed);
  connect(speed, &QToolButton::clicked, this, [this] {
    if (form_) form_->SpeedButton1Click();
  });
  info_ = new QLabel(keyPanel);
  info_->setObjectName(QStringLiteral("InfoStaticText"));
  info_->hide();
  row->addWidget(info_);
  row->addStretch(1);
  ok_ = new QPushButton(QStringLiteral("OK"), keyPanel);
  ok_->setObjectName(QStringLiteral("OkBitBtn"));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, [this] {
    if (form_) form_->OkBitBtnClick();
  });
  row->addWidget(ok_);
  column->addWidget(keyPanel);

  setCentralWidget(central);

  auto* bar = new QStatusBar(this);
  bar->setObjectName(QStringLiteral("UpdateStatusBar"));
  bar->setSizeGripEnabled(false);
  for (int i = 0; i < 5; ++i) {
    panels_[i] = new QLabel(bar);
    panels_[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
    panels_[i]->setMinimumWidth(kPanelWidths[i]);
    panels_[i]->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar->addWidget(panels_[i]);
  }
  panels_[0]->setText(QStringLiteral("Com X"));
  setStatusBar(bar);
}

QAction* MainWindow::AddItem(QMenu* menu, const char* name, const char* caption, int tag) {
  QAction* action = menu->addAction(ToQ(caption));
  action->setObjectName(QString::fromLatin1(name));
  action->setData(tag);
  menuItems_.emplace(name, action);
  return action;
}

void MainWindow::BuildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));

  QMenu* file = bar->addMenu(ToQ("&Datei"));
  file->setObjectName(QStringLiteral("Bearbeiten"));
  file->menuAction()->setObjectName(QStringLiteral("Bearbeiten"));
  menuItems_.emplace("Bearbeiten", file->menuAction());

  QMenu* programming = file->addMenu(ToQ("&Programmieren"));
  programming->setObjectName(QStringLiteral("TGZ47rProgramming"));
  programming->menuAction()->setObjectName(QStringLiteral("TGZ47rProgramming"));
  programming->menuAction()->setVisible(false);
  menuItems_.emplace("TGZ47rProgramming", programming->menuAction());
  const char* devNames[4] = {"DevMultiZ47r", "DevpHZ47r", "DevOxiZ47r", "DevCondZ47r"};
  const char* devCaptions[4] = {"&Multi Z47r ...", "&pH Z47r ...", "&Oxi Z47r ...",
                                "&Cond Z47r ..."};
  for (int i = 0; i < 4; ++i) {
    QAction* item = AddItem(programming, devNames[i], devCaptions[i], i);
    item->setEnabled(false);
    connect(item, &QAction::triggered, this, [this, i] {
      if (form_) form_->TGZ47rProgrammingClick(i);
    });
  }
  connect(AddItem(programming, "LabXXX", "Lab XXX"), &QAction::triggered, this, [this] {
    if (form_) form_->LabXXXClick(0);
  });

  QAction* end = AddItem(file, "UpdateEnd", "&Beenden");
  connect(end, &QAction::triggered, this, [this] {
    if (form_)
      form_->Beenden();
    else
      close();
  });

  QMenu* language = bar->addMenu(ToQ("&Sprache"));
  language->setObjectName(QStringLiteral("Sprache"));
  language->menuAction()->setObjectName(QStringLiteral("Sprache"));
  menuItems_.emplace("Sprache", language->menuAction());
  auto* group = new QActionGroup(this);
  group->setExclusive(true);
  for (auto [name, caption, tag] :
       {std::tuple{"Deutsch", "&Deutsch", 0}, std::tuple{"Englisch", "&Englisch", 1}}) {
    QAction* a = AddItem(language, name, caption, tag);
    a->setCheckable(true);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, tag = tag] {
      if (form_) form_->LanguageClick(tag);
    });
  }

  QMenu* help = bar->addMenu(ToQ("&Hilfe"));
  help->setObjectName(QStringLiteral("Help"));
  help->menuAction()->setObjectName(QStringLiteral("Help"));
  menuItems_.emplace("Help", help->menuAction());
  connect(AddItem(help, "Readme", "&Read me ..."), &QAction::triggered, this, [this] {
    if (form_) form_->ReadmeClick();
  });
  connect(AddItem(help, "SWVersion", "&Version ..."), &QAction::triggered, this, [this] {
    if (form_) form_->SWVersionClick();
  });
}

QAction* MainWindow::MenuItem(std::string_view name) const {
  auto it = menuItems_.find(name);
  return it == menuItems_.end() ? nullptr : it->second;
}

// ---- IUpdateView -------------------------------------------------------------------

void MainWindow::MemoAppend(std::string_view text) { memo_->appendPlainText(MemoText(text)); }
void MainWindow::MemoClear() { memo_->clear(); }

void MainWindow::SetStatusPanel(int panel, std::string_view text) {
  if (panel < 0 || panel >= 5) return;
  QLabel* label = panels_[panel];
  // The designed width is a minimum: a panel grows to its text ("Update
  // [beendet]", "BL-Baud" are wider than their panels in most fonts), and
  // the window with it. A label's size hint includes its minimum, so that
  // is cleared first for the text's own width.
  label->setMinimumWidth(0);
  label->setText(ToQ(text));
  label->setMinimumWidth(std::max(kPanelWidths[panel], label->sizeHint().width()));
}

void MainWindow::RepaintStatusBar() { statusBar()->repaint(); }

// The progress leads the title, where a task bar that cuts it still shows
// it; the window's caption follows. (The application's display name would
// put it into every box's caption instead.)
void MainWindow::SetTitle(std::string_view text) {
  progressTitle_ = ToQ(text);
  ShowTitle();
}

void MainWindow::ShowTitle() {
  const QScopedValueRollback<bool> composing(composingTitle_, true);
  setWindowTitle(progressTitle_.isEmpty() ? caption_ : progressTitle_ + kTitleSeparator + caption_);
}

void MainWindow::changeEvent(QEvent* event) {
  // A caption set from outside (the translation) replaces the caption part.
  if (event->type() == QEvent::WindowTitleChange && !composingTitle_) {
    QString title = windowTitle();
    if (const QString lead = progressTitle_ + kTitleSeparator;
        !progressTitle_.isEmpty() && title.startsWith(lead))
      title.remove(0, lead.size());
    caption_ = title;
    ShowTitle();
  }
  QMainWindow::changeEvent(event);
}

void MainWindow::SetProgressMax(int max) { progress_->setMaximum(max > 0 ? max : 1); }
void MainWindow::SetProgressPosition(int position) {
  progress_->setValue(std::min(position, progress_->maximum()));
}
int MainWindow::ProgressPosition() const { return progress_->value(); }

void MainWindow::SetDeviceField(DeviceField field, std::string_view text) {
  fields_[static_cast<int>(field)]->setText(ToQ(text));
}

void MainWindow::SetDownloadList(const std::vector<std::string>& names) {
  dlList_->clear();
  for (const auto& n : names) dlList_->addItem(ToQ(n));
}

void MainWindow::SetOkEnabled(bool enabled) { ok_->setEnabled(enabled); }

void MainWindow::SetMenuEnabled(std::string_view item, bool enabled) {
  QAction* a = MenuItem(item);
  if (!a) return;
  if (auto locked = lockedStates_.find(a); menusLocked_ && locked != lockedStates_.end())
    locked->second = enabled;  // takes effect when the lock ends
  else
    a->setEnabled(enabled);
}
std::vector<QAction*> MainWindow::LockableItems() const {
  std::vector<QAction*> items;
  QAction* exit = MenuItem("UpdateEnd");
  for (QAction* top : menuBar()->actions()) {
    QMenu* menu = top->menu();
    if (menu && menu->actions().contains(exit)) {
      for (QAction* a : menu->actions())
        if (a != exit && !a->isSeparator()) items.push_back(a);
    } else {
      items.push_back(top);
    }
  }
  return items;
}

void MainWindow::SetMenusLocked(bool locked) {
  if (locked == menusLocked_) return;
  menusLocked_ = locked;
  if (locked) {
    lockedStates_.clear();
    for (QAction* a : LockableItems()) {
      lockedStates_[a] = a->isEnabled();
      a->setEnabled(false);
    }
    return;
  }
  for (auto [a, enabled] : std::exchange(lockedStates_, {})) a->setEnabled(enabled);
}
void MainWindow::SetMenuVisible(std::string_view item, bool visible) {
  if (QAction* a = MenuItem(item)) a->setVisible(visible);
}
void MainWindow::SetMenuChecked(std::string_view item, bool checked) {
  if (QAction* a = MenuItem(item)) a->setChecked(checked);
}

void MainWindow::SetInfoText(std::string_view text, bool visible) {
  info_->setText(ToQ(text));
  info_->setVisible(visible);
}

void MainWindow::ShowWaitPanel(bool visible) { waitPanel_->setVisible(visible); }

void MainWindow::ShowStopPanel(bool visible) {
  stopPanel_->setVisible(visible);
  // Visible at once: the slow steps of closing follow.
  if (visible) stopPanel_->repaint();
}

MsgResult MainWindow::MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                                 MsgButtons buttons) {
  return ShowBox(text, caption, icon, buttons, false);
}

MsgResult MainWindow::ShowBox(std::string_view text, std::string_view caption, MsgIcon icon,
                              MsgButtons buttons, bool defaultNo) {
  if (messageBoxHook_) return messageBoxHook_(text, caption);
  // A closed window asks nothing more: the safe answer.
  if (closed_) return AsksYesNo(buttons) ? MsgResult::No : MsgResult::Ok;
  QMessageBox box(this);
  openBox_ = &box;
  box.setWindowTitle(ToQ(caption));
  box.setText(MemoText(text));
  switch (icon) {
    case MsgIcon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case MsgIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case MsgIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case MsgIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
    case MsgIcon::None:
      break;
  }
  if (AsksYesNo(buttons)) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // The window's language, not the desktop's (Qt ships no German texts
    // for its standard buttons without a translator).
    const bool english = form_ != nullptr && form_->LanguageIndex() == 1;
    box.button(QMessageBox::Yes)->setText(english ? QStringLiteral("Yes") : QStringLiteral("Ja"));
    box.button(QMessageBox::No)->setText(english ? QStringLiteral("No") : QStringLiteral("Nein"));
    if (defaultNo) box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes ? MsgResult::Yes : MsgResult::No;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return MsgResult::Ok;
}

void MainWindow::CloseWindow() {
  // Queued: the window may be asked to close from inside its own start-up.
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void MainWindow::CloseWithoutAsking() {
  closeWithoutAsking_ = true;
  close();
}

bool MainWindow::QuitDuringFlash() {
  const int lang = form_->LanguageIndex() == 1 ? 1 : 0;
  // Asked directly, not through the form: the run goes on while the box
  // waits, and its watchdog with it.
  return ShowBox(texts::kQuitDuringFlash[lang], texts::kCaptionWarning[lang], MsgIcon::Warning,
                 MsgButtons::YesNo, true) == MsgResult::Yes;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Quitting while the meter's flash is written leaves it waiting in its
  // loader with incomplete firmware: the user decides. The answer may come
  // after the run has ended, or after a stop signal has closed the window
  // meanwhile (it took the box away, as below): then the close goes on.
  if (!closed_ && !closeWithoutAsking_ && form_ && form_->FlashInProgress() &&
      !QuitDuringFlash() && !closeWithoutAsking_) {
    event->ignore();
    return;
  }
  // A box waiting for the user would keep the program (and a run behind it)
  // alive: it goes with its safe answer.
  if (openBox_) openBox_->reject();
  if (!closed_ && form_ && !form_->FormClose()) {
    // A run is being cancelled; the form closes the window when it has ended.
    event->ignore();
    return;
  }
  closed_ = true;
  QMainWindow::closeEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // KeyPreview: the form sees every key of its window before the focused
  // component (hidden key commands). A key the focused widget ignores
  // travels on to each of its parents, and this filter sees every stop:
  // only the first, at the widget the key was sent to, counts.
  if (event->type() == QEvent::KeyRelease && form_ &&
      watched == (focusWidget() != nullptr ? focusWidget() : this)) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Escape ends the update under way (a box's Escape stays the box's).
    if (key->key() == Qt::Key_Escape && !key->isAutoRepeat() && !openBox_) form_->StopUpdate();
    if (!key->isAutoRepeat()) {
      const Qt::KeyboardModifiers m = key->modifiers();
      const int shift = (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::AltModifier ? 2 : 0) |
                        (m & Qt::ControlModifier ? 4 : 0);
      if (key->key() >= Qt::Key_F1 && key->key() <= Qt::Key_F24)
        form_->FormKeyUp(0x70 + (key->key() - Qt::Key_F1), shift);  // the function keys' codes
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

IComponentTree* MainWindow::ComponentTree() {
  if (!componentTree_) {
    // The device fields and the service switch show what the program writes
    // into them, never a caption of the window: the translation skips them.
    for (QLabel* field : fields_) field->setProperty(kTagProperty, -1);
    info_->setProperty(kTagProperty, -1);
    componentTree_ = std::make_unique<QtComponentTree>(*this);
  }
  return componentTree_.get();
}

}  // namespace mu
