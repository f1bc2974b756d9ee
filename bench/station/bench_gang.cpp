// Gang runs: 1 device against 8 devices programmed at once, each on a link
// and a run context of its own (RunGang), family 0 (row 0) and family 9,
// through the in-process simulator and over the virtual HID bus (a
// zantrel-isp-sim child process, one bus connection per device).
//
//   build/bench/station/bench_gang
//
// Counters: wall_ms (per run), ratio_to_one (wall time of the run / wall time
// of the 1-device run of the same family and path, target <= 1.2),
// cpu_s (CPU time of this process per run, getrusage), sim_cpu_s (CPU time
// of the simulator process per run, over the bus).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/lane_run.h"
#include "hid/hid_platform.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "sim/bootloader_model.h"
#include "sim/fake_hid_platform.h"
#include "support/firmware_files.h"
#include "support/sim_process.h"

namespace {

using namespace zisp;

constexpr int kMaxDevices = 8;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// utime + stime of another process, from /proc.
double OtherProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = close + 2; i <= stat.size(); ++i) {
    if (i == stat.size() || stat[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += stat[i];
    }
  }
  // Fields after the name start at state (3); utime is 14, stime 15.
  if (fields.size() < 13) return 0;
  return static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The image a device of this family verifies, as the tests make it.
std::vector<uint8_t> ImageFor(int family) {
  if (IsFamily32(family)) return test::PatternImage32(kCodeBuffer32Size);
  sim::BootloaderConfig config;
  config.familyCode = family;
  std::vector<uint8_t> image = test::PatternImage8(sim::BootloaderModel(config));
  image.resize(kCodeBuffer8Size, 0);
  return image;
}

// zantrel-isp-sim with the bench's largest gang of the family's boot
// loaders, one per port.
std::unique_ptr<SimProcess> StartSimulator(int family) {
  const FamilyProfile& row = FamilyProfileTable[family];
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04x:%04x:0100:%d", row.bootVid, row.bootPid, IsFamily32(family) ? 64 : 8);
  std::vector<std::string> devices;
  for (int i = 0; i < kMaxDevices; ++i) {
    devices.push_back(std::string(ids) + ",kind=bootloader,family=" + std::to_string(family) +
                      ",serial=port-" + std::to_string(i));
  }
  return std::make_unique<SimProcess>(devices);
}

// Wall time of the last 1-device run per family and path, for the ratio.
std::map<std::string, double>& OneDeviceWallMs() {
  static std::map<std::string, double> wall;
  return wall;
}

void BenchGang(benchmark::State& state, int family, bool overBus) {
  const int count = static_cast<int>(state.range(0));
  std::shared_ptr<hid::HidPlatform> platform;
  std::unique_ptr<SimProcess> sim;
  std::vector<GangDevice> devices;
  if (overBus) {
    sim = StartSimulator(family);
    if (!sim->running()) {
      state.SkipWithError("zantrel-isp-sim did not start");
      return;
    }
    platform = hid::makeVirtualBusPlatform(sim->socketPath());
    // The paths as the bus lists them.
    const FamilyProfile& row = FamilyProfileTable[family];
    char ids[32];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", row.bootVid, row.bootPid);
    for (int i = 0; i < count; ++i)
      devices.push_back({i, "vhid#" + std::string(ids) + "#port-" + std::to_string(i) + "#hid"});
  } else {
    auto fake = std::make_shared<hid::FakeHidPlatform>();
    for (int i = 0; i < count; ++i) {
      sim::BootloaderConfig config;
      config.familyCode = family;
      auto model = std::make_shared<sim::BootloaderModel>(config);
      hid::FakeDeviceSpec plugged;
      plugged.path = "bench#" + std::to_string(i) + "#port-" + std::to_string(i);
      plugged.vid = model->vid();
      plugged.pid = model->pid();
      plugged.descriptor = hid::vendorFeatureDescriptor(model->payloadLength());
      plugged.device = model;
      fake->addDevice(plugged);
      devices.push_back({i, plugged.path});
    }
    platform = fake;
  }
  hid::ScopedPlatform installed(platform);
  const FamilyProfile& row = FamilyProfileTable[family];

  LaneRunSettings settings;
  SetJobFamily(settings.job, family);
  settings.job.targetVid = row.bootVid;
  settings.job.targetPid = row.bootPid;
  static const uint8_t kPassword[4] = {0x40, 0x91, 0x72, 0x63};
  settings.job.passwordBytes = kPassword;
  settings.image = ImageFor(family);

  double wallMs = 0, cpu = 0, simCpu = 0;
  int runs = 0;
  for (auto _ : state) {
    const double cpuBefore = ProcessCpuSeconds();
    const double simBefore = sim ? OtherProcessCpuSeconds(sim->pid()) : 0;
    const auto begin = std::chrono::steady_clock::now();
    const RunOutcome outcome = RunGang(settings, devices, nullptr);
    const auto end = std::chrono::steady_clock::now();
    wallMs += std::chrono::duration<double, std::milli>(end - begin).count();
    cpu += ProcessCpuSeconds() - cpuBefore;
    if (sim) simCpu += OtherProcessCpuSeconds(sim->pid()) - simBefore;
    ++runs;
    if (!outcome.succeeded) {
      state.SkipWithError(("not every device was programmed: " + RunFailureSummary(outcome)).c_str());
      return;
    }
  }
  const std::string key = std::to_string(family) + (overBus ? "bus" : "fake");
  const double perRun = wallMs / runs;
  if (count == 1) OneDeviceWallMs()[key] = perRun;
  state.counters["wall_ms"] = perRun;
  state.counters["cpu_s"] = cpu / runs;
  if (sim) state.counters["sim_cpu_s"] = simCpu / runs;
  if (const auto one = OneDeviceWallMs().find(key); one != OneDeviceWallMs().end()) {
    state.counters["ratio_to_one"] = perRun / one->second;
  }
}

void BM_Family0Row0InProcess(benchmark::State& state) { BenchGang(state, 0, false); }
void BM_Family9InProcess(benchmark::State& state) { BenchGang(state, 9, false); }
void BM_Family0Row0OverBus(benchmark::State& state) { BenchGang(state, 0, true); }
void BM_Family9OverBus(benchmark::State& state) { BenchGang(state, 9, true); }

// The 1-device run first: the 8-device run's ratio refers to it.
BENCHMARK(BM_Family0Row0InProcess)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Family9InProcess)->Arg(1)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Family0Row0OverBus)->Arg(1)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Family9OverBus)->Arg(1)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
