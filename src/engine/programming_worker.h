#pragma once
// The engine's main loop: walks the job's device mask, runs the family's
// device flow on each selected device and reports the outcome of the run.
#include <thread>

#include "engine/front_end.h"
#include "engine/programming_job.h"

namespace zisp {

// Wait after every device position up to the highest selected one.
inline constexpr uint32_t kDevicePositionWaitMs = 500;

// The loop itself, on the calling thread. Only bits 0..7 of the mask count
// (the device table holds 8 devices). The run succeeds only when at least one
// device was selected and every selected device was programmed and verified.
RunOutcome RunProgrammingJob(ProgrammingJob& job);

// The thread procedure: RunProgrammingJob, then runFinished on the job's
// front end as its last act.
void ProgrammingWorker(ProgrammingJob& job);

// Raises the calling thread to the highest scheduling priority this process
// may take without privileges; false when it had to stay where it was.
bool RaiseCurrentThreadPriority();

// Runs ProgrammingWorker on a thread of its own. The job must stay alive and
// unchanged until the run has finished.
class ProgrammingThread {
 public:
  ProgrammingThread() = default;
  ~ProgrammingThread();
  ProgrammingThread(const ProgrammingThread&) = delete;
  ProgrammingThread& operator=(const ProgrammingThread&) = delete;

  // False when a previous run's thread has not been joined yet or the thread
  // could not be created.
  bool start(ProgrammingJob& job);
  // Waits for the thread to end (it ends right after runFinished).
  void join();
  bool started() const { return thread_.joinable(); }

 private:
  std::thread thread_;
};

}  // namespace zisp
