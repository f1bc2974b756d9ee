// Cost of one set-feature + get-feature pair through the device link, each
// report opened and closed as the link does: over the in-process fake and
// over the virtual HID bus (a server thread on a Unix socket).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "hid/hid_platform.h"
#include "hid/ztr_hid.h"
#include "sim/fake_hid_platform.h"
#include "sim/feature_store_device.h"
#include "sim/vbus_device_spec.h"
#include "sim/vbus_server.h"

namespace {

// Both benchmarks install a platform that answers at kVid/kPid and hand the same loop to
// transferPairs, which reaches the device only through the ZTR calls, so the VID and PID given to
// each device must stay equal to these constants or the open fails and the benchmark is skipped.
constexpr uint16_t kVid = 0x0C45, kPid = 0x7300;

void transferPairs(benchmark::State& state, int payload) {
  // The report length is set before the open, so the link is opened with the benchmark's payload
  // size.
  ZTR_Set_Report_Length(payload);
  if (ZTR_Open_HID(kVid, kPid) != 0) {
    state.SkipWithError("no device");
    return;
  }
  std::vector<uint8_t> out(payload, 0x5A), in(payload);
  for (auto _ : state) {
    // A failed transfer returns at once, so SetItemsProcessed is never reached for that run.
    if (!ZTR_Set_Feature(out.data(), payload) || !ZTR_Get_Feature(in.data(), payload)) {
      state.SkipWithError("transfer failed");
      return;
    }
    benchmark::DoNotOptimize(in.data());
  }
  // Each iteration moves two reports, so the items rate counts single transfers rather than pairs.
  state.SetItemsProcessed(state.iterations() * 2);
}

void BM_SetGetPair_Fake(benchmark::State& state) {
  const int payload = static_cast<int>(state.range(0));
  auto fake = std::make_shared<zisp::hid::FakeHidPlatform>();
  zisp::hid::FakeDeviceSpec devSpec;
  devSpec.path = "vhid#VID_0C45&PID_7300#bench#hid";
  devSpec.vid = kVid;
  devSpec.pid = kPid;
  devSpec.descriptor = zisp::hid::vendorFeatureDescriptor(payload);
  devSpec.device = std::make_shared<zisp::sim::FeatureStoreDevice>(payload + 1);
  fake->addDevice(devSpec);
  // The fake stays installed only while scope lives, which covers the whole call to transferPairs.
  zisp::hid::ScopedPlatform scope(fake);
  transferPairs(state, payload);
}

void BM_SetGetPair_VirtualBus(benchmark::State& state) {
  const int payload = static_cast<int>(state.range(0));
  // mkdtemp replaces the six X characters in place, so after success dirTemplate holds the created
  // folder's path.
  char dirTemplate[] = "/tmp/zisp-bench-XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string socketPath = std::string(dirTemplate) + "/bus";
  {
    zisp::sim::VirtualHidBusServer server(socketPath);
    zisp::sim::SimDeviceOptions o;
    o.vid = kVid;
    o.pid = kPid;
    o.reportSize = payload;
    server.addDevice(
        zisp::sim::makeBusDevice(o, std::make_shared<zisp::sim::FeatureStoreDevice>(payload + 1), 0));
    std::string error;
    if (!server.start(&error)) {
      state.SkipWithError(error.c_str());
    } else {
      zisp::hid::ScopedPlatform scope(zisp::hid::makeVirtualBusPlatform(socketPath));
      transferPairs(state, payload);
    }
  }
  // Reached whether or not the server started, so the temporary folder is removed in both cases.
  std::filesystem::remove_all(dirTemplate);
}

BENCHMARK(BM_SetGetPair_Fake)->Arg(8)->Arg(64);
BENCHMARK(BM_SetGetPair_VirtualBus)->Arg(8)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
