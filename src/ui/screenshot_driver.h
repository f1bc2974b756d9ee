#pragma once
// Unattended driving of the window for the documentation pictures and the
// start-up measurement. Dormant unless one of these is set:
//   ZISP_SCREENSHOT_DIR   folder for PNG grabs of the window
//   ZISP_SCREENSHOT_NAME  prefix of the file names (default "window")
//   ZISP_SCREENSHOT_RUN   "1": press Start once the window is up, accept the
//                         device list as it opens, grab during and after the
//                         run (after pressing the device information button),
//                         then close the window
//   ZISP_SCREENSHOT_LOAD  "<chip>|<file>": run Load File with that chip and
//                         file first (tool mode)
//   ZISP_STARTUP_MARK     file that receives the wall-clock time (ms since
//                         the epoch) of the window's first paint
//   ZISP_EXIT_AFTER_PAINT "1": close the window right after its first paint,
//                         printing "zantrel-isp: tool mode" or
//                         "zantrel-isp: package mode" on standard output
class CKX6P7760_ISPDlg;

namespace zisp::ui {

// Installs the driver on the dialog when the environment asks for it.
void InstallScreenshotDriver(CKX6P7760_ISPDlg* dialog);

}  // namespace zisp::ui
