#include "engine/programming_worker.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "common/pacing.h"
#include "common/trace.h"
#include "engine/device_flows.h"
#include "engine/flow_state.h"
#include "hid/ztr_hid.h"

namespace zisp {

RunOutcome RunProgrammingJob(ProgrammingJob& job) {
  TightenTimerSlack();
  RunOutcome outcome;
  // The device table holds 8 devices: only bits 0..7 of a positive mask
  // count, and a negative mask selects nothing (the run then fails).
  uint32_t remaining = job.deviceMask > 0 ? static_cast<uint32_t>(job.deviceMask) & 0xFFu : 0u;
  const DeviceFlowKind flow = DeviceFlowForFamily(job.familyCode);
  for (int index = 0; remaining != 0; ++index, remaining >>= 1) {
    if (remaining & 1u) {
      ZTR_Select_Device(index);
      bool ok = false;
      FailureReason failure;
      EngineFlowValues().imageDataSent = false;
      if (job.frontEnd != nullptr) job.frontEnd->deviceStarting(index);
      switch (flow) {
        case DeviceFlowKind::Flow8: ok = RunDeviceFlow(job, &failure); break;
        case DeviceFlowKind::Flow32: ok = RunDeviceFlow32(job, &failure); break;
        case DeviceFlowKind::None:
          failure = RuleFailure(FailureStep::DeviceFlow,
                                "family " + std::to_string(job.familyCode) + " has no device flow");
          break;
      }
      outcome.attemptedMask |= 1u << index;
      if (EngineFlowValues().imageDataSent) outcome.receivedMask |= 1u << index;
      if (ok) {
        failure = FailureReason{};
        traceAt(TraceArea::Engine, TraceLevel::Info, "Device %d: programmed", index);
      } else {
        outcome.failedMask |= 1u << index;
        // Every path to false notes its reason; one that did not is a fault
        // of the engine, which must not pass for success.
        if (!failure.failed()) failure = RuleFailure(FailureStep::DeviceFlow, "no reason was recorded");
        outcome.failures[static_cast<size_t>(index)] = failure;
        traceAt(TraceArea::Engine, TraceLevel::Error, "Device %d failed at %s", index,
                FailureReasonText(failure).c_str());
      }
      if (job.frontEnd != nullptr) job.frontEnd->deviceFinished(index, ok, failure);
    }
    PacingWait(kDevicePositionWaitMs);
  }
  outcome.succeeded = outcome.attemptedMask != 0 && outcome.failedMask == 0;
  return outcome;
}

void ProgrammingWorker(ProgrammingJob& job) {
  RaiseCurrentThreadPriority();
  const RunOutcome outcome = RunProgrammingJob(job);
  if (job.frontEnd != nullptr) job.frontEnd->runFinished(outcome);
}

bool RaiseCurrentThreadPriority() {
  // Real-time scheduling, when the limits grant it (RLIMIT_RTPRIO).
  rlimit rt{};
  if (getrlimit(RLIMIT_RTPRIO, &rt) == 0 && rt.rlim_cur > 0) {
    sched_param param{};
    const int maxPriority = sched_get_priority_max(SCHED_RR);
    param.sched_priority = static_cast<int>(std::min<rlim_t>(rt.rlim_cur, maxPriority));
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) return true;
  }
  // Otherwise the lowest nice value RLIMIT_NICE allows (20 - limit), for this
  // thread only; by default that is no change at all.
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return false;
  rlimit nice{};
  if (getrlimit(RLIMIT_NICE, &nice) != 0) return false;
  const int floor = 20 - static_cast<int>(std::min<rlim_t>(nice.rlim_cur, 40));
  if (floor >= current) return false;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), floor) == 0;
}

ProgrammingThread::~ProgrammingThread() { join(); }

bool ProgrammingThread::start(ProgrammingJob& job) {
  if (thread_.joinable()) return false;
  try {
    thread_ = std::thread([&job] { ProgrammingWorker(job); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ProgrammingThread::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace zisp
