// The settings dialog of a serial port ("Einstellungen" / "Settings"): ten
// labelled combo boxes for the line parameters, under their component names.
//
// Choices where the port's behaviour leaves room:
// - OK with no item selected in a box (a baud rate of 57600 or 115200, mark or
//   space parity, a port not in the list, a boolean box whose text is no item)
//   keeps the record's value for that field.
// - OK with a time-out text that is not a decimal integer applies nothing,
//   shows a warning and leaves the dialog open.
// - The RX time-out box takes at most 4 typed characters; a longer value from
//   the record is still shown in full, so OK alone never changes it.
//
// Threading: GUI thread only.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <vector>

#include "serial/V24Parameter.h"

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace mu {

class TV24_Dialog final : public QDialog {
 public:
  // `ports`: port indices to offer (0 = COM1); `language`: 0 German, other English.
  TV24_Dialog(QWidget* owner, int language, std::vector<int> ports);
  ~TV24_Dialog() override;

  // Prepares the controls and shows the dialog modally; kV24DialogOk after OK
  // (the record holds the values), else kV24DialogCancel (record untouched).
  int RunDialog(const TDlgParameter& flags, V24ParameterTag& record);

  // Without a modal loop (tests): Prepare sets the controls from the flags
  // and the record and makes the OK button write into `record`.
  void Prepare(const TDlgParameter& flags, V24ParameterTag& record);
  // Copies the controls into `record`, all or nothing; false when a time-out
  // text is not a decimal integer.
  bool Accept(V24ParameterTag& record) const;

  // Replaces the warning box shown for a bad time-out text (tests).
  using WarningHook = std::function<void(const QString& text)>;
  void SetWarningHook(WarningHook hook) { warningHook_ = std::move(hook); }

 private:
  // Rows top to bottom, as in the layout.
  enum Row {
    kDatenbit,
    kParitaet,
    kStopBits,
    kBaudrate,
    kHandshake,
    kRX,
    kTX,
    kNullChar,
    kNoString,
    kPort,
    kRows
  };

  void BuildControls();
  void SetEnglish();
  void OkayClick();
  void CancelClick();

  int language_;
  std::vector<int> ports_;
  V24ParameterTag* record_ = nullptr;
  WarningHook warningHook_;
  QFrame* panel_ = nullptr;
  QFrame* innerPanel_ = nullptr;
  std::array<QLabel*, kRows> labels_{};
  std::array<QComboBox*, kRows> boxes_{};
  QPushButton* okay_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Runs a fresh dialog for each call, owned by `owner`; what the port
// component is given so that it shows the dialog without knowing widgets.
class TV24DialogRunner final : public IV24Dialog {
 public:
  explicit TV24DialogRunner(QWidget* owner = nullptr) : owner_(owner) {}
  int RunDialog(const TDlgParameter& flags, V24ParameterTag& record,
                const std::vector<int>& portIndices, int language) override;

 private:
  QWidget* owner_;
};

}  // namespace mu
