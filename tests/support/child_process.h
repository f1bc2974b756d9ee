#pragma once
// Runs a program (zantrel-isp-cli, the simulator) as a child process that
// inherits the environment, so that it runs under the same umockdev preload
// and test bed as the caller: to its end, collecting its output and exit
// status (RunChild), or while the test reads its output line by line
// (LiveChild).
#include <sys/types.h>

#include <optional>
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
  std::vector<std::string> extraEnv;  // NAME=VALUE, in place of an inherited NAME
};

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {});

struct LiveChildOptions {
  std::vector<std::string> env;  // NAME=VALUE, in place of an inherited NAME
  std::string stderrFile;        // where its standard error goes; the test's own when empty
};

// A child that runs while the test reads its standard output (a command that
// goes on until stopped, the simulator announcing that it listens).
class LiveChild {
 public:
  LiveChild(const std::string& program, const std::vector<std::string>& args,
            const LiveChildOptions& options = {});
  // A child still running is killed and reaped.
  ~LiveChild();
  LiveChild(const LiveChild&) = delete;
  LiveChild& operator=(const LiveChild&) = delete;

  bool started() const { return pid_ > 0 && out_ >= 0; }
  // Until wait() has reaped it; -1 after.
  pid_t pid() const { return pid_; }

  // The next line of its output without its "\n", also kept in lines; nothing
  // at the end of the output or after timeoutMs without a line.
  std::optional<std::string> nextLine(int timeoutMs = 60000);
  void signal(int sig) const;
  // Its exit status once it ends; -1 when it did not exit normally.
  int wait();

  std::vector<std::string> lines;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

}  // namespace zisp::test
