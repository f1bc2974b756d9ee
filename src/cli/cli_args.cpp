/*
 * Reads command arguments in one pass: each "--name" or "--name=value" is matched against the
 * declared flags and value options, values pile up per name in the order given, and the first bad
 * argument stops the pass with a message in error_. value() and values() read what parse() stored;
 * nothing is cleared between parse calls.
 */
#include "cli/cli_args.h"

namespace zisp::cli {

bool CliArgs::parse(std::span<const std::string> args, const std::set<std::string>& valueOptions,
                    const std::set<std::string>& flags) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A bare "--" is refused as well, since it names no option.
    if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
      error_ = "unexpected argument \"" + arg + "\"; options start with \"--\" (see --help)";
      return false;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool inlineValue = false;
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.erase(eq);
      inlineValue = true;
    }
    // A flag written with "=value" is accepted only if the same name is also a value option, else
    // it is reported as unknown.
    if (flags.count(name) && !inlineValue) {
      flags_.insert(name);
    } else if (valueOptions.count(name)) {
      if (!inlineValue) {
        if (i + 1 >= args.size()) {
          error_ = "option --" + name + " needs a value";
          return false;
        }
        // The next argument is taken as is, so "--chip --json" gives chip the value "--json".
        value = args[++i];
      }
      values_[name].push_back(value);
    } else {
      error_ = "unknown option \"" + arg + "\" (see --help)";
      return false;
    }
  }
  return true;
}

std::string CliArgs::value(const std::string& name, const std::string& fallback) const {
  const auto it = values_.find(name);
  return it == values_.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> CliArgs::values(const std::string& name) const {
  const auto it = values_.find(name);
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace zisp::cli
