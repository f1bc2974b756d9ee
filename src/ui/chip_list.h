#pragma once
// The CHIP LIST dialog: the user names the chip of a firmware file loaded by
// hand. The window keeps one object for its whole life, so the chosen name
// survives from one opening to the next.
#include <QDialog>
#include <QString>

class QListWidget;
class QPushButton;

class Chip_List : public QDialog {
  Q_OBJECT

 public:
  explicit Chip_List(QWidget* parent = nullptr);

  // Fills the list and runs the dialog modally (Accepted or Rejected).
  int exec() override;

  const QString& SelectedChip() const { return m_strSelChip; }
  // A chip to have selected (and OK enabled) when the list opens, as tool
  // mode remembers it; empty for none.
  void Preselect(const QString& chip) { m_strPreselect = chip; }
  QListWidget* List() const { return m_lstChip; }
  QPushButton* OkButton() const { return m_btnOk; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnClickList();
  void OnDblclkList();

  QListWidget* m_lstChip = nullptr;    // 1009
  QPushButton* m_btnOk = nullptr;      // 1
  QPushButton* m_btnCancel = nullptr;  // 2
  QString m_strSelChip;
  QString m_strPreselect;
};
