#pragma once
// Every message box and open-file dialog of the window goes through these two
// functions, so that tests can answer them instead of a person.
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace zisp::ui {

// The title the application's own message boxes carry.
inline constexpr const char* kAppTitle = "Zantrel USB MCU ISP Tool";

enum class MsgButtons { Ok, YesNo };
enum class MsgAnswer { Ok, Yes, No };

struct MessageRequest {
  QWidget* parent = nullptr;  // null: a box without owner window
  QString text;
  QString caption;
  MsgButtons buttons = MsgButtons::Ok;
};

using MessageBoxHandler = std::function<MsgAnswer(const MessageRequest&)>;

// Shows a modal message box (or hands it to the installed handler). An empty
// caption means the application's title.
MsgAnswer ShowMessage(QWidget* parent, const QString& text, const QString& caption = {},
                      MsgButtons buttons = MsgButtons::Ok);
// Replaces the real message box; an empty function restores it.
void SetMessageBoxHandler(MessageBoxHandler handler);

struct OpenFileRequest {
  QWidget* parent = nullptr;
  QString initialName;  // file name the dialog starts with, may be empty
  QString filter;       // Qt filter syntax: "Name (*.a *.b);;Other (*)"
  QString folder;       // folder the dialog opens in, empty for the default
};
using OpenFileHandler = std::function<std::optional<QString>(const OpenFileRequest&)>;

// The system's open-file dialog; nullopt when cancelled.
std::optional<QString> GetOpenFileName(QWidget* parent, const QString& initialName, const QString& filter,
                                       const QString& folder = {});
void SetOpenFileHandler(OpenFileHandler handler);

}  // namespace zisp::ui
