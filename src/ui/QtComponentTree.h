// The components of a Qt window (a QMainWindow with its menu bar, or a
// dialog) as an IComponentTree, so that TLanguage translates them.
//
// A component is a descendant widget with an object name (not one of Qt's
// own "qt_..." parts), in creation order, depth first. Not components: other
// windows (dialogs, message boxes, popup menus), the central widget of a
// QMainWindow (its client area), and the parts inside a control (the scroll
// buttons of a tab bar, the panels of a status bar, the menus of a menu bar:
// menu items are reached through the main menu). Containers (panels, group
// boxes, tab widgets, scroll areas) are looked into.
//
// Which widget plays which role (by its exact class: a class derived from
// one of these is Other and is not translated):
//
//   role         widget                                  caption
//   CheckBox     QCheckBox                               text
//   Button       QPushButton without icon                text
//   BitBtn       QPushButton with icon (the glyph)       text
//   SpeedButton  QToolButton                             text
//   RadioButton  QRadioButton                            text
//   Label        QLabel without frame                    text
//   StaticText   QLabel with a frame                     text
//   Panel        QLabel plays a panel that shows a caption (reported as
//                Label); a captionless panel is a plain QWidget or a
//                QFrame shaped as a box or panel         none (always empty)
//   GroupBox     QGroupBox (also for a radio group)      title
//   TabSheet     a page of a QTabWidget                  its tab text
//   TabControl   QTabBar on its own                      the tabs, CR LF between
//   MainMenu     QMenuBar                                its QActions, depth first
//   Other        everything else: QPlainTextEdit, QListWidget, QComboBox,
//                QStatusBar, QProgressBar, QFrame as a line (bevel), QMenu,
//                QTabWidget itself, ...
//   the window   QMainWindow / QDialog                   window title
//
// Menu items are the named QActions of the menu bar and of their submenus
// (separators and unnamed actions are skipped). Hints are tool tips for
// widgets and status tips for menu items. A line break in a caption is "\n"
// in Qt and CR LF in the tree. The tag of a widget is its dynamic property
// "Tag" (0 when it has none).
//
// Threading: GUI thread only.
#pragma once

#include <memory>

#include "lang/Language.h"

class QWidget;

namespace mu {

// The dynamic property that holds a widget's tag.
inline constexpr const char* kTagProperty = "Tag";

class QtComponentTree final : public IComponentTree {
 public:
  // `form` must outlive the tree.
  explicit QtComponentTree(QWidget& form);
  ~QtComponentTree() override;

  IComponent& Form() override;
  void ForEachComponent(const std::function<void(IComponent&)>& visit) override;

  // The role a widget of this window plays.
  ComponentKind KindOf(const QWidget& widget) const;

 private:
  QWidget& form_;
  std::unique_ptr<IComponent> formComponent_;
};

}  // namespace mu
