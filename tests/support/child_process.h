#pragma once
// Runs a program (zantrel-isp-cli, the simulator) as a child process that
// inherits the environment, so that it runs under the same umockdev preload
// and test bed as the caller, and collects its output and exit status.
#include <string>
#include <vector>

namespace zisp::test {

struct ChildResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
  std::string err;
  double seconds = 0;  // wall time from start to exit
};

struct ChildOptions {
  // Runs the child without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, so that
  // file modes refuse it as they refuse an ordinary user even when the tests
  // run as root. Without the right to drop them (not root) nothing changes,
  // and the modes already apply.
  bool dropDacOverride = false;
  std::vector<std::string> extraEnv;  // NAME=VALUE
};

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {});

}  // namespace zisp::test
