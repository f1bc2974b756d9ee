// What usbhid's first-open sleep costs a programming run: zantrel-isp-cli
// programs a family 0 and a family 9 chip through the emulated kernel, once
// with the sleep free and once with the kernel's 50 ms, and the wall times,
// the overhead and the opens per run are printed.
//
//   build/bench/kernel/bench_first_open [--runs N] [--sleep-ms MS]
//
// Runs under the umockdev preload (it starts itself again under it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emulated_kernel.h"
#include "support/child_process.h"
#include "support/firmware_files.h"
#include "support/temp_folder.h"

namespace {

using zisp::test::EmulatedKernel;

struct Figures {
  double seconds = 0;  // median wall time of a run
  double opens = 0;    // per run
  double firstOpens = 0;
  double reports = 0;
  bool ok = true;
};

std::string Hex(uint16_t v) {
  char s[8];
  std::snprintf(s, sizeof s, "%04X", v);
  return s;
}

Figures Measure(int family, int sleepMs, int runs) {
  Figures f;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    EmulatedKernel kernel{std::chrono::milliseconds(sleepMs)};
    zisp::sim::BootloaderConfig config;
    config.familyCode = family;
    auto model = std::make_shared<zisp::sim::BootloaderModel>(config);
    const zisp::test::UsbHidDevice usbDevice = zisp::test::UsbDeviceOf(model);
    const int node = kernel.plug(usbDevice);
    zisp::test::TempFolder dir;
    const auto fw = zisp::test::WriteFirmwareFor(*model, dir.str());
    const auto r = zisp::test::RunChild(
        ZISP_CLI_EXE, {"program", "--chip", zisp::test::ChipNameForFamily(family), "--file", fw.path, "--vid",
                       Hex(usbDevice.vid), "--pid", Hex(usbDevice.pid), "--all"});
    kernel.settle();
    const auto c = kernel.counters(node);
    if (r.status != 0) {
      std::fprintf(stderr, "family %d run failed (%d):\n%s%s", family, r.status, r.out.c_str(),
                   r.err.c_str());
      f.ok = false;
    }
    times.push_back(r.seconds);
    f.opens += c.opens;
    f.firstOpens += c.firstOpens;
    f.reports += c.sets + c.gets;
  }
  std::sort(times.begin(), times.end());
  f.seconds = times[times.size() / 2];
  f.opens /= runs;
  f.firstOpens /= runs;
  f.reports /= runs;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  EmulatedKernel::ensurePreloaded(argv);
  if (!EmulatedKernel::preloaded()) {
    std::fprintf(stderr, "bench_first_open: the umockdev preload library is not available\n");
    return 1;
  }
  int runs = 3;
  int sleepMs = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--sleep-ms") == 0) sleepMs = std::max(0, std::atoi(argv[i + 1]));
  }

  std::printf("zantrel-isp-cli program through the emulated kernel, median of %d run(s)\n", runs);
  // Wall times on a shared machine vary by a few percent from run to run;
  // the time slept in first opens is exact and says the same.
  std::printf("%-8s %8s %12s %12s %10s %12s %10s %12s\n", "family", "reports", "free open", "with sleep",
              "overhead", "opens/run", "sleeps/run", "slept/run");
  bool ok = true;
  bool withinTarget = true;
  for (int family : {0, 9}) {
    const Figures free = Measure(family, 0, runs);
    const Figures slow = Measure(family, sleepMs, runs);
    const double overhead = 100.0 * (slow.seconds - free.seconds) / free.seconds;
    const double slept = slow.firstOpens * sleepMs / 1000.0;
    std::printf("%-8d %8.0f %10.2f s %10.2f s %9.1f%% %12.1f %10.1f %8.2f s (%.1f%%)\n", family, slow.reports,
                free.seconds, slow.seconds, overhead, slow.opens, slow.firstOpens, slept,
                100.0 * slept / free.seconds);
    ok = ok && free.ok && slow.ok;
    withinTarget = withinTarget && 100.0 * slept / free.seconds <= 5.0;
  }
  std::printf("target: the first-open sleeps add at most 5 %% to a run: %s\n",
              withinTarget ? "met" : "NOT met");
  return ok ? 0 : 1;
}
