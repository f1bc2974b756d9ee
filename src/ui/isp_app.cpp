/*
 * Sets the application's names, version and icon; InitInstance then runs the main dialog modally,
 * with the screenshot driver attached, and answers false once it ends.
 */
#include "isp_app.h"

#include "app_icons.h"
#include "isp_dlg.h"
#include "screenshot_driver.h"
#include "ui_seams.h"

CKX6P7760_ISPApp::CKX6P7760_ISPApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("zantrel-isp"));
  setApplicationDisplayName(QString::fromLatin1(zisp::ui::kAppTitle));
  setApplicationVersion(QStringLiteral(ZISP_VERSION));
  setWindowIcon(zisp::ui::AppIcon());
  // Closing the last window does not quit the application by itself.
  setQuitOnLastWindowClosed(false);
}

bool CKX6P7760_ISPApp::InitInstance() {
  auto dlg = std::make_unique<CKX6P7760_ISPDlg>();
  zisp::ui::InstallScreenshotDriver(dlg.get());
  dlg->exec();
  return false;
}
