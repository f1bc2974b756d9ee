#pragma once
// Options of the form "--name value" and flags "--name", as a command
// declares them.
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace zisp::cli {

class CliArgs {
 public:
  // valueOptions take a value; flags do not. False on anything else, with
  // error() saying what and how to fix it.
  bool parse(std::span<const std::string> args, const std::set<std::string>& valueOptions,
             const std::set<std::string>& flags);
  const std::string& error() const { return error_; }

  bool has(const std::string& name) const { return values_.count(name) || flags_.count(name); }
  // The last value given, or fallback.
  std::string value(const std::string& name, const std::string& fallback = "") const;
  // Every value given, in order (repeatable options).
  std::vector<std::string> values(const std::string& name) const;

 private:
  std::map<std::string, std::vector<std::string>> values_;
  std::set<std::string> flags_;
  std::string error_;
};

}  // namespace zisp::cli
