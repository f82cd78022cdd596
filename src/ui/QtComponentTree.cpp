#include "ui/QtComponentTree.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <cstring>

namespace mu {

namespace {

std::u16string ToTree(const QString& text) {
  QString s = text;
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return s.toStdU16String();
}

QString FromTree(std::u16string_view text) {
  QString s = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

bool IsClass(const QObject& object, const char* name) {
  return std::strcmp(object.metaObject()->className(), name) == 0;
}

// The tab widget whose page `widget` is, or null.
QTabWidget* PageOwner(const QWidget& widget) {
  auto* stack = qobject_cast<QStackedWidget*>(widget.parentWidget());
  return stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
}

bool IsComponentName(const QString& name) {
  return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

// ---- menu items ------------------------------------------------------------------------

void ForEachNamedAction(const QList<QAction*>& actions,
                        const std::function<void(IMenuItem&)>& visit);

class ActionItem final : public IMenuItem {
 public:
  explicit ActionItem(QAction& action) : action_(action) {}
  std::u16string Name() const override { return action_.objectName().toStdU16String(); }
  std::u16string Caption() const override { return ToTree(action_.text()); }
  void SetCaption(std::u16string_view caption) override { action_.setText(FromTree(caption)); }
  std::u16string Hint() const override { return ToTree(action_.statusTip()); }
  void SetHint(std::u16string_view hint) override {
    // Leaves a hint that did not change alone, so no empty status tip is set.
    if (QString h = FromTree(hint); h != action_.statusTip()) action_.setStatusTip(h);
  }
  void ForEachChild(const std::function<void(IMenuItem&)>& visit) override {
    if (QMenu* menu = action_.menu()) ForEachNamedAction(menu->actions(), visit);
  }

 private:
  QAction& action_;
};

void ForEachNamedAction(const QList<QAction*>& actions,
                        const std::function<void(IMenuItem&)>& visit) {
  for (QAction* action : actions) {
    if (action->isSeparator() || !IsComponentName(action->objectName())) continue;
    ActionItem item(*action);
    visit(item);
  }
}

// The invisible root of a main menu: its children are the menu bar's items.
class MenuBarRoot final : public IMenuItem {
 public:
  explicit MenuBarRoot(QMenuBar& bar) : bar_(bar) {}
  std::u16string Name() const override { return bar_.objectName().toStdU16String(); }
  std::u16string Caption() const override { return {}; }
  void SetCaption(std::u16string_view) override {}
  std::u16string Hint() const override { return {}; }
  void SetHint(std::u16string_view) override {}
  void ForEachChild(const std::function<void(IMenuItem&)>& visit) override {
    ForEachNamedAction(bar_.actions(), visit);
  }

 private:
  QMenuBar& bar_;
};

// ---- widgets -------------------------------------------------------------------------

class WidgetComponent final : public IComponent {
 public:
  WidgetComponent(QWidget& widget, ComponentKind kind, bool isForm)
      : widget_(widget), kind_(kind), isForm_(isForm) {}

  std::u16string Name() const override { return widget_.objectName().toStdU16String(); }
  ComponentKind Kind() const override { return kind_; }
  int Tag() const override {
    const QVariant tag = widget_.property(kTagProperty);
    return tag.isValid() ? tag.toInt() : 0;
  }

  std::u16string Caption() const override {
    if (isForm_) return ToTree(widget_.windowTitle());
    if (auto* button = qobject_cast<QAbstractButton*>(&widget_)) return ToTree(button->text());
    if (auto* label = qobject_cast<QLabel*>(&widget_)) return ToTree(label->text());
    if (auto* group = qobject_cast<QGroupBox*>(&widget_)) return ToTree(group->title());
    if (auto* bar = qobject_cast<QTabBar*>(&widget_)) {
      QStringList tabs;
      for (int i = 0; i < bar->count(); ++i) tabs << bar->tabText(i);
      return ToTree(tabs.join(QLatin1Char('\n')));
    }
    if (QTabWidget* pages = PageOwner(widget_))
      return ToTree(pages->tabText(pages->indexOf(&widget_)));
    return {};
  }

  void SetCaption(std::u16string_view caption) override {
    const QString text = FromTree(caption);
    if (isForm_)
      widget_.setWindowTitle(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(&widget_))
      button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(&widget_))
      label->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(&widget_))
      group->setTitle(text);
    else if (auto* bar = qobject_cast<QTabBar*>(&widget_))
      SetTabs(*bar, text);
    else if (QTabWidget* pages = PageOwner(widget_))
      pages->setTabText(pages->indexOf(&widget_), text);
  }

  std::u16string Hint() const override { return ToTree(widget_.toolTip()); }
  void SetHint(std::u16string_view hint) override {
    if (QString h = FromTree(hint); h != widget_.toolTip()) widget_.setToolTip(h);
  }

  IMenuItem* MenuRoot() override {
    auto* bar = qobject_cast<QMenuBar*>(&widget_);
    if (kind_ != ComponentKind::MainMenu || bar == nullptr) return nullptr;
    if (!menuRoot_) menuRoot_ = std::make_unique<MenuBarRoot>(*bar);
    return menuRoot_.get();
  }

 private:
  // The tab list becomes the lines of the text, one tab per line; a line
  // break at the end adds no tab.
  static void SetTabs(QTabBar& bar, const QString& text) {
    QStringList tabs = text.split(QLatin1Char('\n'));
    if (!tabs.isEmpty() && tabs.back().isEmpty()) tabs.removeLast();
    const int count = static_cast<int>(tabs.size());
    for (int i = 0; i < count; ++i) {
      if (i < bar.count())
        bar.setTabText(i, tabs[i]);
      else
        bar.addTab(tabs[i]);
    }
    while (bar.count() > count) bar.removeTab(bar.count() - 1);
  }

  QWidget& widget_;
  ComponentKind kind_;
  bool isForm_;
  std::unique_ptr<MenuBarRoot> menuRoot_;
};

// Controls whose insides are their own parts (a tab bar's scroll buttons, a
// memo's scroll bars, status panels, menus), not components of the window.
bool IsClosedControl(const QWidget& widget) {
  if (qobject_cast<const QAbstractScrollArea*>(&widget) != nullptr)
    return qobject_cast<const QScrollArea*>(&widget) == nullptr;
  return qobject_cast<const QAbstractButton*>(&widget) != nullptr ||
         qobject_cast<const QTabBar*>(&widget) != nullptr ||
         qobject_cast<const QComboBox*>(&widget) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(&widget) != nullptr ||
         qobject_cast<const QAbstractSlider*>(&widget) != nullptr ||
         qobject_cast<const QLineEdit*>(&widget) != nullptr ||
         qobject_cast<const QLabel*>(&widget) != nullptr ||
         qobject_cast<const QProgressBar*>(&widget) != nullptr ||
         qobject_cast<const QMenuBar*>(&widget) != nullptr ||
         qobject_cast<const QStatusBar*>(&widget) != nullptr;
}

}  // namespace

QtComponentTree::QtComponentTree(QWidget& form)
    : form_(form),
      formComponent_(std::make_unique<WidgetComponent>(form, ComponentKind::Other, true)) {}

QtComponentTree::~QtComponentTree() = default;

IComponent& QtComponentTree::Form() { return *formComponent_; }

ComponentKind QtComponentTree::KindOf(const QWidget& widget) const {
  if (PageOwner(widget) != nullptr) return ComponentKind::TabSheet;
  if (IsClass(widget, "QCheckBox")) return ComponentKind::CheckBox;
  if (IsClass(widget, "QPushButton"))
    return static_cast<const QPushButton&>(widget).icon().isNull() ? ComponentKind::Button
                                                                   : ComponentKind::BitBtn;
  if (IsClass(widget, "QToolButton")) return ComponentKind::SpeedButton;
  if (IsClass(widget, "QRadioButton")) return ComponentKind::RadioButton;
  if (IsClass(widget, "QLabel"))
    return static_cast<const QLabel&>(widget).frameShape() == QFrame::NoFrame
               ? ComponentKind::Label
               : ComponentKind::StaticText;
  if (IsClass(widget, "QGroupBox")) return ComponentKind::GroupBox;
  if (IsClass(widget, "QTabBar")) return ComponentKind::TabControl;
  if (IsClass(widget, "QMenuBar")) return ComponentKind::MainMenu;
  if (IsClass(widget, "QFrame")) {
    switch (static_cast<const QFrame&>(widget).frameShape()) {
      case QFrame::Box:
      case QFrame::Panel:
      case QFrame::StyledPanel:
      case QFrame::WinPanel:
        return ComponentKind::Panel;
      default:
        return ComponentKind::Other;  // a line: the bevel's role
    }
  }
  if (IsClass(widget, "QWidget")) {
    auto* window = qobject_cast<const QMainWindow*>(&form_);
    if (window != nullptr && window->centralWidget() == &widget) return ComponentKind::Other;
    return ComponentKind::Panel;
  }
  return ComponentKind::Other;
}

void QtComponentTree::ForEachComponent(const std::function<void(IComponent&)>& visit) {
  const QMainWindow* window = qobject_cast<const QMainWindow*>(&form_);
  const std::function<void(QWidget&)> walk = [&](QWidget& parent) {
    for (QObject* child : parent.children()) {
      auto* widget = qobject_cast<QWidget*>(child);
      if (widget == nullptr || widget->isWindow()) continue;
      const bool clientArea = window != nullptr && window->centralWidget() == widget;
      if (!clientArea && IsComponentName(widget->objectName())) {
        WidgetComponent component(*widget, KindOf(*widget), false);
        visit(component);
      }
      if (!IsClosedControl(*widget)) walk(*widget);
    }
  };
  walk(form_);
}

}  // namespace mu
