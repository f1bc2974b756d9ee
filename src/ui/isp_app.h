#pragma once
// The application object: runs the main dialog modally and ends with it.
#include <QApplication>

class CKX6P7760_ISPApp : public QApplication {
  Q_OBJECT

 public:
  CKX6P7760_ISPApp(int& argc, char** argv);

  // Runs the main dialog to its end. Answers false: the application has no
  // message loop of its own after the dialog.
  bool InitInstance();
};
