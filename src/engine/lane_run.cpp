/*
 * Programs one unit on a platform, link and run context of its own (ProgramOnLane), and a gang of
 * such units on parallel threads (RunGang). ProgramOnLane copies the caller's image into a fresh
 * RunContext, takes a rolling value from the ledger and patches it in, and runs ProgramOneDevice.
 * It then settles the value as used when the device took image data, and gives it back otherwise.
 * RunGang gives each device's thread a GangMemberFrontEnd that adds the device index to every
 * call, and merges each result into the outcome under a lock.
 */
#include "engine/lane_run.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/os.h"
#include "engine/programming_worker.h"
#include "engine/run_context.h"
#include "hid/hid_link.h"
#include "hid/hid_platform.h"
#include "image/rolling_code.h"
#include "image/rolling_code_ledger.h"

namespace zisp {

namespace {

// One device of a gang as the gang's front end sees it: every call names the
// device, and the calls of all devices reach the front end one at a time.
class GangMemberFrontEnd : public EngineFrontEnd {
 public:
  GangMemberFrontEnd(EngineFrontEnd& shared, std::mutex& calls, std::mutex& questions, int index)
      : shared_(shared), calls_(calls), questions_(questions), index_(index) {}

  void setProgress(int percent) override {
    std::lock_guard<std::mutex> lock(calls_);
    shared_.setDeviceProgress(index_, percent);
  }
  void setStage(int stage) override {
    std::lock_guard<std::mutex> lock(calls_);
    shared_.setDeviceStage(index_, stage);
  }
  // A question waits for a person: the other devices go on reporting
  // meanwhile, and one question is asked at a time.
  void showReturnBootModeFailed() override {
    std::lock_guard<std::mutex> lock(questions_);
    shared_.showReturnBootModeFailed();
  }
  bool askXtalQuestion(const std::string& text) override {
    std::lock_guard<std::mutex> lock(questions_);
    return shared_.askXtalQuestion(text);
  }
  void deviceStarting(int) override {
    std::lock_guard<std::mutex> lock(calls_);
    shared_.deviceStarting(index_);
  }
  void deviceFinished(int, bool programmed, const FailureReason& failure) override {
    std::lock_guard<std::mutex> lock(calls_);
    shared_.deviceFinished(index_, programmed, failure);
  }
  // Left empty so that no member's call reaches the shared front end's runFinished; RunGang's
  // caller reports the whole outcome.
  void runFinished(const RunOutcome&) override {}

 private:
  EngineFrontEnd& shared_;
  std::mutex& calls_;
  std::mutex& questions_;
  int index_;
};

}  // namespace

LaneRunResult ProgramOnLane(const LaneRunSettings& settings, const std::string& path,
                            EngineFrontEnd* frontEnd) {
  LaneRunResult result;
  const int family = settings.job.familyCode;
  hid::HidLink link(hid::platformForLane(settings.platform ? settings.platform : hid::currentPlatform()));
  // On the heap: it holds the run's copy of the image.
  auto run = std::make_unique<RunContext>(link);
  const std::span<uint8_t> buffer = run->image.bufferFor(family);
  // An image longer than the family buffer is cut to the buffer's size; a shorter one leaves the
  // buffer's tail as bufferFor returned it.
  std::copy_n(settings.image.begin(), std::min(settings.image.size(), buffer.size()), buffer.begin());

  // Returns a value the unit did not keep to the ledger as unused and clears it, so the result
  // never names a value the unit does not hold.
  const auto giveBack = [&] {
    if (settings.rolling != nullptr && !result.rollingValue.empty())
      settings.rolling->settle(result.rollingValue, false);
    result.rollingValue.clear();
  };
  if (settings.rolling != nullptr) {
    std::string why;
    const std::optional<RollingCodeSettings> rolling = settings.rolling->take(&why);
    if (!rolling) {
      // Nothing was taken, so there is nothing to give back.
      result.failure = RuleFailure(FailureStep::ImageBuffer, why);
      return result;
    }
    result.rollingValue = rolling->value;
    if (!PatchRollingCode(run->image, family, *rolling)) {
      result.failure = RuleFailure(FailureStep::ImageBuffer, "the rolling code does not fit the image");
      giveBack();
      return result;
    }
  }

  ProgrammingJob job = settings.job;
  // Each unit works on a private copy of the stage byte, starting from the caller's value, so
  // parallel units never write to the window's byte.
  uint8_t uiFlags = job.savedUiFlags != nullptr ? *job.savedUiFlags : 0;
  job.savedUiFlags = &uiFlags;
  const RunOutcome outcome = ProgramOneDevice(*run, path, job, frontEnd);
  link.close();
  size_t index = 0;
  while (index < outcome.failures.size() && !(outcome.attemptedMask >> index & 1u)) ++index;
  result.programmed = outcome.succeeded;
  result.received = outcome.receivedMask != 0;
  if (!result.programmed && index < outcome.failures.size()) result.failure = outcome.failures[index];
  // Once image data went out, the value counts as used even when verification failed, because the
  // device may hold it now.
  if (result.received) {
    if (settings.rolling != nullptr && !result.rollingValue.empty())
      settings.rolling->settle(result.rollingValue, true);
  } else {
    giveBack();
  }
  return result;
}

RunOutcome RunGang(const LaneRunSettings& settings, const std::vector<GangDevice>& devices,
                   EngineFrontEnd* frontEnd) {
  RunOutcome outcome;
  std::mutex outcomeLock, calls, questions;
  std::vector<std::thread> workers;
  workers.reserve(devices.size());
  for (const GangDevice& device : devices) {
    // device is captured by value because the loop variable moves on; the rest is captured by
    // reference and stays valid because every thread is joined before the function returns.
    workers.emplace_back([&, device] {
      os::TightenTimerSlack();
      os::RaiseThreadPriority();
      std::optional<GangMemberFrontEnd> member;
      if (frontEnd != nullptr) member.emplace(*frontEnd, calls, questions, device.index);
      const LaneRunResult r = ProgramOnLane(settings, device.path, member ? &*member : nullptr);
      // device.index also indexes the 8-entry failures and rollingValues arrays, so it must lie in
      // 0..7.
      const uint32_t bit = 1u << device.index;
      std::lock_guard<std::mutex> lock(outcomeLock);
      outcome.attemptedMask |= bit;
      if (!r.programmed) outcome.failedMask |= bit;
      if (r.received) outcome.receivedMask |= bit;
      outcome.failures[static_cast<size_t>(device.index)] = r.failure;
      outcome.rollingValues[static_cast<size_t>(device.index)] = r.rollingValue;
    });
  }
  for (std::thread& worker : workers) worker.join();
  // An empty device list leaves attemptedMask at 0, and the gang fails.
  outcome.succeeded = outcome.attemptedMask != 0 && outcome.failedMask == 0;
  return outcome;
}

}  // namespace zisp
