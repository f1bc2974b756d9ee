/*
 * Routes message boxes and open-file dialogs through replaceable handlers. Each public function
 * calls its handler and returns that answer when one is installed; otherwise it shows the real Qt
 * dialog. The handlers live in function-local statics, which stay empty until a Set call installs
 * one.
 */
#include "ui_seams.h"

#include <QFileDialog>
#include <QMessageBox>

namespace zisp::ui {
namespace {
MessageBoxHandler& messageHandler() {
  static MessageBoxHandler handler;
  return handler;
}
OpenFileHandler& openFileHandler() {
  static OpenFileHandler handler;
  return handler;
}
}  // namespace

MsgAnswer ShowMessage(QWidget* parent, const QString& text, const QString& caption, MsgButtons buttons) {
  // The empty caption is replaced before the handler sees it, so handlers always receive a title.
  MessageRequest request{parent, text, caption.isEmpty() ? QString(kAppTitle) : caption, buttons};
  if (messageHandler()) return messageHandler()(request);

  QMessageBox box(parent);
  box.setWindowTitle(request.caption);
  box.setText(request.text);
  box.setIcon(QMessageBox::NoIcon);  // the boxes carry text only
  if (buttons == MsgButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    // Closing the box any way other than Yes, for example with Escape, counts as No.
    return box.exec() == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return MsgAnswer::Ok;
}

void SetMessageBoxHandler(MessageBoxHandler handler) { messageHandler() = std::move(handler); }

std::optional<QString> GetOpenFileName(QWidget* parent, const QString& initialName, const QString& filter,
                                       const QString& folder) {
  if (openFileHandler()) return openFileHandler()(OpenFileRequest{parent, initialName, filter, folder});
  QFileDialog dialog(parent);
  if (!folder.isEmpty()) dialog.setDirectory(folder);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilter(filter);
  if (!initialName.isEmpty()) dialog.selectFile(initialName);
  // Only the first selected path is returned; cancelling or an empty selection gives nullopt.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

void SetOpenFileHandler(OpenFileHandler handler) { openFileHandler() = std::move(handler); }

}  // namespace zisp::ui
