// The window thread during a run: the longest time it went without turning
// its event loop, measured from the moment Start has returned (its 200 and
// 250 ms waits are behind it) until the end-of-run handler begins (the 500 ms
// wait is not counted). Run under the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/bench/ui/bench_ui_stall
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "window_rig.h"

namespace {

void RunAndMeasure(benchmark::State& state, int family, const char* chip, int devices) {
  double worstMs = 0;
  double runMs = 0;
  double gapsOver20 = 0;
  double allTicks = 0;
  for (auto _ : state) {
    zisp::uitest::WindowRig rig;
    zisp::sim::BootloaderConfig config;
    config.familyCode = family;
    for (int i = 0; i < devices; ++i) rig.addDevice(config);
    CKX6P7760_ISPDlg* dlg = rig.open(zisp::uitest::WindowRig::PackageFor(*rig.devices[0], chip));
    // Several devices: the device list is accepted as it opens.
    zisp::uitest::WhenModal<CDevice_List>([](CDevice_List* list) { list->OkButton()->click(); });

    QEventLoop loop;
    QObject::connect(dlg, &CKX6P7760_ISPDlg::programmingFinished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    qint64 last = 0;
    double stall = 0;
    int longGaps = 0;
    int ticks = 0;
    QTimer heartbeat;
    heartbeat.setInterval(0);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      // A gap that ends after the end-of-run handler began holds its 500 ms
      // wait; it is not the window's own stall.
      if (dlg->IsRunning()) {
        const double gap = (now - last) / 1e6;
        stall = std::max(stall, gap);
        if (gap > 20) ++longGaps;
        ++ticks;
      }
      last = now;
    });

    dlg->StartProgramming();
    if (!dlg->IsRunning()) {
      state.SkipWithError("the run did not start");
      return;
    }
    clock.start();
    heartbeat.start();
    loop.exec();
    heartbeat.stop();
    runMs = clock.nsecsElapsed() / 1e6;
    if (rig.logLines().last() != QStringLiteral("Program successfully")) {
      state.SkipWithError("the run failed");
      return;
    }
    worstMs = std::max(worstMs, stall);
    gapsOver20 += longGaps;
    allTicks += ticks;
  }
  state.counters["max_stall_ms"] = worstMs;
  state.counters["run_ms"] = runMs;
  // Loop turns longer than 20 ms, out of all turns: scheduler noise shows as
  // a handful, a window that really stalls as many.
  state.counters["gaps_over_20ms"] = gapsOver20;
  state.counters["loop_turns"] = allTicks;
}

void BM_WindowStall_8bit(benchmark::State& state) { RunAndMeasure(state, 0, "KX6P7764", 1); }
void BM_WindowStall_32bit(benchmark::State& state) { RunAndMeasure(state, 9, "KX48P72x", 1); }
void BM_WindowStall_8bit_TwoDevices(benchmark::State& state) { RunAndMeasure(state, 0, "KX6P7764", 2); }

BENCHMARK(BM_WindowStall_8bit)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowStall_32bit)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowStall_8bit_TwoDevices)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
