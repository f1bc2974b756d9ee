#pragma once
// Advisory locks on device locations. Two programs of the tool (two windows,
// a window and the command line) can see the same boot loader; reports of two
// runs interleaved on it would wreck both runs, so a run holds the lock of
// every device location it programs until it ends. A location is where a
// device sits (a USB port), not its ids: a device that re-enumerates with
// other ids on entering its boot loader keeps its location, and so its lock.
//
// The locks are advisory and per user: they keep the tool's own programs
// apart, not other software, and not a copy of the tool run by another user.
// A lock dies with the process that holds it, crash included.
#include <memory>
#include <string>

namespace zisp {

// Who holds a location, as the holder wrote it down.
struct LockHolder {
  std::string program;  // empty when the holder had not written its name yet
  long pid = 0;
};

// A held lock; destroying it releases the lock.
class DeviceLock {
 public:
  virtual ~DeviceLock() = default;
};

struct LockAttempt {
  std::unique_ptr<DeviceLock> lock;  // set when the lock was taken
  bool busy = false;                 // another holder has it: see holder
  LockHolder holder;
  std::string error;  // neither taken nor busy: why
};

// The seam a platform implements; the Linux one takes flock() on a file per
// location in a private folder.
class DeviceLocks {
 public:
  virtual ~DeviceLocks() = default;
  // Tries once, without waiting. An empty location is refused as an error.
  virtual LockAttempt tryLock(const std::string& location) = 0;
};

// The platform's locks. program names the holder for others to see; empty
// means this executable's own name.
std::shared_ptr<DeviceLocks> makeDeviceLocks(const std::string& program = {});
// The same in a folder of the caller's choosing (tests); it is made 0700 when
// missing and refused when it is not private to this user.
std::shared_ptr<DeviceLocks> makeDeviceLocksIn(const std::string& folder, const std::string& program = {});

// "zantrel-isp-cli (pid 1234)", or "another program" when the holder left no
// name.
std::string DescribeLockHolder(const LockHolder& holder);

// "device busy: <device> is held by zantrel-isp-cli (pid 1234)"
std::string DeviceBusyText(const std::string& device, const LockHolder& holder);

}  // namespace zisp
