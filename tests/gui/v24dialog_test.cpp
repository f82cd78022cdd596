/*
 * Tests TV24_Dialog, the serial settings dialog: its layout and German captions, the English
 * captions for language 1, how Prepare enables boxes from TDlgParameter flags and selects items
 * from a V24ParameterTag, how OK writes the shown items back into that record, how bad timeout
 * text keeps the dialog open, and how TV24DialogRunner runs it modally through IV24Dialog. The
 * fixture's Make builds the dialog for a language and port list and collects warnings through the
 * hook instead of showing them. The record passed to Prepare is the one OK later changes, so
 * Prepare must run before OK for anything to be written.
 */
#include "ui/V24Dialog.h"

#include <gtest/gtest.h>

#include "gui/GuiApp.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

namespace mu {
namespace {

// Widgets need a QApplication, so this runs before every dialog is made.
void EnsureApp() { test::GuiApp(); }

// Every field displayable by the dialog and different from the defaults.
V24ParameterTag Shown() {
  // Schnittstelle 9 is the third port in Make's default list {0, 2, 9}, so it appears as COM10 at
  // index 2.
  V24ParameterTag r;
  r.DatenBits = D_7;
  r.Paritaet = Odd;
  r.StopBits = S1_5;
  r.Baudrate = B_38400;
  r.Handshake = XonXoff;
  r.RXTimeOut = 100;
  r.TXTimeOut = 10000;
  r.Schnittstelle = 9;
  r.KeinNullZeichen = true;
  r.KeinString = true;
  return r;
}

// Ten flags, one per box in kBoxes; TDlgParameter{} leaves every box disabled.
TDlgParameter AllEnabled() {
  TDlgParameter f;
  f.SetFlags({true, true, true, true, true, true, true, true, true, true});
  return f;
}

// Object names of the ten combo boxes that the flags enable or disable.
const char* const kBoxes[] = {
    "Datenbit_Box",   "Paritaet_Box",   "StopBit_Box",    "Baudrate_Box", "Handshake_Box",
    "RX_Timeout_Box", "TX_Timeout_Box", "NullZeichenBox", "NoStringBox",  "Schnittstellen_Box"};

class V24DialogTest : public ::testing::Test {
 protected:
  // Defaults: German and ports 0, 2 and 9, which are listed as COM1, COM3 and COM10.
  void Make(int language = 0, std::vector<int> ports = {0, 2, 9}) {
    EnsureApp();
    dialog = std::make_unique<TV24_Dialog>(nullptr, language, std::move(ports));
    // Warnings are collected so tests can count them and no message box blocks.
    dialog->SetWarningHook([this](const QString& text) { warnings.push_back(text); });
  }
  template <class T>
  T* Find(const char* name) const {
    T* w = dialog->findChild<T*>(QString::fromLatin1(name));
    // A missing widget is reported and null is returned, so callers ASSERT before using it.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QComboBox* Box(const char* name) const { return Find<QComboBox>(name); }
  void Choose(const char* box, const char* item) const {
    QComboBox* b = Box(box);
    // Items are found by their visible text; a failed ASSERT leaves only this helper, so the
    // calling test continues.
    const int i = b->findText(QString::fromUtf8(item));
    ASSERT_GE(i, 0) << item;
    b->setCurrentIndex(i);
  }
  // OK applies the shown values to the record given to Prepare and sets kV24DialogOk, unless a
  // timeout text is rejected.
  void ClickOk() const { Find<QPushButton>("V24_Adjust_okay")->click(); }

  std::unique_ptr<TV24_Dialog> dialog;
  std::vector<QString> warnings;
};

TEST_F(V24DialogTest, layout_hasEveryControlUnderItsName_withGermanCaptionsItemsAndGeometry) {
  Make();
  EXPECT_EQ(dialog->objectName(), "V24_Dialog");
  EXPECT_EQ(dialog->windowTitle(), "Einstellungen");
  EXPECT_EQ(dialog->size(), QSize(399, 417));
  auto* panel = Find<QFrame>("V24AdjustPanel");
  auto* inner = Find<QFrame>("V24AdjustPanel1");
  ASSERT_TRUE(panel && inner);
  EXPECT_EQ(panel->geometry(), QRect(0, 0, 399, 409));
  EXPECT_EQ(panel->frameShadow(), QFrame::Sunken);
  EXPECT_EQ(inner->parentWidget(), panel);
  EXPECT_EQ(inner->geometry(), QRect(32, 24, 321, 345));

  struct Row {
    const char* label;
    const char* caption;
    const char* box;
    int top;
    bool editable;
    QStringList items;
  };
  // Each row gives label, German caption, box, top y inside the inner panel, whether the box is
  // editable, and its items.
  const Row rows[] = {
      {"Label_Datenbit", "&Datenbit", "Datenbit_Box", 12, false, {"7", "8"}},
      {"Label_Paritaet", "Parität", "Paritaet_Box", 44, false, {"keine", "gerade", "ungerade"}},
      {"Label_StopBits", "StopBits", "StopBit_Box", 76, false, {"1", "1.5", "2"}},
      {"Label_Baudrate",
       "Baudrate",
       "Baudrate_Box",
       108,
       false,
       {"1200", "2400", "4800", "9600", "19200", "38400"}},
      {"Label_Handshake",
       "Handshake",
       "Handshake_Box",
       140,
       false,
       {"kein Handshake", "RTS/CTS", "X_On/X_Off", "ZEK X_On/X_Off"}},
      {"Label_RXTimeout",
       "RX_Timeout /ms",
       "RX_Timeout_Box",
       172,
       true,
       {"0", "10", "100", "1000"}},
      {"Label_TXTimeout",
       "TX_Timeout /ms",
       "TX_Timeout_Box",
       204,
       true,
       {"0", "10", "100", "1000"}},
      {"Label_NoNullChar", "kein Nullzeichen", "NullZeichenBox", 240, true, {"false", "true"}},
      {"Label_NoString", "kein String", "NoStringBox", 272, true, {"false", "true"}},
      {"Label_Schnittstelle", "Schnittstelle", "Schnittstellen_Box", 308, false, {}},
  };
  // Labels sit at x 24, and each box sits in the inner panel at x 136, 145 wide and 21 high.
  for (const Row& row : rows) {
    auto* label = Find<QLabel>(row.label);
    QComboBox* box = Box(row.box);
    ASSERT_TRUE(label && box);
    EXPECT_EQ(label->text(), QString::fromUtf8(row.caption)) << row.label;
    EXPECT_EQ(label->x(), 24) << row.label;
    EXPECT_EQ(box->parentWidget(), inner) << row.box;
    EXPECT_EQ(box->geometry(), QRect(136, row.top, 145, 21)) << row.box;
    EXPECT_EQ(box->isEditable(), row.editable) << row.box;
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    EXPECT_EQ(items, row.items) << row.box;
  }
  // Typing is limited to four characters, yet a longer stored value is still shown in full.
  EXPECT_EQ(Box("RX_Timeout_Box")->lineEdit()->maxLength(), 4);
  // The ampersand in "&Datenbit" ties the label to its box as buddy.
  EXPECT_EQ(Find<QLabel>("Label_Datenbit")->buddy(), Box("Datenbit_Box"));

  auto* ok = Find<QPushButton>("V24_Adjust_okay");
  auto* cancel = Find<QPushButton>("V24_Adjust_cancel");
  ASSERT_TRUE(ok && cancel);
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_EQ(ok->geometry(), QRect(40, 376, 97, 25));
  EXPECT_FALSE(ok->icon().isNull());
  EXPECT_EQ(cancel->text(), "Abbrechen");
  EXPECT_EQ(cancel->geometry(), QRect(232, 376, 105, 25));
  EXPECT_FALSE(cancel->icon().isNull());
}

// Only the captions and Cancel change; the items stay German, which is why the other tests choose
// items by German text.
TEST_F(V24DialogTest, english_changesTheCaptionLabelsAndCancel_butNotOkOrTheItems) {
  Make(1);
  EXPECT_EQ(dialog->windowTitle(), "Settings");
  struct Caption {
    const char* label;
    const char* text;
  };
  for (Caption c :
       {Caption{"Label_Datenbit", "Data Bits"}, Caption{"Label_Paritaet", "Parity"},
        Caption{"Label_StopBits", "Stop Bits"}, Caption{"Label_Baudrate", "Baud Rate"},
        Caption{"Label_Handshake", "Flow Control"}, Caption{"Label_RXTimeout", "RX Timeout/ms"},
        Caption{"Label_TXTimeout", "TX Timeout/ms"}, Caption{"Label_NoNullChar", "No NullChar"},
        Caption{"Label_NoString", "No String"}, Caption{"Label_Schnittstelle", "Com Port"}})
    EXPECT_EQ(Find<QLabel>(c.label)->text(), c.text) << c.label;
  EXPECT_EQ(Find<QPushButton>("V24_Adjust_cancel")->text(), "Cancel");
  EXPECT_EQ(Find<QPushButton>("V24_Adjust_okay")->text(), "OK");
  EXPECT_EQ(Box("Paritaet_Box")->itemText(0), "keine");
  EXPECT_EQ(Box("Handshake_Box")->itemText(0), "kein Handshake");
}

// Disabled boxes still show the record's values, so OK writes back what was already there; a
// second Prepare with all flags enables every box again.
TEST_F(V24DialogTest, defaultFlags_disableEveryBox_andOkStillStoresTheValuesShown) {
  Make();
  V24ParameterTag record = Shown();
  dialog->Prepare(TDlgParameter{}, record);
  for (const char* name : kBoxes) EXPECT_FALSE(Box(name)->isEnabled()) << name;
  ClickOk();
  EXPECT_EQ(dialog->result(), kV24DialogOk);
  EXPECT_EQ(record, Shown());

  dialog->Prepare(AllEnabled(), record);
  for (const char* name : kBoxes) EXPECT_TRUE(Box(name)->isEnabled()) << name;
}

// Each box selects the item matching the value; port p is listed as "COM" plus p+1, and index 2 is
// selected because Schnittstelle is 9.
TEST_F(V24DialogTest, prepare_selectsEachItemByValue_andListsThePortsAsComNames) {
  Make();
  V24ParameterTag record = Shown();
  dialog->Prepare(AllEnabled(), record);
  EXPECT_EQ(Box("Datenbit_Box")->currentText(), "7");
  EXPECT_EQ(Box("Paritaet_Box")->currentText(), "ungerade");
  EXPECT_EQ(Box("StopBit_Box")->currentText(), "1.5");
  EXPECT_EQ(Box("Baudrate_Box")->currentText(), "38400");
  EXPECT_EQ(Box("Handshake_Box")->currentText(), "X_On/X_Off");
  EXPECT_EQ(Box("RX_Timeout_Box")->currentText(), "100");
  EXPECT_EQ(Box("TX_Timeout_Box")->currentText(), "10000");
  EXPECT_EQ(Box("NullZeichenBox")->currentText(), "true");
  EXPECT_EQ(Box("NoStringBox")->currentText(), "true");
  QComboBox* ports = Box("Schnittstellen_Box");
  ASSERT_EQ(ports->count(), 3);
  EXPECT_EQ(ports->itemText(0), "COM1");
  EXPECT_EQ(ports->itemText(1), "COM3");
  EXPECT_EQ(ports->itemText(2), "COM10");
  EXPECT_EQ(ports->currentIndex(), 2);

  record.Paritaet = Even;
  record.KeinString = false;
  dialog->Prepare(AllEnabled(), record);
  EXPECT_EQ(Box("Paritaet_Box")->currentText(), "gerade");
  EXPECT_EQ(Box("NoStringBox")->currentText(), "false");
  // A second Prepare refills the port list instead of adding three more entries.
  EXPECT_EQ(ports->count(), 3);  // refilled, not appended
}

TEST_F(V24DialogTest, okay_storesTheChosenItems_parityByCaption_portAsTheListedIndex) {
  Make();
  struct Parity {
    const char* caption;
    ParitaetTag value;
  };
  for (Parity p : {Parity{"gerade", Even}, Parity{"ungerade", Odd}, Parity{"keine", NoParity}}) {
    V24ParameterTag record = Shown();
    // Space parity has no item, so the parity box starts unselected and every chosen caption is a
    // visible change.
    record.Paritaet = Space;
    dialog->Prepare(AllEnabled(), record);
    Choose("Paritaet_Box", p.caption);
    Choose("Datenbit_Box", "8");
    Choose("StopBit_Box", "2");
    Choose("Baudrate_Box", "9600");
    Choose("Handshake_Box", "RTS/CTS");
    // Editable boxes take typed text; " -5 " is accepted with its spaces and stored as -5.
    Box("RX_Timeout_Box")->setEditText("250");
    Box("TX_Timeout_Box")->setEditText(" -5 ");
    // COM3 stands for port 2 in the list {0, 2, 9}, so Schnittstelle becomes 2, not the combo
    // index 1.
    Choose("Schnittstellen_Box", "COM3");
    Choose("NullZeichenBox", "false");
    // Typed text that equals an item counts like choosing that item.
    Box("NoStringBox")->setEditText("false");  // typed rather than chosen
    ClickOk();

    V24ParameterTag expected;
    expected.DatenBits = D_8;
    expected.Paritaet = p.value;
    expected.StopBits = S_2;
    expected.Baudrate = B__9600;
    expected.Handshake = RTS_CTS;
    expected.RXTimeOut = 250;
    expected.TXTimeOut = -5;
    expected.Schnittstelle = 2;
    expected.KeinNullZeichen = false;
    expected.KeinString = false;
    EXPECT_EQ(record, expected) << p.caption;
  }
}

// A value with no matching item leaves the box at index -1, and OK then leaves that field of the
// record unchanged.
TEST_F(V24DialogTest, valueWithoutAnItem_showsNoSelection_andOkKeepsIt) {
  Make();
  struct Case {
    const char* what;
    std::function<void(V24ParameterTag&)> set;
    const char* box;
  };
  const Case cases[] = {
      {"57600 baud", [](V24ParameterTag& r) { r.Baudrate = B_57600; }, "Baudrate_Box"},
      {"115200 baud", [](V24ParameterTag& r) { r.Baudrate = B_115200; }, "Baudrate_Box"},
      {"mark parity", [](V24ParameterTag& r) { r.Paritaet = Mark; }, "Paritaet_Box"},
      {"space parity", [](V24ParameterTag& r) { r.Paritaet = Space; }, "Paritaet_Box"},
      {"port not listed", [](V24ParameterTag& r) { r.Schnittstelle = 5; }, "Schnittstellen_Box"},
      {"out-of-range data bits",
       [](V24ParameterTag& r) { r.DatenBits = static_cast<DatBitTag>(7); }, "Datenbit_Box"},
  };
  for (const Case& c : cases) {
    V24ParameterTag original = Shown();
    c.set(original);
    V24ParameterTag record = original;
    dialog->Prepare(AllEnabled(), record);
    EXPECT_EQ(Box(c.box)->currentIndex(), -1) << c.what;
    ClickOk();
    EXPECT_EQ(record, original) << c.what;
  }

  // A boolean box whose typed text is no item keeps the record's value too.
  V24ParameterTag record = Shown();
  dialog->Prepare(AllEnabled(), record);
  // "ja" is no item, so KeinNullZeichen keeps its true value.
  Box("NullZeichenBox")->setEditText("ja");
  ClickOk();
  EXPECT_TRUE(record.KeinNullZeichen);
}

TEST_F(V24DialogTest, timeOutTextThatIsNoDecimalInteger_keepsTheDialogOpen_andAppliesNothing) {
  Make();
  // Rejected: empty text, trailing letters, hex, a decimal point, an inner space, and a number too
  // large for a 32-bit int.
  for (const char* bad : {"", "12a", "0x10", "1.5", "1 000", "99999999999"}) {
    V24ParameterTag record = Shown();
    dialog->Prepare(AllEnabled(), record);
    Choose("Baudrate_Box", "1200");
    Box("TX_Timeout_Box")->setEditText(QString::fromLatin1(bad));
    V24ParameterTag copy = record;
    // Accept returns false and leaves the copy untouched, even the baud rate chosen just before:
    // nothing is applied in part.
    EXPECT_FALSE(dialog->Accept(copy)) << bad;
    EXPECT_EQ(copy, Shown()) << bad;
  }

  V24ParameterTag record = Shown();
  dialog->Prepare(AllEnabled(), record);
  // Shown so that visibility after OK can be checked.
  dialog->show();
  Choose("Baudrate_Box", "1200");
  Box("RX_Timeout_Box")->setEditText("x1");
  ClickOk();
  EXPECT_TRUE(dialog->isVisible());
  // Result stays 0, and exactly one warning names the rejected text.
  EXPECT_EQ(dialog->result(), 0);
  EXPECT_EQ(record, Shown());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].contains("x1"));

