/*
 * Runs a test program as a child process in one of two ways. RunChild forks, points standard input
 * at /dev/null and standard output and error at temporary files, waits for the exit, then reads
 * both files back along with the exit status and wall time. LiveChild spawns the program with its
 * standard output on a pipe, which nextLine reads and splits into lines while the child runs. Both
 * build argv with the program first, and an environment in which the requested NAME=VALUE entries
 * replace the inherited ones. LiveChild's destructor kills and reaps any child that wait() has not
 * already reaped.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace zisp::test {

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives "".
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// In the child between fork and exec: only system calls.
void DropDacOverride() {
  // Dropping them from the bounding set keeps the program run by execve from gaining them back.
  // Return values are not checked, so a call that fails leaves its set as it was.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  // Both capabilities are numbered below 32, so only the first word of the capability data needs
  // the mask.
  const unsigned mask = ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  data[0].effective &= mask;
  data[0].permitted &= mask;
  data[0].inheritable &= mask;
  syscall(SYS_capset, &header, data);
}

// The environment of this process with the NAME=VALUE entries of changes in
// place of the inherited ones of those names: the child's getenv finds the
// first entry of a name, so an appended copy alone would not count.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The name keeps its "=", so a change "HOME=/x" replaces "HOME=/root" but not "HOMEDIR=/y". An
    // entry with no "=" gets an empty name, which every change starts with.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(changes.begin(), changes.end(),
                                      [&](const std::string& c) { return c.rfind(name, 0) == 0; });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), changes.begin(), changes.end());
  return env;
}

// Each pointer points into a string of texts, so texts must live unchanged until exec or spawn.
// The final nullptr ends the array as execve expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
  ChildResult r;
  // mkstemp writes the unique name into these arrays in place, which is why they are writable
  // arrays.
  char outName[] = "/tmp/zisp-child-out-XXXXXX";
  char errName[] = "/tmp/zisp-child-err-XXXXXX";
  const int out = mkstemp(outName);
  const int err = mkstemp(errName);
  if (out < 0 || err < 0) return r;

  std::vector<std::string> argvText = {program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  // argv and envp are built before fork, so the child does no allocation before execve.
  const std::vector<char*> argv = Pointers(argvText);
  std::vector<std::string> envText = ChildEnvironment(options.extraEnv);
  const std::vector<char*> envp = Pointers(envText);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (options.dropDacOverride) DropDacOverride();
    execve(program.c_str(), argv.data(), envp.data());
    // If execve fails, the child exits with 127, and that becomes r.status.
    _exit(127);
  }
  int status = 0;
  // If fork failed or the child died from a signal, status stays -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(out);
  close(err);
  // The files are read by name after the parent's descriptors are closed, and are then unlinked.
  r.out = Slurp(outName);
  r.err = Slurp(errName);
  unlink(outName);
  unlink(errName);
  return r;
}

LiveChild::LiveChild(const std::string& program, const std::vector<std::string>& args,
                     const LiveChildOptions& options) {
  std::vector<std::string> argvText = {program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  const std::vector<char*> argv = Pointers(argvText);
  std::vector<std::string> envText = ChildEnvironment(options.env);
  const std::vector<char*> envp = Pointers(envText);
  int pipeFds[2];
  // Both pipe ends close on exec. Only the write end's copy on descriptor 1 reaches the program.
  // On failure pid_ and out_ stay -1, so started() is false.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  if (!options.stderrFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  // A failed spawn leaves pid_ at -1 while out_ is still set, so started() is false.
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read() returns 0 once the child's output closes.
  close(pipeFds[1]);
  out_ = pipeFds[0];
}

LiveChild::~LiveChild() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    wait();
  }
  if (out_ >= 0) close(out_);
}

std::optional<std::string> LiveChild::nextLine(int timeoutMs) {
  for (;;) {
    // A line already buffered is returned before anything more is read. Text after the last
    // newline is never returned.
    if (const size_t end = pending_.find('\n'); end != std::string::npos) {
      lines.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
      return lines.back();
    }
    pollfd p{out_, POLLIN, 0};
    char buf[4096];
    // The timeout applies to each poll, so partial output that keeps arriving can stretch the
    // total wait past timeoutMs.
    if (out_ < 0 || poll(&p, 1, timeoutMs) != 1) return std::nullopt;
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

void LiveChild::signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

int LiveChild::wait() {
  int status = 0;
  // When there is no child or waitpid fails, pid_ is left unchanged and the result is -1.
  if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zisp::test
