#pragma once
// Simulated devices behind the in-process device link of the tests.
#include <memory>
#include <string>
#include <utility>

#include "hid/hid_platform.h"
#include "sim/bootloader_model.h"
#include "sim/fake_hid_platform.h"

namespace zisp::test {

// A simulated boot loader as the device link finds it at path: the model's
// ids and a vendor descriptor of its report size.
inline hid::FakeDeviceSpec FakeDeviceOf(std::shared_ptr<sim::BootloaderModel> model, std::string path) {
  hid::FakeDeviceSpec devSpec;
  devSpec.path = std::move(path);
  devSpec.vid = model->vid();
  devSpec.pid = model->pid();
  devSpec.descriptor = hid::vendorFeatureDescriptor(model->payloadLength());
  devSpec.device = std::move(model);
  return devSpec;
}

}  // namespace zisp::test
