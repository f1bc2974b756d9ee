#pragma once
// Small helpers for the commands' "--name value" options.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zisp::cli {

// Up to four hex digits, with or without "0x".
std::optional<uint16_t> parseUsbId(const std::string& text);

// Walks "--name value" pairs. next() returns false at the end or on a
// malformed pair (then error() says why).
class OptionReader {
 public:
  explicit OptionReader(std::span<const std::string> args) : args_(args) {}
  bool next(std::string& name, std::string& value);
  const std::string& error() const { return error_; }

 private:
  std::span<const std::string> args_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace zisp::cli
