#pragma once
// A recording of the device link: every call the link makes on its platform
// (listing, open, attributes, descriptor, set, get, close) with what came
// back, one JSON object per line. A user with hardware records a run
// (ZISP_RECORD=FILE, or zantrel-isp-cli --record-link FILE); the simulator
// serves the recording back on the virtual HID bus (zantrel-isp-sim
// --replay FILE), so that a problem seen in the field becomes a test.
//
// The file holds every report as it went over the wire, the ISP password
// command included (a replay needs the bytes), so it is created with mode
// 0600.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hid/hid_platform.h"

namespace zisp::hid {

// The first line of a recording.
inline constexpr const char* kLinkRecordingHeader = R"({"recording":"zantrel-isp device link","version":1})";

// May: HidPlatform::mayOpen, which the link asks before it records an
// interface it did not open (hidraw: the node's permissions).
enum class LinkRequest { List, Open, Attributes, Descriptor, Set, Get, Close, May };

struct LinkEvent {
  double seconds = 0;  // since the recording started
  LinkRequest request = LinkRequest::List;
  std::string path;                                      // every request but List
  HidInterfaceClass listClass = HidInterfaceClass::Hid;  // List
  std::vector<HidInterfaceEntry> listed;                 // List: what came back
  OpenMode mode = OpenMode::ReadWrite;                   // Open
  int handle = -1;             // the platform's handle (for people reading the file)
  std::vector<uint8_t> bytes;  // Set: the report sent
  int length = 0;              // Get: the most bytes asked for, report ID included
  int reportId = 0;            // Get
  bool ok = true;
  std::vector<uint8_t> answer;  // Get: the bytes read; Descriptor: the descriptor
  HidAttributes attributes;     // Attributes
  int error = 0;                // errno of a failed call, 0 when none was known
};

// One line, without the line feed. Keys: t, req ("list", "open", "attr",
// "desc", "set", "get", "close", "may"), path, class, devices (each with
// path, vid, pid, and version and desc when the platform described it), mode,
// handle, bytes, len, id, ok, answer, vid, pid, version, errno.
std::string formatLinkEvent(const LinkEvent& event);
// nullopt, with the reason, for a line that is not an event of this format.
std::optional<LinkEvent> parseLinkEvent(std::string_view line, std::string* error);

// "open", "set", ...
const char* linkRequestName(LinkRequest request);

// The file a recording goes to: created (or emptied) with mode 0600, the
// header written. nullptr, with the reason, when it cannot be. Several
// platforms may write to one recorder (the default platform is made anew
// when ZISP_VIRTUAL_HID changes); each line is written whole.
class LinkRecorder;
std::shared_ptr<LinkRecorder> openLinkRecorder(const std::string& file, std::string* error);

// Wraps a platform so that every call is also written to the recorder.
std::shared_ptr<HidPlatform> makeRecordingPlatform(std::shared_ptr<HidPlatform> inner,
                                                   std::shared_ptr<LinkRecorder> recorder);
// The same with a recorder of its own.
std::shared_ptr<HidPlatform> makeRecordingPlatform(std::shared_ptr<HidPlatform> inner,
                                                   const std::string& file, std::string* error);

}  // namespace zisp::hid
