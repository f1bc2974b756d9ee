#pragma once
// The About box: the application icon, a version label and OK.
#include <QDialog>

class QLabel;

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  QLabel* VersionLabel() const { return m_lblVersion; }

 private:
  QLabel* m_lblVersion = nullptr;  // 1034; left empty by the initialisation
};
