/*
 * Two helpers for options: parseUsbId turns hex text into a 16-bit id, and OptionReader hands out
 * strict "--name value" pairs, with no flags and no "--name=value" form.
 */
#include "cli/cli_options.h"

namespace zisp::cli {

std::optional<uint16_t> parseUsbId(const std::string& text) {
  std::string digits = text;
  if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits.erase(0, 2);
  // At most four digits keeps v within 0xFFFF, so the final cast never truncates; e.g. "0x0C45"
  // gives 3141.
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return static_cast<uint16_t>(v);
}

bool OptionReader::next(std::string& name, std::string& value) {
  if (pos_ >= args_.size()) return false;
  const std::string& arg = args_[pos_];
  if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
    error_ = "unexpected argument \"" + arg + "\"";
    return false;
  }
  // A trailing option with no value is an error, which the caller tells from the normal end by
  // error() being set.
  if (pos_ + 1 >= args_.size()) {
    error_ = "option " + arg + " needs a value";
    return false;
  }
  name = arg.substr(2);
  value = args_[pos_ + 1];
  pos_ += 2;
  return true;
}

}  // namespace zisp::cli
