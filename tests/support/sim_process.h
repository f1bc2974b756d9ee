#pragma once
// Runs zantrel-isp-sim as a child process on a socket in a private temporary
// folder, for the duration of a test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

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
    std::vector<std::string> args = {ZISP_SIM_EXE, socket_};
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
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The simulator announces itself on standard output once it listens.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!stderrFile.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (debugAreas.empty() || std::strncmp(*e, "ZISP_DEBUG=", 11) != 0) env.emplace_back(*e);
    }
    if (!debugAreas.empty()) env.push_back("ZISP_DEBUG=" + debugAreas);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, ZISP_SIM_EXE, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    stdout_ = out[0];
    if (pid_ > 0) waitUntilListening();
  }

  ~SimProcess() {
    stop();
    if (stdout_ >= 0) close(stdout_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  bool running() const { return pid_ > 0 && listening_; }
  const std::string& socketPath() const { return socket_; }
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

  // Ends the simulator as a user would (SIGTERM); returns its exit status.
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // The first line of its output says it listens; a probe connection could
  // not tell a simulator that is still starting from one that failed.
  void waitUntilListening() {
    pollfd p{stdout_, POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 10000) == 1 && read(stdout_, &c, 1) == 1) {
      if (c == '\n') {
        listening_ = true;
        return;
      }
    }
  }

  std::string dir_, socket_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  bool listening_ = false;
};