  // A later OK with a good text completes.
  Box("RX_Timeout_Box")->setEditText("20");
  ClickOk();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), kV24DialogOk);
  EXPECT_EQ(record.RXTimeOut, 20);
  // The baud rate chosen before the failed OK is applied by the later good one.
  EXPECT_EQ(record.Baudrate, B__1200);
}

TEST_F(V24DialogTest, rxTimeOutLongerThanTheTypingLimit_isShownInFull_andKept) {
  Make();
  V24ParameterTag record = Shown();
  record.RXTimeOut = 15000;
  // Boxes are disabled, yet the five-digit value is shown and kept.
  dialog->Prepare(TDlgParameter{}, record);
  EXPECT_EQ(Box("RX_Timeout_Box")->currentText(), "15000");
  ClickOk();
  EXPECT_EQ(record.RXTimeOut, 15000);

  record.RXTimeOut = 0;
  dialog->Prepare(AllEnabled(), record);
  // Preparing with a short value leaves the typing limit at four.
  EXPECT_EQ(Box("RX_Timeout_Box")->lineEdit()->maxLength(), 4);
}

// Runs `act` on the settings dialog once it is shown modally.
void WhenShown(std::function<void(QWidget&)> act) {
  // A zero-delay timer fires once the event loop runs, which happens inside the modal RunDialog;
  // the dialog is found among the top-level widgets by name and visibility.
  QTimer::singleShot(0, [act = std::move(act)] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "V24_Dialog" && w->isVisible()) return act(*w);
    ADD_FAILURE() << "settings dialog not shown";
  });
}

