// The parts of the device locks that every platform shares.
#include "common/device_lock.h"

namespace zisp {

std::string DescribeLockHolder(const LockHolder& holder) {
  if (holder.program.empty() || holder.pid <= 0) return "another program";
  return holder.program + " (pid " + std::to_string(holder.pid) + ")";
}

std::string DeviceBusyText(const std::string& device, const LockHolder& holder) {
  return "device busy: " + device + " is held by " + DescribeLockHolder(holder);
}

}  // namespace zisp
