/*
 * Every override takes the same mutex before touching the public record fields, so the engine's
 * worker thread can report while a test thread waits. runFinished stores the outcome and wakes
 * waitFinished, which returns once an outcome is held, so a test reads the record after that.
 */
#pragma once
// A front end for tests: records what the engine shows and answers the
// X'tal question as told.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/front_end.h"

namespace zisp::test {

class RecordingFrontEnd : public EngineFrontEnd {
 public:
  void setProgress(int percent) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress.push_back(percent);
  }
  void setStage(int stage) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stages.push_back(stage);
  }
  void showReturnBootModeFailed() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++bootModeFailures;
  }
  bool askXtalQuestion(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    xtalQuestions.push_back(text);
    return xtalAnswer;
  }
  void runFinished(const RunOutcome& result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    outcome = result;
    finished_.notify_all();
  }

  // Waits for runFinished; false after the timeout.
  bool waitFinished(int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate returns at once if runFinished already ran before the wait, and it ignores
    // spurious wake-ups; with no outcome after the given seconds it yields false.
    return finished_.wait_for(lock, std::chrono::seconds(seconds), [&] { return outcome.has_value(); });
  }

  // Defaults to yes, so every X'tal question is accepted unless a test sets it otherwise.
  bool xtalAnswer = true;
  std::vector<int> progress;
  std::vector<int> stages;
  int bootModeFailures = 0;
  std::vector<std::string> xtalQuestions;
  std::optional<RunOutcome> outcome;

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
};

}  // namespace zisp::test
