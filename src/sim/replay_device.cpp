/*
 * Turns a parsed link recording into an ordered list of bus steps and answers each bus request
 * from that list. parse() checks the header, reads the events and expands each May question into
 * the two opens, or the open and close, that the bus client sends. It drops attribute and
 * descriptor reads as steps and builds each LIST answer ahead of time from the events around the
 * listing. answer() decodes a request and compares it with the step at the cursor through
 * matches(). It then either advances and replies through serve(), or calls diverge(), after which
 * every request fails. Handles issued by serve() map back to paths for the later SETF, GETF and
 * CLOSE.
 */
#include "sim/replay_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "hid/vbus_codec.h"

namespace zisp::sim {
namespace {

namespace vbus = zisp::hid::vbus;
using hid::LinkEvent;
using hid::LinkRequest;

// A recording longer than this is not one a user sent from a run.
constexpr size_t kMaxFileBytes = 256u << 20;

// Four upper-case hex digits, zero-padded: 0x0c45 becomes 0C45.
std::string hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// The smallest descriptor the client sorts under that class, for a device a
// mouse or keyboard listing showed but whose own descriptor was never read.
std::vector<uint8_t> classDescriptor(hid::HidInterfaceClass cls) {
  const uint8_t usage = cls == hid::HidInterfaceClass::Mouse ? 0x02 : 0x06;
  return {0x05, 0x01, 0x09, usage, 0xA1, 0x01, 0xC0};
}

// The LIST answer for the listing at position at: each device as the listing
// described it, else with the ids and descriptor the link read right after
// that listing, else the last ones read before it, else what the listing
// itself knew.
std::string listAnswer(const std::vector<LinkEvent>& events, size_t at) {
  const LinkEvent& list = events[at];
  // end is the next LIST or the end of the events; the reads between the two belong to this
  // listing.
  size_t end = at + 1;
  while (end < events.size() && events[end].request != LinkRequest::List) ++end;
  // Looks forward within this listing's span first, then backward from the listing to the first
  // event. Only successful events of the same request and path count.
  auto find = [&](LinkRequest request, const std::string& path) -> const LinkEvent* {
    for (size_t i = at + 1; i < end; ++i) {
      if (events[i].request == request && events[i].path == path && events[i].ok) return &events[i];
    }
    for (size_t i = at; i-- > 0;) {
      if (events[i].request == request && events[i].path == path && events[i].ok) return &events[i];
    }
    return nullptr;
  };
  std::string out;
  for (const hid::HidInterfaceEntry& d : list.listed) {
    if (!vbus::validPath(d.path)) continue;  // the bus cannot carry it
    // Ids the listing did not know start as zero; the version always starts from the listing.
    hid::HidAttributes attrs{d.idsKnown ? d.vid : uint16_t{0}, d.idsKnown ? d.pid : uint16_t{0}, d.version};
    // A successful attributes read replaces the ids and the version.
    if (const LinkEvent* a = find(LinkRequest::Attributes, d.path)) attrs = a->attributes;
    std::vector<uint8_t> descriptor;
    if (d.described) {
      descriptor = d.descriptor;
    } else if (const LinkEvent* desc = find(LinkRequest::Descriptor, d.path)) {
      descriptor = desc->answer;
    } else if (list.listClass != hid::HidInterfaceClass::Hid) {
      descriptor = classDescriptor(list.listClass);
    }
    out += "DEV " + d.path + " " + hex4(attrs.vid) + " " + hex4(attrs.pid) + " " + hex4(attrs.version) + " " +
           vbus::encodeBytes(descriptor) + "\n";
  }
  // END closes the answer even when no listed path could be carried.
  return out + "END\n";
}

// Attribute and descriptor reads get no step of their own; listAnswer folds them into the DEV
// lines.
bool onTheBus(LinkRequest r) { return r != LinkRequest::Attributes && r != LinkRequest::Descriptor; }

std::string failure(const LinkEvent& e) {
  // An errno of 0 gives a generic failure; either way the answer says it was recorded.
  return e.error ? std::string("ERR ") + std::strerror(e.error) + " (recorded)\n" : "ERR failed (recorded)\n";
}

}  // namespace

std::string describeLinkEvent(const LinkEvent& e) {
  switch (e.request) {
    case LinkRequest::List: return "LIST";
    case LinkRequest::Open: return "OPEN " + e.path + (e.mode == hid::OpenMode::ReadWrite ? " rw" : " query");
    case LinkRequest::Set: return "SETF " + e.path + " " + vbus::encodeBytes(e.bytes);
    case LinkRequest::Get:
      return "GETF " + e.path + " " + std::to_string(e.length) + " " + std::to_string(e.reportId);
    case LinkRequest::Close: return "CLOSE " + e.path;
    case LinkRequest::Attributes: return "attributes of " + e.path;
    case LinkRequest::Descriptor: return "descriptor of " + e.path;
    // May is shown as the read/write open that the client makes to answer it.
    case LinkRequest::May: return "OPEN " + e.path + " rw (asked whether it may be opened)";
  }
  return "?";
}

std::unique_ptr<LinkReplay> LinkReplay::load(const std::string& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + file;
    return nullptr;
  }
  std::string text;
  char buf[65536];
  // Reads in 64 KiB blocks. The last, partial read fails but still has gcount() > 0, so its bytes
  // are kept.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    // Checked after each block, so a file over 256 MiB is refused after holding at most one block
    // past the limit.
    if (text.size() > kMaxFileBytes) {
      if (error) *error = file + " is too large for a recording";
      return nullptr;
    }
  }
  return parse(text, file, error);
}

