#pragma once
// The engine's main loop: walks the job's device mask, runs the family's
// device flow on each selected device and reports the outcome of the run.
// Everything a run changes lives in its RunContext, so runs on different
// contexts (and links) may go on at the same time on different threads.
#include <string>
#include <thread>

#include "engine/front_end.h"
#include "engine/run_context.h"

namespace zisp {

// Wait after every device position up to the highest selected one.
inline constexpr uint32_t kDevicePositionWaitMs = 500;

// The loop itself, on the calling thread, over the devices of run.job's mask
// on the run's link. Only bits 0..7 of the mask count (the device table holds
// 8 devices). The run succeeds only when at least one device was selected and
// every selected device was programmed and verified. The run's image and job
// are set by the caller; the family profile, flow values and answer buffers
// start over here.
RunOutcome RunProgrammingJob(RunContext& run);

// The thread procedure: raises the thread's priority as far as the user's
// limits allow, RunProgrammingJob, then runFinished on the job's front end as
// its last act.
void ProgrammingWorker(RunContext& run);

// Programs the one device at path with the settings of job (its device mask
// is not used), the image and link of run, and frontEnd (may be null), as a
// run of that one device goes: looks the device up on the run's link with the
// ids and report length the family asks for, runs the family's flow on it and
// waits kDevicePositionWaitMs once. The run keeps to the device's lane
// (HidLink::keepToLane, run.lane): after the boot-mode entry it goes on only
// with the same unit on the same port (ConfirmLaneUnit). The outcome and the
// front end name the device by its position in the link's table (the
// outcome's attemptedMask has its one bit). When the device is not among
// those the link finds, nothing is sent and the outcome fails at position 0.
// Safe to call from several threads at once, each with a context and a link
// of its own.
RunOutcome ProgramOneDevice(RunContext& run, const std::string& path, const ProgrammingJob& job,
                            EngineFrontEnd* frontEnd);

// Runs ProgrammingWorker on a thread of its own. The run context must stay
// alive, and its job unchanged, until the run has finished.
class ProgrammingThread {
 public:
  ProgrammingThread() = default;
  ~ProgrammingThread();
  ProgrammingThread(const ProgrammingThread&) = delete;
  ProgrammingThread& operator=(const ProgrammingThread&) = delete;

  // False when a previous run's thread has not been joined yet or the thread
  // could not be created.
  bool start(RunContext& run);
  // Waits for the thread to end (it ends right after runFinished).
  void join();
  bool started() const { return thread_.joinable(); }

 private:
  std::thread thread_;
};

}  // namespace zisp
