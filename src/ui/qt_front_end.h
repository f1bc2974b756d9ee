#pragma once
// The window's side of the engine's front end. The worker thread calls it;
// each call crosses to the window thread as a blocking queued call, so the
// worker waits until the window has shown what it was told (or the user has
// answered), exactly as a synchronous window message would make it wait.
#include <QObject>

#include "engine/front_end.h"

class CKX6P7760_ISPDlg;

namespace zisp::ui {

class QtEngineFrontEnd : public QObject, public zisp::EngineFrontEnd {
  Q_OBJECT

 public:
  explicit QtEngineFrontEnd(CKX6P7760_ISPDlg* dialog);

  void setProgress(int percent) override;
  void setStage(int stage) override;
  void showReturnBootModeFailed() override;
  bool askXtalQuestion(const std::string& text) override;
  // Posted, not blocking: the window joins the worker when it handles it.
  void runFinished(const zisp::RunOutcome& outcome) override;

  const zisp::RunOutcome& LastOutcome() const { return m_outcome; }

 private:
  // Runs fn on the window thread and waits for it; runs it at once when
  // already there.
  template <typename Fn>
  void OnWindowThread(Fn&& fn);

  CKX6P7760_ISPDlg* m_dialog;
  zisp::RunOutcome m_outcome;
};

}  // namespace zisp::ui

#include "engine/run_control.h"

namespace zisp::ui {

// What Start and the end of a run need of the window: message boxes, the
// device list, the control state and the log list. Window thread only.
class QtWindowHost : public zisp::WindowHost {
 public:
  explicit QtWindowHost(CKX6P7760_ISPDlg* dialog) : m_dialog(dialog) {}

  void showMessage(const std::string& text, const std::string& caption) override;
  std::optional<uint32_t> chooseDevices(const std::vector<std::string>& serials) override;
  void setControlState(uint8_t flags) override;
  void appendLogLine(const std::string& text) override;
  void focusMainWindow() override;

 private:
  CKX6P7760_ISPDlg* m_dialog;
};

}  // namespace zisp::ui
