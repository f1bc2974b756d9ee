#pragma once
// A recording of the device link (hid/link_recording.h) served back on the
// virtual HID bus: the bus requests a program makes (LIST, OPEN, SETF, GETF,
// CLOSE) are compared in order with the recorded calls and answered with the
// recorded answers, so that the program meets the recorded device again,
// faults included. The first request that differs is reported, and from it on
// every request fails (ERR; LIST shows no device), as if the device had gone.
//
// Attribute and descriptor reads do not travel over the bus (the client has
// them from LIST); they give the listing its ids, version and descriptor.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hid/link_recording.h"

namespace zisp::sim {

class LinkReplay {
 public:
  // Reads a recording. nullptr with the reason (and line number) when it is
  // not one.
  static std::unique_ptr<LinkReplay> load(const std::string& file, std::string* error);
  // The same from text; name stands for the file in the reports.
  static std::unique_ptr<LinkReplay> parse(std::string_view text, const std::string& name,
                                           std::string* error);

  // One bus request, its whole answer ("\n"-ended lines). The caller
  // serialises the calls (the bus server does).
  std::string answer(std::string_view request);

  // Told once, in a sentence: the first request that differs, or that every
  // recorded request was answered.
  void setReporter(std::function<void(const std::string&)> reporter) { reporter_ = std::move(reporter); }

  size_t recordedRequests() const { return steps_.size(); }
  size_t answeredRequests() const { return cursor_; }
  bool diverged() const { return diverged_; }
  // Every path the recording lists, in order of first appearance.
  std::vector<std::string> paths() const;

 private:
  struct Step {
    hid::LinkEvent event;
    size_t line = 0;         // in the file, from 1
    std::string listAnswer;  // LIST: the DEV lines and END
  };
  struct Incoming {
    hid::LinkRequest request = hid::LinkRequest::List;
    std::string path;
    std::string detail;  // what the request carries beyond its path, for the report
    hid::OpenMode mode = hid::OpenMode::ReadWrite;
    std::vector<uint8_t> bytes;
    int length = 0, reportId = 0;
    uint32_t handle = 0;
  };

  LinkReplay() = default;
  bool matches(const hid::LinkEvent& recorded, const Incoming& got) const;
  std::string diverge(const std::string& why, const Incoming& got);
  std::string serve(const Step& step, const Incoming& got);
  void report(const std::string& text);

  std::string name_;
  std::vector<Step> steps_;
  size_t cursor_ = 0;
  bool diverged_ = false;
  bool reported_ = false;
  std::map<uint32_t, std::string> handles_;  // handle -> path
  uint32_t nextHandle_ = 1;
  std::function<void(const std::string&)> reporter_;
};

// "SETF <path> <bytes>" and the like: a recorded call as the bus would carry it.
std::string describeLinkEvent(const hid::LinkEvent& event);

}  // namespace zisp::sim
