#pragma once
// What the core has to tell the user, handed back as data: a front end turns
// each notice into a line of its log or a message box, in the order given,
// so the core never reaches for a window or a terminal itself.
#include <string>
#include <utility>

namespace zisp {

struct UserNotice {
  enum class Kind { LogLine, MessageBox };

  Kind kind = Kind::MessageBox;
  std::string text;
  // Message boxes only: an empty caption means the application's own title.
  std::string caption;

  static UserNotice Log(std::string line) { return {Kind::LogLine, std::move(line), {}}; }
  static UserNotice Message(std::string text, std::string caption = {}) {
    return {Kind::MessageBox, std::move(text), std::move(caption)};
  }
  bool operator==(const UserNotice&) const = default;
};

}  // namespace zisp
