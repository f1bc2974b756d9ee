#pragma once
// The Rolling Code dialog: edits the four keys of the rolling-code settings
// file beside the firmware file.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

class CRollingCodeDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CRollingCodeDlg(QWidget* parent = nullptr);

  // Set by the caller before exec().
  QString m_strIniPath;
  int m_nAlignment = 0;  // 1: 8 digits per word, 0: 4

  int exec() override;

  QLineEdit* AddressEdit() const { return m_edtAddress; }
  QLineEdit* WordLengthEdit() const { return m_edtWordLength; }
  QLineEdit* ValueEdit() const { return m_edtValue; }
  QLineEdit* StepEdit() const { return m_edtStep; }

 private:
  void OnOK();

  QLineEdit* m_edtAddress = nullptr;     // 1037
  QLineEdit* m_edtWordLength = nullptr;  // 1038
  QLineEdit* m_edtValue = nullptr;       // 1035
  QLineEdit* m_edtStep = nullptr;        // 1036
  QLabel* m_lblAlignment = nullptr;      // hidden
  QLineEdit* m_edtAlignment = nullptr;   // 1041, hidden
};