std::unique_ptr<LinkReplay> LinkReplay::parse(std::string_view text, const std::string& name,
                                              std::string* error) {
  std::unique_ptr<LinkReplay> replay(new LinkReplay);
  replay->name_ = name;
  std::vector<LinkEvent> events;
  std::vector<size_t> lines;
  size_t lineNo = 0;
  bool header = false;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline takes the rest of the text.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++lineNo;
    // Blank lines are skipped everywhere, before the header too.
    if (line.empty()) continue;
    if (!header) {
      if (line != hid::kLinkRecordingHeader) {
        if (error) *error = name + ": not a device link recording (line " + std::to_string(lineNo) + ")";
        return nullptr;
      }
      header = true;
      continue;
    }
    std::string why;
    auto event = hid::parseLinkEvent(line, &why);
    if (!event) {
      // A crash of the recorder can cut the last line short; anything else
      // means the file is not what it claims to be.
      if (text.empty() && nl == std::string_view::npos) break;
      if (error)
        *error = std::string(name).append(":").append(std::to_string(lineNo)).append(": ").append(why);
      return nullptr;
    }
    events.push_back(std::move(*event));
    lines.push_back(lineNo);
  }
  // A file with only blank lines has no header. A header with no events is an empty replay, not an
  // error.
  if (!header) {
    if (error) *error = name + ": empty recording";
    return nullptr;
  }
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].request == LinkRequest::May) {
      // The bus client answers the question by opening the device and
      // closing it again; a refused one is tried read/write, then query.
      LinkEvent open = events[i];
      open.request = LinkRequest::Open;
      open.mode = hid::OpenMode::ReadWrite;
      LinkEvent second = open;
      if (open.ok) {
        second.request = LinkRequest::Close;
      } else {
        second.mode = hid::OpenMode::Query;
      }
      for (const LinkEvent& e : {open, second}) {
        Step step;
        step.line = lines[i];
        step.event = e;
        replay->steps_.push_back(std::move(step));
      }
      continue;
    }
    if (!onTheBus(events[i].request)) continue;
    Step step;
    step.line = lines[i];
    // Built here against the whole event list, because reads made after the listing also feed its
    // answer.
    if (events[i].request == LinkRequest::List) step.listAnswer = listAnswer(events, i);
    step.event = events[i];
    replay->steps_.push_back(std::move(step));
  }
  return replay;
}

std::vector<std::string> LinkReplay::paths() const {
  std::vector<std::string> out;
  // Keeps the first appearance of each listed path, across all listings in step order.
  for (const Step& s : steps_) {
    for (const auto& d : s.event.listed) {
      if (std::find(out.begin(), out.end(), d.path) == out.end()) out.push_back(d.path);
    }
  }
  return out;
}