TEST_F(V24DialogTest, runner_runsTheDialogModally_okAppliesCancelAndCloseDoNot) {
  EnsureApp();
  TV24DialogRunner runner;
  // Driven through the interface only, as callers use it.
  IV24Dialog& dialogs = runner;

  V24ParameterTag record = Shown();
  QString title;
  WhenShown([&](QWidget& d) {
    title = d.windowTitle();
    auto* box = d.findChild<QComboBox*>("Schnittstellen_Box");
    box->setCurrentIndex(box->findText("COM2"));
    d.findChild<QPushButton*>("V24_Adjust_okay")->click();
  });
  // Language 1 gives the English title; in ports {0, 1, 9} COM2 is port 1, so Schnittstelle
  // becomes 1.
  EXPECT_EQ(dialogs.RunDialog(AllEnabled(), record, {0, 1, 9}, 1), kV24DialogOk);
  EXPECT_EQ(title, "Settings");
  EXPECT_EQ(record.Schnittstelle, 1);

  record = Shown();
  WhenShown([](QWidget& d) {
    d.findChild<QComboBox*>("Datenbit_Box")->setCurrentIndex(1);
    d.findChild<QPushButton*>("V24_Adjust_cancel")->click();
  });
  // Cancel returns kV24DialogCancel and leaves the record as it was, despite the changed data-bits
  // box.
  EXPECT_EQ(dialogs.RunDialog(AllEnabled(), record, {9}, 0), kV24DialogCancel);
  EXPECT_EQ(record, Shown());

  WhenShown([](QWidget& d) {
    d.findChild<QComboBox*>("Datenbit_Box")->setCurrentIndex(1);
    // Closing the window is handled like Cancel.
    d.close();
  });
  EXPECT_EQ(dialogs.RunDialog(AllEnabled(), record, {9}, 0), kV24DialogCancel);
  EXPECT_EQ(record, Shown());
}

}  // namespace
}  // namespace mu
