#include "engine/programming_worker.h"

#include <string>
#include <system_error>

#include "common/os.h"
#include "common/pacing.h"
#include "common/trace.h"
#include "engine/device_flows.h"
#include "hid/device_lane.h"
#include "hid/hid_link.h"
#include "hid/hid_platform.h"

namespace zisp {

namespace {

// Selects device index of the run's link and runs the family's flow on it,
// adding its result to outcome.
void ProgramDevice(RunContext& run, int index, DeviceFlowKind flow, RunOutcome& outcome) {
  const ProgrammingJob& job = run.job;
  run.selectDevice(index);
  bool ok = false;
  FailureReason failure;
  run.flow.imageDataSent = false;
  if (job.frontEnd != nullptr) job.frontEnd->deviceStarting(index);
  switch (flow) {
    case DeviceFlowKind::Flow8: ok = RunDeviceFlow(run, &failure); break;
    case DeviceFlowKind::Flow32: ok = RunDeviceFlow32(run, &failure); break;
    case DeviceFlowKind::None:
      failure = RuleFailure(FailureStep::DeviceFlow,
                            "family " + std::to_string(job.familyCode) + " has no device flow");
      break;
  }
  outcome.attemptedMask |= 1u << index;
  if (run.flow.imageDataSent) outcome.receivedMask |= 1u << index;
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

}  // namespace

RunOutcome RunProgrammingJob(RunContext& run) {
  os::TightenTimerSlack();
  const ProgrammingJob& job = run.job;
  run.startFamily(job.familyCode);
  RunOutcome outcome;
  // The device table holds 8 devices: only bits 0..7 of a positive mask
  // count, and a negative mask selects nothing (the run then fails).
  uint32_t remaining = job.deviceMask > 0 ? static_cast<uint32_t>(job.deviceMask) & 0xFFu : 0u;
  const DeviceFlowKind flow = DeviceFlowForFamily(job.familyCode);
  for (int index = 0; remaining != 0; ++index, remaining >>= 1) {
    if (remaining & 1u) ProgramDevice(run, index, flow, outcome);
    PacingWait(kDevicePositionWaitMs);
  }
  outcome.succeeded = outcome.attemptedMask != 0 && outcome.failedMask == 0;
  return outcome;
}

void ProgrammingWorker(RunContext& run) {
  os::RaiseThreadPriority();
  const RunOutcome outcome = RunProgrammingJob(run);
  if (run.job.frontEnd != nullptr) run.job.frontEnd->runFinished(outcome);
}

RunOutcome ProgramOneDevice(RunContext& run, const std::string& path, const ProgrammingJob& job,
                            EngineFrontEnd* frontEnd) {
  os::TightenTimerSlack();
  run.job = job;
  run.job.frontEnd = frontEnd;
  run.job.deviceMask = 0;
  hid::HidLink& link = run.link();
  const std::string lane = hid::DeviceLane(path);
  // The run keeps to the unit's port: its link records no device elsewhere.
  link.keepToLane(lane);
  run.lane = LaneUnit{lane, path, link.platform()->usbSerialNumber(path)};
  link.setReportLength(ReportLengthForFamily(job.familyCode));
  if (link.open(job.targetVid, job.targetPid) >= 0) {
    for (int i = 0; i < link.deviceCount(); ++i) {
      ZTR_HID_DEVICE rec{};
      if (link.device(i, &rec) && path == rec.path) {
        // One device, and the one wait that follows it in a run of one.
        run.job.deviceMask = static_cast<int32_t>(1u << i);
        run.startFamily(job.familyCode);
        RunOutcome outcome;
        ProgramDevice(run, i, DeviceFlowForFamily(job.familyCode), outcome);
        PacingWait(kDevicePositionWaitMs);
        outcome.succeeded = outcome.failedMask == 0;
        return outcome;
      }
    }
  }
  RunOutcome outcome;
  outcome.attemptedMask = 1;
  outcome.failedMask = 1;
  outcome.failures[0] = RuleFailure(FailureStep::DeviceFlow, "device " + path + " was not found");
  return outcome;
}

ProgrammingThread::~ProgrammingThread() { join(); }

bool ProgrammingThread::start(RunContext& run) {
  if (thread_.joinable()) return false;
  try {
    thread_ = std::thread([&run] { ProgrammingWorker(run); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ProgrammingThread::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace zisp