std::string LinkReplay::answer(std::string_view request) {
  const auto f = vbus::splitFields(request);
  if (diverged_) {
    // Gone, as far as the program can tell: nothing listed, every call fails.
    return f[0] == "LIST" ? "END\n" : "ERR replay stopped at request " + std::to_string(cursor_ + 1) + "\n";
  }
  Incoming got;
  // Maps a handle field back to the path it was opened for; an unparsable or unknown number is
  // refused.
  auto byHandle = [&](std::string_view text) {
    const auto n = vbus::parseDecimal(text, 0xFFFFFFFFu);
    auto it = n ? handles_.find(*n) : handles_.end();
    if (it == handles_.end()) return false;
    got.handle = *n;
    got.path = it->second;
    return true;
  };
  if (f[0] == "LIST" && f.size() == 1) {
    got.request = LinkRequest::List;
  } else if (f[0] == "OPEN" && f.size() == 3 && (f[2] == "rw" || f[2] == "query")) {
    got.request = LinkRequest::Open;
    got.path = std::string(f[1]);
    got.mode = f[2] == "rw" ? hid::OpenMode::ReadWrite : hid::OpenMode::Query;
    got.detail = std::string(f[2]);
  } else if (f[0] == "SETF" && f.size() == 3) {
    const auto bytes = vbus::decodeBytes(f[2]);
    // Malformed requests and unknown handles are answered without using up a step and without
    // diverging.
    if (!bytes || bytes->empty()) return "ERR bad report\n";
    if (!byHandle(f[1])) return "ERR bad handle\n";
    got.request = LinkRequest::Set;
    got.bytes = *bytes;
    got.detail = std::string(f[2]);
  } else if (f[0] == "GETF" && f.size() == 4) {
    // Lengths above 4096 and IDs above 255 fail to parse; a zero length is refused as well.
    const auto len = vbus::parseDecimal(f[2], 4096);
    const auto id = vbus::parseDecimal(f[3], 255);
    if (!len || *len == 0 || !id) return "ERR bad length or report ID\n";
    if (!byHandle(f[1])) return "ERR bad handle\n";
    got.request = LinkRequest::Get;
    got.length = static_cast<int>(*len);
    got.reportId = static_cast<int>(*id);
    got.detail = std::string(f[2]) + " " + std::string(f[3]);
  } else if (f[0] == "CLOSE" && f.size() == 2) {
    if (!byHandle(f[1])) return "ERR bad handle\n";
    got.request = LinkRequest::Close;
  } else {
    return "ERR malformed request\n";
  }

  // A request past the last step diverges just like a mismatch.
  if (cursor_ >= steps_.size()) return diverge("the recording has ended", got);
  const Step& step = steps_[cursor_];
  if (!matches(step.event, got)) {
    std::string why = "recorded (line " + std::to_string(step.line) + ") " + describeLinkEvent(step.event);
    if (got.request == LinkRequest::Set && step.event.request == LinkRequest::Set) {
      // Reports are long: point at the byte (report ID byte = 0).
      const auto& r = step.event.bytes;
      size_t at = 0;
      while (at < r.size() && at < got.bytes.size() && r[at] == got.bytes[at]) ++at;
      why += " (first difference at byte " + std::to_string(at) + ")";
    }
    return diverge(why, got);
  }
  // Advanced before serving, so the completion check below sees the new count.
  ++cursor_;
  std::string reply = serve(step, got);
  if (cursor_ == steps_.size()) {
    // Said when the last step is answered; report() lets only one message through.
    report("replay: all " + std::to_string(steps_.size()) + " recorded requests of " + name_ + " answered");
  }
  return reply;
}

bool LinkReplay::matches(const LinkEvent& recorded, const Incoming& got) const {
  if (recorded.request != got.request) return false;
  switch (got.request) {
    case LinkRequest::List: return true;
    // Handle numbers are never compared, only the paths they map to, so the program may number its
    // handles differently.
    case LinkRequest::Open: return recorded.path == got.path && recorded.mode == got.mode;
    case LinkRequest::Set: return recorded.path == got.path && recorded.bytes == got.bytes;
    case LinkRequest::Get:
      return recorded.path == got.path && recorded.length == got.length && recorded.reportId == got.reportId;
    case LinkRequest::Close: return recorded.path == got.path;
    default: return false;
  }
}

std::string LinkReplay::serve(const Step& step, const Incoming& got) {
  const LinkEvent& e = step.event;
  switch (e.request) {
    case LinkRequest::List: return step.listAnswer;
    case LinkRequest::Open: {
      if (!e.ok) return failure(e);
      // Handles count up from 1 across the whole replay and are never reused; a failed open takes
      // no number.
      const uint32_t h = nextHandle_++;
      handles_[h] = got.path;
      return "OK " + std::to_string(h) + "\n";
    }
    case LinkRequest::Set: return e.ok ? "OK\n" : failure(e);
    case LinkRequest::Get: return e.ok ? "OK " + vbus::encodeBytes(e.answer) + "\n" : failure(e);
    // Answered OK whatever the recorded outcome, and the handle is forgotten.
    case LinkRequest::Close: handles_.erase(got.handle); return "OK\n";
    default: return "ERR malformed request\n";
  }
}

std::string LinkReplay::diverge(const std::string& why, const Incoming& got) {
  diverged_ = true;
  // LIST is set here; the switch builds the other requests from the fields kept in Incoming.
  std::string text = got.request == LinkRequest::List ? "LIST" : "";
  switch (got.request) {
    case LinkRequest::Open: text = "OPEN " + got.path + " " + got.detail; break;
    case LinkRequest::Set: text = "SETF " + got.path + " " + got.detail; break;
    case LinkRequest::Get: text = "GETF " + got.path + " " + got.detail; break;
    case LinkRequest::Close: text = "CLOSE " + got.path; break;
    default: break;
  }
  // The cursor has not advanced, so cursor_ + 1 is the 1-based number of the request that
  // differed.
  report("replay: request " + std::to_string(cursor_ + 1) + " differs: " + why + ", got " + text);
  // A LIST shows no devices instead of an error, as after an unplug.
  return got.request == LinkRequest::List
             ? "END\n"
             : "ERR replay stopped at request " + std::to_string(cursor_ + 1) + "\n";
}

void LinkReplay::report(const std::string& text) {
  // Only the first message reaches the reporter, whether it tells of a divergence or of
  // completion.
  if (reported_) return;
  reported_ = true;
  if (reporter_) reporter_(text);
}

}  // namespace zisp::sim
