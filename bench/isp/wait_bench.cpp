// How far the command waits overshoot what they are asked for, and what a wait
// costs in processor time. PreciseWait is meant to last twice the requested
// time from 5 ms up (sleep, then spin), so its overshoot is reported both
// against the request and against that intended length.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "common/wait.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

template <void (*Wait)(uint32_t), bool kSleepsFirst>
void BM_Wait(benchmark::State& state) {
  const uint32_t ms = static_cast<uint32_t>(state.range(0));
  const double intended = (kSleepsFirst && ms >= 5) ? 2.0 * ms : ms;
  double elapsedTotal = 0;
  double cpuTotal = 0;
  for (auto _ : state) {
    const double cpu0 = ThreadCpuMs();
    const auto t0 = Clock::now();
    Wait(ms);
    const auto t1 = Clock::now();
    cpuTotal += ThreadCpuMs() - cpu0;
    elapsedTotal += std::chrono::duration<double, std::milli>(t1 - t0).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["elapsed_ms"] = elapsedTotal / n;
  state.counters["overshoot_ms"] = elapsedTotal / n - ms;
  state.counters["overshoot_vs_intended_ms"] = elapsedTotal / n - intended;
  state.counters["cpu_ms"] = cpuTotal / n;
}

void SpinWaitFn(uint32_t ms) { zisp::SpinWait(ms); }
void PreciseWaitFn(uint32_t ms) { zisp::PreciseWait(ms); }

BENCHMARK(BM_Wait<SpinWaitFn, false>)
    ->Name("SpinWait")
    ->Arg(1)
    ->Arg(5)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wait<PreciseWaitFn, true>)
    ->Name("PreciseWait")
    ->Arg(1)
    ->Arg(5)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
