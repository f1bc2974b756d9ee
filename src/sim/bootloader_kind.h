#pragma once
// The simulated boot loader as a device kind of the simulator's command line:
//   --device VID:PID:VERSION:SIZE,kind=bootloader,family=N[,key=value...]
// SIZE must be the family's report payload (8 below family 9, 64 from 9 up).
#include <map>
#include <optional>
#include <string>

#include "sim/bootloader_model.h"
#include "sim/vbus_device_spec.h"

namespace zisp::sim {

// Builds the model's configuration from the device keys beyond the bus's own
// (family, variant, revision, start, password, boot-cmd, fault switches...).
// Fills error and returns nullopt on an unknown key or a bad value.
std::optional<BootloaderConfig> parseBootloaderOptions(const std::map<std::string, std::string>& keys,
                                                       std::string* error);

// Registers the kind "bootloader".
void addBootloaderKind(DeviceKinds& kinds);

}  // namespace zisp::sim
