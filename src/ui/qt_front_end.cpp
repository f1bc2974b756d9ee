#include "qt_front_end.h"

#include <QMetaObject>
#include <QThread>

#include "isp_dlg.h"
#include "ui_seams.h"

namespace zisp::ui {

QtEngineFrontEnd::QtEngineFrontEnd(CKX6P7760_ISPDlg* dialog) : m_dialog(dialog) {}

template <typename Fn>
void QtEngineFrontEnd::OnWindowThread(Fn&& fn) {
  if (QThread::currentThread() == m_dialog->thread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(m_dialog, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
}

void QtEngineFrontEnd::setProgress(int percent) {
  OnWindowThread([this, percent] { m_dialog->SetProgressFromWorker(percent); });
}

void QtEngineFrontEnd::setStage(int stage) {
  OnWindowThread([this, stage] { m_dialog->SetStageFromWorker(stage); });
}

void QtEngineFrontEnd::showReturnBootModeFailed() {
  // A box without owner window, as the boot-mode entry shows it.
  OnWindowThread(
      [] { ShowMessage(nullptr, QString::fromLatin1(kReturnBootModeFailedText), QStringLiteral("Error")); });
}

bool QtEngineFrontEnd::askXtalQuestion(const std::string& text) {
  bool yes = false;
  OnWindowThread([&yes, &text] {
    yes = ShowMessage(nullptr, QString::fromStdString(text), QStringLiteral("Error"), MsgButtons::YesNo) ==
          MsgAnswer::Yes;
  });
  return yes;
}

void QtEngineFrontEnd::runFinished(const zisp::RunOutcome& outcome) {
  QMetaObject::invokeMethod(
      m_dialog,
      [this, outcome] {
        m_outcome = outcome;
        m_dialog->OnProgrammingDone();
      },
      Qt::QueuedConnection);
}

}  // namespace zisp::ui

namespace zisp::ui {

void QtWindowHost::showMessage(const std::string& text, const std::string& caption) {
  ShowMessage(m_dialog, QString::fromStdString(text), QString::fromStdString(caption));
}

std::optional<uint32_t> QtWindowHost::chooseDevices(const std::vector<std::string>& serials) {
  CDevice_List* list = m_dialog->m_dlgDeviceList;
  list->SetDevices(serials);
  if (list->exec() != QDialog::Accepted) return std::nullopt;
  return list->SelectMask();
}

void QtWindowHost::setControlState(uint8_t flags) {
  m_dialog->m_state.m_byUiFlags = flags;
  m_dialog->ApplyControlState();
}

void QtWindowHost::appendLogLine(const std::string& text) {
  m_dialog->AppendLogLine(QString::fromStdString(text));
}

void QtWindowHost::focusMainWindow() {
  m_dialog->activateWindow();
  m_dialog->setFocus();
}

}  // namespace zisp::ui
