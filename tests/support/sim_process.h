#pragma once
// Runs zantrel-isp-sim as a child process on a socket in a private temporary
// folder, for the duration of a test.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

class SimProcess {
 public:
  // devices: the --device specs; extra: further arguments, in which "@DIR"
  // stands for the private folder (for a --control socket or a --script
  // file). Check running() afterwards.
  // stderrFile: where the simulator's standard error goes, when not the
  // test's own. debugAreas, when given, replaces ZISP_DEBUG for the
  // simulator ("sim" traces every bus request it serves on standard error).
  explicit SimProcess(const std::vector<std::string>& devices, const std::vector<std::string>& extra = {},
                      const std::string& scriptText = "", const std::string& stderrFile = "",
                      const std::string& debugAreas = "") {
    char dirTemplate[] = "/tmp/zisp-vbus-XXXXXX";
    if (!mkdtemp(dirTemplate)) return;
    dir_ = dirTemplate;
    socket_ = dir_ + "/bus";
    std::vector<std::string> args = {socket_};
    for (const auto& d : devices) {
      args.push_back("--device");
      args.push_back(d);
    }
    for (std::string a : extra) {
      if (a.rfind("@DIR", 0) == 0) a = dir_ + a.substr(4);
      args.push_back(a);
    }
    if (!scriptText.empty()) {
      FILE* f = std::fopen((dir_ + "/script").c_str(), "w");
      if (!f) return;
      std::fputs(scriptText.c_str(), f);
      std::fclose(f);
      args.push_back("--script");
      args.push_back(dir_ + "/script");
    }
    zisp::test::LiveChildOptions options;
    options.stderrFile = stderrFile;
    if (!debugAreas.empty()) options.env.push_back("ZISP_DEBUG=" + debugAreas);
    child_ = std::make_unique<zisp::test::LiveChild>(ZISP_SIM_EXE, args, options);
    // The simulator announces itself on standard output once it listens; a
    // probe connection could not tell a simulator that is still starting
    // from one that failed.
    listening_ = child_->started() && child_->nextLine(10000).has_value();
  }

  ~SimProcess() {
    stop();
    child_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  bool running() const { return pid() > 0 && listening_; }
  const std::string& socketPath() const { return socket_; }
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

  // Ends the simulator as a user would (SIGTERM); returns its exit status.
  int stop() {
    if (pid() <= 0) return -1;
    child_->signal(SIGTERM);
    return child_->wait();
  }

 private:
  std::string dir_, socket_;
  std::unique_ptr<zisp::test::LiveChild> child_;
  bool listening_ = false;
};
