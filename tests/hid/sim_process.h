#pragma once
// Runs zantrel-isp-sim as a child process on a socket in a private temporary
// folder, for the duration of a test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

class SimProcess {
 public:
  // devices: the --device specs. Check running() afterwards.
  explicit SimProcess(const std::vector<std::string>& devices) {
    char dirTemplate[] = "/tmp/zisp-vbus-XXXXXX";
    if (!mkdtemp(dirTemplate)) return;
    dir_ = dirTemplate;
    socket_ = dir_ + "/bus";
    std::vector<std::string> args = {ZISP_SIM_EXE, socket_};
    for (const auto& d : devices) {
      args.push_back("--device");
      args.push_back(d);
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
    if (posix_spawn(&pid_, ZISP_SIM_EXE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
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
  // A probe connection would occupy the server's one client slot, so the
  // first line of its output is the signal.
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
