// The device-link recording: its lines read back as written, what the
// recording platform writes for a look-up and two transfers, and how a
// replay answers, follows and stops.
#include "hid/link_recording.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "hid/ztr_hid.h"
#include "sim/fake_hid_platform.h"
#include "sim/feature_store_device.h"
#include "sim/replay_device.h"
#include "support/temp_folder.h"

namespace zisp::hid {
namespace {

// Path in the virtual bus form, used as the device of every hand-made event.
const std::string kPath = "vhid#VID_0C45&PID_7300#sim-0#hid";

// Builds an event on kPath; ok defaults to true, so failed events must say so.
LinkEvent Event(LinkRequest request, bool ok = true) {
  LinkEvent e;
  e.request = request;
  e.path = kPath;
  e.ok = ok;
  return e;
}

// Compares every field that the line format carries, listed devices one by one. Seconds only need
// to agree within 1e-6 rather than exactly.
void ExpectSame(const LinkEvent& a, const LinkEvent& b, const std::string& line) {
  EXPECT_EQ(a.request, b.request) << line;
  EXPECT_EQ(a.path, b.path) << line;
  EXPECT_EQ(a.listClass, b.listClass) << line;
  ASSERT_EQ(a.listed.size(), b.listed.size()) << line;
  for (size_t i = 0; i < a.listed.size(); ++i) {
    EXPECT_EQ(a.listed[i].path, b.listed[i].path) << line;
    EXPECT_EQ(a.listed[i].idsKnown, b.listed[i].idsKnown) << line;
    EXPECT_EQ(a.listed[i].vid, b.listed[i].vid) << line;
    EXPECT_EQ(a.listed[i].pid, b.listed[i].pid) << line;
  }
  EXPECT_EQ(a.mode, b.mode) << line;
  EXPECT_EQ(a.handle, b.handle) << line;
  EXPECT_EQ(a.bytes, b.bytes) << line;
  EXPECT_EQ(a.length, b.length) << line;
  EXPECT_EQ(a.reportId, b.reportId) << line;
  EXPECT_EQ(a.ok, b.ok) << line;
  EXPECT_EQ(a.answer, b.answer) << line;
  EXPECT_EQ(a.attributes.vid, b.attributes.vid) << line;
  EXPECT_EQ(a.attributes.pid, b.attributes.pid) << line;
  EXPECT_EQ(a.attributes.version, b.attributes.version) << line;
  EXPECT_EQ(a.error, b.error) << line;
  EXPECT_NEAR(a.seconds, b.seconds, 1e-6) << line;
}

TEST(LinkRecordingLines, ReadBackAsWritten) {
  std::vector<LinkEvent> events;
  LinkEvent list = Event(LinkRequest::List);
  list.path.clear();
  list.listClass = HidInterfaceClass::Mouse;
  // The second entry has idsKnown false with zero ids, and it must come back that way rather than
  // being dropped.
  list.listed = {{kPath, true, 0x0C45, 0x7300},
                 {"/dev/hidraw3#VID_0000&PID_0000#usb-1/input0#hidraw", false, 0, 0}};
  list.seconds = 1.25;
  events.push_back(list);
  LinkEvent open = Event(LinkRequest::Open);
  open.path = std::string("odd \"path\" \\ \x01\xE9");  // every byte must come back
  open.mode = OpenMode::Query;
  open.handle = 7;
  events.push_back(open);
  LinkEvent refused = Event(LinkRequest::Open, false);
  refused.error = EACCES;
  events.push_back(refused);
  LinkEvent attr = Event(LinkRequest::Attributes);
  attr.attributes = {0x0C45, 0x7300, 0x0100};
  events.push_back(attr);
  LinkEvent desc = Event(LinkRequest::Descriptor);
  desc.answer = vendorFeatureDescriptor(8);
  events.push_back(desc);
  LinkEvent set = Event(LinkRequest::Set);
  set.bytes = {0x00, 0xAA, 0x55, 0x01, 0xFF};
  events.push_back(set);
  LinkEvent get = Event(LinkRequest::Get);
  get.length = 9;
  get.answer = {0x00, 0x01, 0x02};
  events.push_back(get);
  LinkEvent empty = Event(LinkRequest::Get);  // a zero-length answer is an answer
  empty.length = 65;
  events.push_back(empty);
  // A failed get must keep its report id and errno.
  LinkEvent stalled = Event(LinkRequest::Get, false);
  stalled.length = 65;
  stalled.reportId = 3;
  stalled.error = EPIPE;
  events.push_back(stalled);
  events.push_back(Event(LinkRequest::Close));

  for (const LinkEvent& e : events) {
    const std::string line = formatLinkEvent(e);
    // Each formatted event is one line, as a JSON-lines file needs.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    std::string error;
    const auto back = parseLinkEvent(line, &error);
    ASSERT_TRUE(back) << line << ": " << error;
    ExpectSame(e, *back, line);
  }
}

TEST(LinkRecordingLines, MalformedLinesAreRefused) {
  // Forty unclosed brackets give a line nested deeply and never closed; it must be refused with an
  // error.
  const std::string deep(40, '[');
  const std::vector<std::string> lines = {
      "",
      "not json",
      "{}",
      R"({"t":1,"req":"dance","path":"x","ok":true})",
      R"({"t":-1,"req":"close","path":"x"})",
      R"({"t":1,"req":"set","path":"x","bytes":"0G","ok":true})",
      R"({"t":1,"req":"set","path":"x","bytes":"000","ok":true})",
      R"({"t":1,"req":"get","path":"x","len":2,"id":0,"ok":true,"answer":"000102"})",
      R"({"t":1,"req":"get","path":"x","len":0,"id":0,"ok":false})",
      R"({"t":1,"req":"open","path":"x","mode":"rw"})",
      R"({"t":1,"req":"list","devices":[{"vid":"0C45"}]})",
      R"({"t":1,"req":"close","path":"x"} trailing)",
      R"({"t":1,"req":"close","path":"\u0100"})",
      R"({"t":1,"req":"close","path":"x","nested":)" + deep,
  };
  for (const std::string& line : lines) {
    std::string error;
    EXPECT_FALSE(parseLinkEvent(line, &error)) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
}

// Reads the whole file as bytes, so the header and every event line can be split by getline
// afterwards.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A look-up and one report each way through the link, recorded: every call
// in the order the link made it, the refused device included.
TEST(RecordingPlatform, WritesEveryCallOfTheLink) {
  const zisp::test::TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.str() + "/link.jsonl";
  auto fake = std::make_shared<FakeHidPlatform>();
  FakeDeviceSpec good;
  good.path = kPath;
  good.vid = 0x0C45;
  good.pid = 0x7300;
  good.descriptor = vendorFeatureDescriptor(8);
  good.device = std::make_shared<sim::FeatureStoreDevice>(9);
  fake->addDevice(good);
  // A copy of the good device that differs only in its path and in refusing every open.
  FakeDeviceSpec refused = good;
  refused.path = "vhid#VID_0C45&PID_7300#sim-1#hid";
  refused.refuseOpen = true;
  fake->addDevice(refused);

  std::string error;
  // The recording platform wraps the fake: each call reaches the fake and is also written to the
  // file.
  auto recording = makeRecordingPlatform(fake, file, &error);
  ASSERT_TRUE(recording) << error;
  {
    ScopedPlatform scope(recording);
    ZTR_Set_Report_Length(8);
    ASSERT_EQ(ZTR_Open_HID(0x0C45, 0x7300), 0);
    const uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(ZTR_Set_Feature(out, 8));
    uint8_t in[8] = {};
    ASSERT_TRUE(ZTR_Get_Feature(in, 8));
    ZTR_Close_HID();
  }
  recording.reset();

  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The file must have mode exactly 0600: read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::istringstream lines(ReadAll(file));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, kLinkRecordingHeader);
  std::vector<LinkEvent> events;
  while (std::getline(lines, line)) {
    auto e = parseLinkEvent(line, &error);
    ASSERT_TRUE(e) << line << ": " << error;
    events.push_back(*e);
  }
  std::vector<std::string> seen;
  for (const LinkEvent& e : events) {
    // Each event is tagged with its request name, "!" when it failed, and "@1" when it belongs to
    // the refused device, so the sequence can be compared as one list.
    seen.push_back(std::string(linkRequestName(e.request)) + (e.ok ? "" : "!") +
                   (e.path == refused.path ? "@1" : ""));
  }
  // The look-up opens the good device to read its attributes and descriptor, and tries the refused
  // one twice. Each transfer then makes its own open and close.
  const std::vector<std::string> expected = {"list",                                  // the look-up
                                             "open",    "attr",    "desc",  "close",  // the device, recorded
                                             "open!@1", "open!@1",  // read/write, then query: refused
                                             "open",    "set",     "close",   // one report out
                                             "open",    "get",     "close"};  // one report in
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(events.size(), expected.size());
  // Index 8 is the set. Its 9 bytes are the leading report ID 0 followed by the 8 bytes sent.
  EXPECT_EQ(events[8].bytes, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // Index 11 is the get, which asks for 9 bytes: the 8-byte payload plus the report ID.
  EXPECT_EQ(events[11].length, 9);
  EXPECT_EQ(events[11].answer, events[8].bytes) << "the store device answers what it was given";
  EXPECT_EQ(events[2].attributes.pid, 0x7300);
}

TEST(RecordingPlatform, FileThatCannotBeMadeIsNamed) {
  std::string error;
  // The folder does not exist, so the recording cannot be created; the error must name the path.
  EXPECT_FALSE(
      makeRecordingPlatform(std::make_shared<FakeHidPlatform>(), "/nonexistent/dir/rec.jsonl", &error));
  EXPECT_NE(error.find("/nonexistent/dir/rec.jsonl"), std::string::npos) << error;
}

// A hand-made recording: a look-up, one refused open, one transfer pair.
std::string Recording(const std::string& tail = "") {
  LinkEvent list = Event(LinkRequest::List);
  list.listed = {{kPath, true, 0x0C45, 0x7300}};
  LinkEvent attr = Event(LinkRequest::Attributes);
  attr.attributes = {0x0C45, 0x7300, 0x0102};
  LinkEvent desc = Event(LinkRequest::Descriptor);
  desc.answer = vendorFeatureDescriptor(8);
  LinkEvent busy = Event(LinkRequest::Open, false);
  busy.error = EBUSY;
  LinkEvent open = Event(LinkRequest::Open);
  LinkEvent set = Event(LinkRequest::Set);
  set.bytes = {0x00, 0x3D, 0x91};
  LinkEvent get = Event(LinkRequest::Get);
  get.length = 9;
  get.answer = {0x00, 0xFA};
  std::string text = std::string(kLinkRecordingHeader) + "\n";
  for (const LinkEvent& e : {list, attr, desc, busy, open, set, get, Event(LinkRequest::Close)}) {
    text += formatLinkEvent(e) + "\n";
  }
  return text + tail;
}

TEST(LinkReplay, AnswersTheRecordedRequestsWithTheRecordedAnswers) {
  std::string error;
  // "rec" is the name used in the reports and in errors about the recording.
  auto replay = sim::LinkReplay::parse(Recording(), "rec", &error);
  ASSERT_TRUE(replay) << error;
  std::vector<std::string> said;
  replay->setReporter([&](const std::string& text) { said.push_back(text); });
  EXPECT_EQ(replay->recordedRequests(), 6u);  // attributes and descriptor stay off the bus
  EXPECT_EQ(replay->paths(), std::vector<std::string>{kPath});

  struct Step {
    std::string request, answer;
  };
  // LIST is answered from the list, attr and desc events together, with version 0102 from attr.
  // The busy open gives the text of its errno. The replay hands out handle 1. A request on an
  // unknown handle is refused without using up a recorded request. Hex is matched regardless of
  // case.
  const std::vector<Step> steps = {
      {"LIST", "DEV " + kPath + " 0C45 7300 0102 0600FF0901A101150026FF00750895080901B102C0\nEND\n"},
      {"OPEN " + kPath + " rw", "ERR Device or resource busy (recorded)\n"},
      {"OPEN " + kPath + " rw", "OK 1\n"},
      {"SETF 9 003D91", "ERR bad handle\n"},  // not a request of the run: nothing used up
      {"SETF 1 003d91", "OK\n"},
      {"GETF 1 9 0", "OK 00FA\n"},
      {"CLOSE 1", "OK\n"},
  };
  for (const Step& s : steps) EXPECT_EQ(replay->answer(s.request), s.answer) << s.request;
  EXPECT_FALSE(replay->diverged());
  // The reporter is called once, at the moment the last recorded request is answered, with the
  // count and the recording's name.
  EXPECT_EQ(said, std::vector<std::string>{"replay: all 6 recorded requests of rec answered"});
  // One more than was recorded.
  EXPECT_EQ(replay->answer("LIST"), "END\n");
  EXPECT_TRUE(replay->diverged());
  EXPECT_EQ(said.size(), 1u) << "told once";
}

TEST(LinkReplay, FirstDifferingRequestIsNamedAndEverythingAfterItFails) {
  struct Case {
    // Every request before the last matches the recording.
    std::vector<std::string> requests;  // the last one differs
    std::string report;
  };
  // Reports count requests from 1, give the recording line and the recorded request with its path
  // in place of the handle, and then what arrived. For 003D91 against 003D92 the first difference
  // is byte index 2.
  const std::vector<Case> cases = {
      {{"OPEN " + kPath + " rw"}, "request 1 differs: recorded (line 2) LIST, got OPEN " + kPath + " rw"},
      {{"LIST", "OPEN " + kPath + " query"},
       "request 2 differs: recorded (line 5) OPEN " + kPath + " rw, got OPEN"},
      {{"LIST", "OPEN " + kPath + " rw", "OPEN " + kPath + " rw", "SETF 1 003D92"},
       "request 4 differs: recorded (line 7) SETF " + kPath +
           " 003D91 (first difference at byte 2), got SETF"},
      {{"LIST", "OPEN " + kPath + " rw", "OPEN " + kPath + " rw", "SETF 1 003D91", "GETF 1 65 0"},
       "request 5 differs: recorded (line 8) GETF " + kPath + " 9 0, got GETF " + kPath + " 65 0"},
  };
  for (const Case& c : cases) {
    auto replay = sim::LinkReplay::parse(Recording(), "rec", nullptr);
    ASSERT_TRUE(replay);
    std::string said;
    replay->setReporter([&](const std::string& text) { said = text; });
    std::string last;
    for (const std::string& r : c.requests) last = replay->answer(r);
    // rfind with position 0 checks only whether the text starts with the prefix.
    EXPECT_EQ(last.rfind("ERR replay stopped at request ", 0), 0u) << last;
    EXPECT_EQ(said.rfind("replay: " + c.report, 0), 0u) << said;
    EXPECT_TRUE(replay->diverged());
    // Gone from then on, also for the requests the recording holds next.
    EXPECT_EQ(replay->answer("LIST"), "END\n");
    EXPECT_EQ(replay->answer("OPEN " + kPath + " rw").rfind("ERR ", 0), 0u);
  }
}

TEST(LinkReplay, RecordingFileRules) {
  std::string error;
  // A last line cut short by a crash is dropped; the rest stands.
  auto torn = sim::LinkReplay::parse(Recording(R"({"t":2.5,"req":"se)"), "rec", &error);
  ASSERT_TRUE(torn) << error;
  EXPECT_EQ(torn->recordedRequests(), 6u);
  // A bad line inside is not dropped silently.
  EXPECT_FALSE(sim::LinkReplay::parse(
      Recording("garbage\n" + formatLinkEvent(Event(LinkRequest::Close)) + "\n"), "rec", &error));
  EXPECT_NE(error.find("rec:10:"), std::string::npos) << error;
  // Without the header line the text is refused, even though its only event line is valid.
  EXPECT_FALSE(sim::LinkReplay::parse(formatLinkEvent(Event(LinkRequest::Close)) + "\n", "rec", &error));
  EXPECT_NE(error.find("not a device link recording"), std::string::npos) << error;
  // Loading a file that does not exist fails.
  EXPECT_FALSE(sim::LinkReplay::load("/nonexistent/rec.jsonl", &error));
}

}  // namespace
}  // namespace zisp::hid
