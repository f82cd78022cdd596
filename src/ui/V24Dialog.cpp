/*
 * Builds a fixed-layout settings dialog for a serial port from a table of row specs, one label and
 * one combo box per row, and moves values between those boxes and a V24ParameterTag record.
 * BuildControls lays out every widget once with German captions, and SetEnglish then replaces only
 * the captions. Prepare stores the record pointer, enables each box by its flag and selects items
 * from the record. OkayClick does nothing until Prepare has run; it calls Accept, which writes all
 * fields or none. RunDialog wraps Prepare and the modal loop and clears the stored pointer
 * afterwards, and TV24DialogRunner builds a fresh dialog for each call.
 */
#include "ui/V24Dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <initializer_list>

namespace mu {
namespace {

// One row's layout: the object names of its label and box, both captions, the box's y position,
// whether text may be typed, and its fixed items. The port row has no items because Prepare fills
// it from the port list.
struct RowSpec {
  const char* label;
  const char* german;  // UTF-8
  const char* english;
  const char* box;
  int top;  // of the box, inside the inner panel
  bool editable;
  std::initializer_list<const char*> items;
};

// One line per row of the dialog, top to bottom (same order as TV24_Dialog::Row).
const RowSpec kRowSpecs[] = {
    {"Label_Datenbit", "&Datenbit", "Data Bits", "Datenbit_Box", 12, false, {"7", "8"}},
    {"Label_Paritaet",
     "Parität",
     "Parity",
     "Paritaet_Box",
     44,
     false,
     {"keine", "gerade", "ungerade"}},
    {"Label_StopBits", "StopBits", "Stop Bits", "StopBit_Box", 76, false, {"1", "1.5", "2"}},
    {"Label_Baudrate",
     "Baudrate",
     "Baud Rate",
     "Baudrate_Box",
     108,
     false,
     {"1200", "2400", "4800", "9600", "19200", "38400"}},
    {"Label_Handshake",
     "Handshake",
     "Flow Control",
     "Handshake_Box",
     140,
     false,
     {"kein Handshake", "RTS/CTS", "X_On/X_Off", "ZEK X_On/X_Off"}},
    {"Label_RXTimeout",
     "RX_Timeout /ms",
     "RX Timeout/ms",
     "RX_Timeout_Box",
     172,
     true,
     {"0", "10", "100", "1000"}},
    {"Label_TXTimeout",
     "TX_Timeout /ms",
     "TX Timeout/ms",
     "TX_Timeout_Box",
     204,
     true,
     {"0", "10", "100", "1000"}},
    {"Label_NoNullChar",
     "kein Nullzeichen",
     "No NullChar",
     "NullZeichenBox",
     240,
     true,
     {"false", "true"}},
    {"Label_NoString", "kein String", "No String", "NoStringBox", 272, true, {"false", "true"}},
    {"Label_Schnittstelle", "Schnittstelle", "Com Port", "Schnittstellen_Box", 308, false, {}},
};

// The parity box is read and set by the item's caption; mark and space have no item.
struct ParityItem {
  const char* caption;
  ParitaetTag value;
};
// Mark and space parity have no entry here, so for such a record Prepare selects nothing and
// Accept leaves the record's parity as it was.
constexpr ParityItem kParityItems[] = {{"keine", NoParity}, {"gerade", Even}, {"ungerade", Odd}};

constexpr int kRXMaxTyped = 4;  // characters the user may type into the RX time-out box

// The item the box stands on: for an editable box only when its text is that
// item's caption, since the user may have typed anything; -1 for none.
int SelectedItem(const QComboBox* box) {
  // An editable box is matched exactly and case-sensitively against its items, so typed " true" or
  // "True" gives -1.
  if (!box->isEditable()) return box->currentIndex();
  return box->findText(box->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// A time-out box's text as a decimal integer (sign allowed, surrounding blanks ignored).
bool ReadTimeOut(const QComboBox* box, std::int32_t& value) {
  bool ok = false;
  // Empty text, non-digits such as "1e3" and values beyond the int range leave ok false; " 100 "
  // gives 100 after trimming.
  value = box->currentText().trimmed().toInt(&ok, 10);
  return ok;
}

void SelectItem(QComboBox* box, int index) {
  // An out-of-range index clears the selection rather than keeping the previous one; for example,
  // index 6 on the six-item baud box gives -1.
  box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

}  // namespace

TV24_Dialog::TV24_Dialog(QWidget* owner, int language, std::vector<int> ports)
    : QDialog(owner), language_(language), ports_(std::move(ports)) {
  // Must run before SetEnglish, which rewrites captions of labels that exist only after this.
  BuildControls();
  if (language_ != 0) SetEnglish();
}

TV24_Dialog::~TV24_Dialog() = default;

void TV24_Dialog::BuildControls() {
  setObjectName(QStringLiteral("V24_Dialog"));
  setWindowTitle(QStringLiteral("Einstellungen"));
  // Dialog border: a fixed client area.
  setFixedSize(399, 417);

  panel_ = new QFrame(this);
  panel_->setObjectName(QStringLiteral("V24AdjustPanel"));
  panel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel_->setGeometry(0, 0, 399, 409);

  innerPanel_ = new QFrame(panel_);
  innerPanel_->setObjectName(QStringLiteral("V24AdjustPanel1"));
  innerPanel_->setFrameStyle(QFrame::Panel | QFrame::Raised);
  innerPanel_->setGeometry(32, 24, 321, 345);

  for (int row = 0; row < kRows; ++row) {
    const RowSpec& layout = kRowSpecs[row];
    auto* label = new QLabel(QString::fromUtf8(layout.german), innerPanel_);
    label->setObjectName(QString::fromLatin1(layout.label));
    // The label sits 3 pixels below its box's top, and the box starts at x 136, right of the
    // label's 105-pixel width.
    label->setGeometry(24, layout.top + 3, 105, 17);
    labels_[row] = label;

    auto* box = new QComboBox(innerPanel_);
    box->setObjectName(QString::fromLatin1(layout.box));
    box->setGeometry(136, layout.top, 145, 21);
    if (layout.editable) {
      box->setEditable(true);
      // The items are a fixed choice; typed text must not be added to them.
      box->setInsertPolicy(QComboBox::NoInsert);
    }
    // The port row adds nothing here; Prepare clears it and fills it for each run.
    for (const char* item : layout.items) box->addItem(QString::fromUtf8(item));
    boxes_[row] = box;
  }
  // Only the RX box gets a typing limit, and Prepare may raise it; the TX box takes text of any
  // length.
  boxes_[kRX]->lineEdit()->setMaxLength(kRXMaxTyped);
  // Lets the "&Datenbit" mnemonic focus the data-bits box; the English caption has no ampersand,
  // so this works in German only.
  labels_[kDatenbit]->setBuddy(boxes_[kDatenbit]);

  okay_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"),
                          panel_);
  okay_->setObjectName(QStringLiteral("V24_Adjust_okay"));
  okay_->setGeometry(40, 376, 97, 25);
  connect(okay_, &QPushButton::clicked, this, [this] { OkayClick(); });

  cancel_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                            QStringLiteral("Abbrechen"), panel_);
  cancel_->setObjectName(QStringLiteral("V24_Adjust_cancel"));
  cancel_->setGeometry(232, 376, 105, 25);
  connect(cancel_, &QPushButton::clicked, this, [this] { CancelClick(); });
}

// The combo items, such as "keine", stay German, and that is what Accept's caption lookup for
// parity needs; the OK button keeps its text.
void TV24_Dialog::SetEnglish() {
  setWindowTitle(QStringLiteral("Settings"));
  for (int row = 0; row < kRows; ++row)
    labels_[row]->setText(QString::fromUtf8(kRowSpecs[row].english));
  cancel_->setText(QStringLiteral("Cancel"));
}

// May be called again on the same dialog: the port box is cleared first, so its items never pile
// up.
void TV24_Dialog::Prepare(const TDlgParameter& flags, V24ParameterTag& record) {
  record_ = &record;

  // A disabled box still shows the record's value, so Accept writes that same value back.
  boxes_[kDatenbit]->setEnabled(flags.DatenBits);
  boxes_[kPort]->setEnabled(flags.Schnittstelle);
  boxes_[kParitaet]->setEnabled(flags.Paritaet);
  boxes_[kStopBits]->setEnabled(flags.StopBits);
  boxes_[kBaudrate]->setEnabled(flags.Baudrate);
  boxes_[kHandshake]->setEnabled(flags.Handshake);
  boxes_[kRX]->setEnabled(flags.RXTimeOut);
  boxes_[kTX]->setEnabled(flags.TXTimeOut);
  boxes_[kNullChar]->setEnabled(flags.KeinNullZeichen);
  boxes_[kNoString]->setEnabled(flags.KeinString);

  // The record's enum value serves as the item index: DatenBits with value 1 selects the second
  // item, "8".
  SelectItem(boxes_[kDatenbit], record.DatenBits);
  SelectItem(boxes_[kStopBits], record.StopBits);
  SelectItem(boxes_[kBaudrate], record.Baudrate);
  SelectItem(boxes_[kHandshake], record.Handshake);
  int parity = -1;
  for (const ParityItem& p : kParityItems)
    if (p.value == record.Paritaet)
      parity = boxes_[kParitaet]->findText(QString::fromUtf8(p.caption));
  SelectItem(boxes_[kParitaet], parity);
  // Item 0 is "false" and item 1 is "true", matching Accept's i == 1 test.
  SelectItem(boxes_[kNullChar], record.KeinNullZeichen ? 1 : 0);
  SelectItem(boxes_[kNoString], record.KeinString ? 1 : 0);

  // The typing limit must not cut a longer value that the record already has.
  const QString rx = QString::number(record.RXTimeOut);
  // Example: a stored 123456 has 6 characters, so the limit becomes 6; -5 has 2, so it stays 4.
  // The limit is set before the text, so the text is not cut.
  boxes_[kRX]->lineEdit()->setMaxLength(std::max<int>(kRXMaxTyped, static_cast<int>(rx.size())));
  boxes_[kRX]->setEditText(rx);
  boxes_[kTX]->setEditText(QString::number(record.TXTimeOut));

  QComboBox* portBox = boxes_[kPort];
  portBox->clear();
  // Index 0 shows as COM1, and item i always stands for ports_[i], which Accept relies on.
  for (int port : ports_) portBox->addItem(QStringLiteral("COM%1").arg(port + 1));
  auto found = std::find(ports_.begin(), ports_.end(), record.Schnittstelle);
  // A record port missing from the list leaves no selection, so Accept keeps the record's port.
  SelectItem(portBox, found == ports_.end() ? -1 : static_cast<int>(found - ports_.begin()));
}

// Both time-outs are parsed before anything is written, and changes go to a copy, so on false the
// record is untouched.
bool TV24_Dialog::Accept(V24ParameterTag& record) const {
  std::int32_t rx = 0, tx = 0;
  if (!ReadTimeOut(boxes_[kRX], rx) || !ReadTimeOut(boxes_[kTX], tx)) return false;

  // Fields without a selected item keep the record's value.
  V24ParameterTag r = record;
  if (int i = SelectedItem(boxes_[kDatenbit]); i >= 0) r.DatenBits = static_cast<DatBitTag>(i);
  // Parity is looked up by the selected item's caption, not by its index.
  if (int i = SelectedItem(boxes_[kParitaet]); i >= 0) {
    const QString caption = boxes_[kParitaet]->itemText(i);
    for (const ParityItem& p : kParityItems)
      if (caption == QString::fromUtf8(p.caption)) r.Paritaet = p.value;
  }
  if (int i = SelectedItem(boxes_[kStopBits]); i >= 0) r.StopBits = static_cast<StopBitTag>(i);
  if (int i = SelectedItem(boxes_[kBaudrate]); i >= 0) r.Baudrate = static_cast<BaudTag>(i);
  if (int i = SelectedItem(boxes_[kHandshake]); i >= 0) r.Handshake = static_cast<HandshakeTag>(i);
  r.RXTimeOut = rx;
  r.TXTimeOut = tx;
  // The bound check keeps a stray index from reading past ports_.
  if (int i = SelectedItem(boxes_[kPort]); i >= 0 && i < static_cast<int>(ports_.size()))
    r.Schnittstelle = ports_[static_cast<std::size_t>(i)];
  if (int i = SelectedItem(boxes_[kNullChar]); i >= 0) r.KeinNullZeichen = i == 1;
  if (int i = SelectedItem(boxes_[kNoString]); i >= 0) r.KeinString = i == 1;
  record = r;
  return true;
}

void TV24_Dialog::OkayClick() {
  // An OK click before Prepare, or after RunDialog has returned, does nothing.
  if (record_ == nullptr) return;
  if (Accept(*record_)) {
    done(kV24DialogOk);
    return;
  }
  std::int32_t unused = 0;
  // If RX parses, the bad text must be in TX; otherwise RX is quoted even when both are bad.
  const QString bad = boxes_[ReadTimeOut(boxes_[kRX], unused) ? kTX : kRX]->currentText();
  const QString text = language_ != 0
                           ? QStringLiteral("'%1' is not a valid integer value.").arg(bad)
                           : QString::fromUtf8("'%1' ist keine gültige Ganzzahl.").arg(bad);
  // Whether the hook runs or the warning box appears, the dialog stays open for another try.
  if (warningHook_) {
    warningHook_(text);
    return;
  }
  QMessageBox::warning(this, windowTitle(), text);
}

void TV24_Dialog::CancelClick() { done(kV24DialogCancel); }

int TV24_Dialog::RunDialog(const TDlgParameter& flags, V24ParameterTag& record) {
  Prepare(flags, record);
  const int result = exec();
  // Cleared so that a later OK click without a new Prepare does not write through the old pointer.
  record_ = nullptr;
  // Closing the window or Escape counts as Cancel.
  return result == kV24DialogOk ? kV24DialogOk : kV24DialogCancel;
}

int TV24DialogRunner::RunDialog(const TDlgParameter& flags, V24ParameterTag& record,
                                const std::vector<int>& portIndices, int language) {
  // A stack dialog per call, destroyed on return, so nothing of one run carries into the next.
  TV24_Dialog dialog(owner_, language, portIndices);
  return dialog.RunDialog(flags, record);
}

}  // namespace mu
