#include "qt_front_end.h"

#include <QMetaObject>
#include <QThread>
#include <utility>

#include "common/thread_handover.h"
#include "isp_dlg.h"
#include "ui_seams.h"

namespace zisp::ui {

namespace {

// A worker's call as it crosses Qt's queue to the window thread. Qt moves it
// into a slot object on the worker (through a temporary or two), calls it on
// the window thread and deletes it on the thread that drops the last
// reference: the worker after a blocking call, the window after a posted one.
// The hand-over is marked on the address of the object inside the slot
// object, which each side knows without reading shared memory, and which is
// freed (and forgotten by the checker) with it:
// - the move into it releases, after the worker's last write to it;
// - the call acquires before it runs fn and releases after, so that what the
//   window wrote (an answer) reaches the waiting worker;
// - its destructor acquires before the memory goes. Only the object last
//   moved into (m_holder) does: the moved-from temporaries live on the
//   worker's stack and mark nothing.
template <typename Fn>
class HandedOverCall {
 public:
  explicit HandedOverCall(Fn fn) : m_fn(std::move(fn)) {}
  HandedOverCall(HandedOverCall&& other) noexcept : m_fn(std::move(other.m_fn)), m_holder(true) {
    other.m_holder = false;
    zisp::HandOverRelease(this);
  }
  HandedOverCall(const HandedOverCall&) = delete;
  HandedOverCall& operator=(const HandedOverCall&) = delete;
  HandedOverCall& operator=(HandedOverCall&&) = delete;
  ~HandedOverCall() {
    if (m_holder) zisp::HandOverAcquire(this);
  }

  void operator()() {
    zisp::HandOverAcquire(this);
    m_fn();
    zisp::HandOverRelease(this);
  }

 private:
  Fn m_fn;
  bool m_holder = false;
};

}  // namespace

QtEngineFrontEnd::QtEngineFrontEnd(CKX6P7760_ISPDlg* dialog) : m_dialog(dialog) {}

template <typename Fn>
void QtEngineFrontEnd::OnWindowThread(Fn&& fn) {
  if (QThread::currentThread() == m_dialog->thread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(m_dialog, HandedOverCall(std::forward<Fn>(fn)), Qt::BlockingQueuedConnection);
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
  QMetaObject::invokeMethod(m_dialog, HandedOverCall([this, outcome] {
                              m_outcome = outcome;
                              m_dialog->OnProgrammingDone();
                            }),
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
