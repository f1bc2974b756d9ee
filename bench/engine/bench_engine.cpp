// How close a programming run comes to the protocol's own floor: the sum of
// the waits the protocol prescribes for one device. Everything above it is
// the host's overhead (device link, engine, front-end calls).
//
//   build-engine/bench/engine/bench_engine
//
// Counters: floor_ms (prescribed waits per device), wall_over_floor (wall
// time per device / floor), cpu_s_per_device (thread CPU seconds per device).
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>

#include "engine/front_end.h"
#include "engine/programming_job.h"
#include "engine/programming_worker.h"
#include "hid/hid_link.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "isp/isp_command.h"
#include "sim/bootloader_model.h"
#include "sim/fake_hid_platform.h"

namespace {

using namespace zisp;

class SilentFrontEnd : public EngineFrontEnd {
 public:
  void setProgress(int) override {}
  void setStage(int) override {}
  void showReturnBootModeFailed() override {}
  bool askXtalQuestion(const std::string&) override { return true; }
  void runFinished(const RunOutcome&) override {}
};

// PreciseWait(ms) lasts at least 2 x ms for ms >= 5 (a sleep, then a spin),
// ms for shorter waits; SpinWait(ms) lasts ms.
constexpr double Precise(double ms) { return ms >= 5 ? 2 * ms : ms; }

// Family 0, row 0, SequenceXtalCheck: boot mode 10; version, password,
// encryption 5 each; erase 100 x 17; two checksums of 150; program command 5;
// 2046 reports x (write 0 + progress 1); code option part 1 50; the worker's
// 500 after the device position.
double Family0Floor() {
  return 10 + 3 * Precise(5) + 100 * 17 + 2 * Precise(150) + Precise(5) + 2046 * (0 + 1) + Precise(50) + 500;
}

// Family 9, row 12, Sequence32: boot mode 10; version 10; password 10 + 10;
// erase command 10; erase 100 x 2 x 11; program command 10; 1024 reports x
// (0 + 1); security command 10 + 10; the worker's 500.
double Family9Floor() {
  return 10 + Precise(10) + 2 * Precise(10) + Precise(10) + 100 * 2 * 11 + Precise(10) + 1024 * (0 + 1) +
         2 * Precise(10) + 500;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BenchOneDevice(benchmark::State& state, int family, double floorMs) {
  auto platform = std::make_shared<hid::FakeHidPlatform>();
  hid::HidLink link(platform);
  auto run = std::make_unique<RunContext>(link);
  CodeImage& image = run->image;
  SilentFrontEnd frontEnd;
  uint8_t flags = 0xF2;
  const uint8_t password[4] = {0x40, 0x91, 0x72, 0x63};
  double cpu = 0;
  double wallMs = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sim::BootloaderConfig config;
    config.familyCode = family;
    auto model = std::make_shared<sim::BootloaderModel>(config);
    const std::string path = "bench-" + std::to_string(n);
    platform->addDevice({path,
                         model->vid(),
                         model->pid(),
                         0x0100,
                         hid::vendorFeatureDescriptor(model->payloadLength()),
                         hid::HidInterfaceClass::Hid,
                         model,
                         false,
                         false,
                         {},
                         {},
                         {}});
    if (IsFamily32(family)) {
      for (size_t i = 0; i < image.CodeBuffer32.size(); ++i)
        image.CodeBuffer32[i] = static_cast<uint8_t>(i * 7);
    } else {
      for (size_t i = 0; i < model->memorySize(); ++i) image.CodeBuffer8[i] = static_cast<uint8_t>(i * 11);
      model->prepareImage(image.CodeBuffer8);
      const auto option = model->codeOption();
      std::copy(option.begin(), option.end(),
                image.CodeBuffer8.begin() + 2 * model->parameters().codeOptionAddr);
    }
    link.setReportLength(model->payloadLength());
    link.open(model->vid(), model->pid());
    ProgrammingJob& job = run->job;
    job = ProgrammingJob{};
    job.deviceMask = 1;
    SetJobFamily(job, family);
    job.frontEnd = &frontEnd;
    job.targetVid = model->vid();
    job.targetPid = model->pid();
    job.passwordBytes = password;
    job.savedUiFlags = &flags;
    const double cpuBefore = ThreadCpuSeconds();
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();

    const RunOutcome outcome = RunProgrammingJob(*run);

    const auto end = std::chrono::steady_clock::now();
    state.PauseTiming();
    cpu += ThreadCpuSeconds() - cpuBefore;
    wallMs += std::chrono::duration<double, std::milli>(end - begin).count();
    ++n;
    if (!outcome.succeeded) state.SkipWithError("the device was not programmed");
    link.close();
    platform->removeDevice(path);
    state.ResumeTiming();
  }
  state.counters["floor_ms"] = floorMs;
  state.counters["cpu_s_per_device"] = n ? cpu / n : 0;
  state.counters["wall_over_floor"] = n ? wallMs / n / floorMs : 0;
}

void BM_Family0Row0(benchmark::State& state) { BenchOneDevice(state, 0, Family0Floor()); }
void BM_Family9(benchmark::State& state) { BenchOneDevice(state, 9, Family9Floor()); }

BENCHMARK(BM_Family0Row0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Family9)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
