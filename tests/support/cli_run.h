#pragma once
// zantrel-isp-cli as a child process on a simulator's socket, with an
// environment of the test's choosing, and a folder holding a firmware file
// to program. The target defines ZISP_CLI_EXE.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/firmware_files.h"
#include "support/temp_folder.h"
#include "support/text.h"

namespace zisp::test {

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// env: "NAME='value' ..." put before the command; ZISP_VIRTUAL_HID is set to
// socketPath. Runs may go on from several threads at once.
inline CliRun RunCliWith(const std::string& env, const std::string& socketPath, const std::string& args) {
  static std::atomic<int> serial{0};
  const std::string errFile = std::filesystem::temp_directory_path() /
                              ("zisp-cli-err-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
  const std::string command =
      env + " ZISP_VIRTUAL_HID='" + socketPath + "' '" ZISP_CLI_EXE "' " + args + " 2>'" + errFile + "'";
  CliRun r;
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = TempFolder::read(errFile);
  std::filesystem::remove(errFile);
  return r;
}

inline CliRun RunCli(const std::string& socketPath, const std::string& args) {
  return RunCliWith("", socketPath, args);
}

// A private folder with a 16 KiB image for the KX48P77x chips (family 11).
class FirmwareFolder {
 public:
  FirmwareFolder() { WriteBytes(bin(), PatternImage32(0x4000)); }
  std::string bin() const { return dir_.str() + "/app.bin"; }
  std::string dir() const { return dir_.str(); }

 private:
  TempFolder dir_;
};

}  // namespace zisp::test
