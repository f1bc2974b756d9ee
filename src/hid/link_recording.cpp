/*
 * Writes and reads the line format of a device-link recording, and wraps a HidPlatform so that
 * each call it serves is also logged. formatLinkEvent turns a LinkEvent into one JSON object, and
 * parseLinkEvent reads one back through the bounded JsonReader and the readListFields and
 * readRequestFields helpers, which reject a line lacking a field its request carries.
 * RecordingPlatform forwards each call to the inner platform first, then builds an event from the
 * result and hands it to a shared LinkRecorder. The recorder stamps the time since it was made and
 * writes the line under its mutex. openLinkRecorder writes the header line before any event can be
 * written.
 */
#include "hid/link_recording.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "common/os.h"

namespace zisp::hid {
namespace {

// ---- hex and JSON text ----------------------------------------------------

std::string hex(std::span<const uint8_t> bytes) {
  // Each byte becomes two uppercase digits, high nibble first: 0x3A gives "3A". An empty span
  // gives an empty string.
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Accepts either case and returns 0 to 15; -1 is the failure signal every caller checks.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An odd length or any non-hex character fails the whole text: "0aFF" gives {0x0A, 0xFF}, "0aF"
// gives nullopt. An empty text gives an empty vector, not nullopt.
std::optional<std::vector<uint8_t>> unhex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

// Paths are 8-bit text: every byte outside printable ASCII is written as
// \u00XX, so the file is plain ASCII and reads back to the same bytes.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Always four uppercase digits, zero padded: 0x1A gives "001A". The buffer holds the four digits
// and the terminating NUL.
std::string hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// A small JSON reader for the lines of a recording, which may come from
// anywhere: bounded depth, no numbers beyond what a double holds exactly.
struct Json {
  // Which field holds the value depends on type: boolean for Bool, number for Number, text for
  // String, items for Array, members for Object. A JSON null stays Type::Null with every field
  // empty.
  enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  // A named type rather than std::pair: a pair may not hold the incomplete
  // Json (clang's library checks refuse it), a vector of a declared struct may.
  struct Member;
  // Members keep the order of the line, and a repeated key is kept each time it appears.
  std::vector<Member> members;

  const Json* member(std::string_view key) const;
};

struct Json::Member {
  std::string key;
  Json value;
};

// Linear search that returns the first member with the key, so with a repeated key the first one
// wins. Returns nullptr when the key is absent, and also on any non-object, whose members are
// empty.
const Json* Json::member(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The line must be exactly one value with only blanks after it. skipBlanks does not skip a line
  // feed, so a line passed with its '\n' still attached fails. A trailing '\r' from a CRLF file is
  // accepted.
  bool readDocument(Json& out) {
    if (!readValue(out, 0)) return false;
    skipBlanks();
    return pos_ == text_.size();
  }

 private:
  // The top value is depth 0. A value nested deeper than 8 fails the read, which bounds the
  // recursion through readObject and readArray.
  static constexpr int kMaxDepth = 8;

  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) ++pos_;
  }
  bool take(char c) {
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Matches at the current position without skipping blanks. substr clips at the end of the text,
  // so a short tail simply fails to match.
  bool word(std::string_view w) {
    if (text_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  bool readValue(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    skipBlanks();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    // readObject and readArray step over the opening bracket that is checked here.
    if (c == '{') return readObject(out, depth);
    if (c == '[') return readArray(out, depth);
    if (c == '"') {
      out.type = Json::Type::String;
      return readString(out.text);
    }
    // "false" is tried only when "true" does not match. The first character then tells which of
    // the two was read.
    if (word("true") || word("false")) {
      out.type = Json::Type::Bool;
      out.boolean = c == 't';
      return true;
    }
    // out keeps its default Null type.
    if (word("null")) return true;
    // Anything not matched above lands here, and readNumber rejects what is not a number.
    return readNumber(out);
  }

  bool readObject(Json& out, int depth) {
    out.type = Json::Type::Object;
    ++pos_;
    // "{}" is accepted. A trailing comma, as in {"a":1,}, fails because readString then finds no
    // opening quote.
    if (take('}')) return true;
    do {
      // readString does not skip blanks itself, so the blanks before a key are skipped here.
      skipBlanks();
      std::string key;
      if (!readString(key) || !take(':')) return false;
      Json value;
      if (!readValue(value, depth + 1)) return false;
      out.members.push_back({std::move(key), std::move(value)});
    } while (take(','));
    return take('}');
  }

  bool readArray(Json& out, int depth) {
    out.type = Json::Type::Array;
    ++pos_;
    // "[]" is accepted. "[1,]" fails because readValue finds ']' and readNumber rejects it.
    if (take(']')) return true;
    do {
      Json value;
      if (!readValue(value, depth + 1)) return false;
      out.items.push_back(std::move(value));
    } while (take(','));
    return take(']');
  }

  // Raw bytes other than the quote and the backslash, control bytes included, are copied
  // unchanged. A string with no closing quote runs off the end and fails at the final return.
  bool readString(std::string& out) {
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/': out += e; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned v = 0;
          for (int i = 0; i < 4; ++i) {
            const int d = pos_ < text_.size() ? hexDigit(text_[pos_++]) : -1;
            if (d < 0) return false;
            v = v << 4 | static_cast<unsigned>(d);
          }
          if (v > 0xFF) return false;  // the writer only escapes single bytes
          out += static_cast<char>(v);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  // Gathers a run of sign, digit, dot and exponent characters, then strtod must consume all of it.
  // "1-2" is gathered whole, but strtod stops at the '-', so the read fails. A run over 32
  // characters, or a result that is infinite or NaN, is rejected.
  bool readNumber(Json& out) {
    const size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    while (pos_ < text_.size() &&
           ((text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '.' || text_[pos_] == 'e' ||
            text_[pos_] == 'E' || text_[pos_] == '+' || text_[pos_] == '-')) {
      ++pos_;
    }
    if (pos_ == start || pos_ - start > 32) return false;
    const std::string digits(text_.substr(start, pos_ - start));
    char* end = nullptr;
    out.number = std::strtod(digits.c_str(), &end);
    out.type = Json::Type::Number;
    return end == digits.c_str() + digits.size() && std::isfinite(out.number);
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// The same table names requests for formatLinkEvent and for parseLinkEvent, so each "req" value
// reads back as the request it was written for.
constexpr std::pair<LinkRequest, const char*> kRequestNames[] = {
    {LinkRequest::List, "list"},       {LinkRequest::Open, "open"}, {LinkRequest::Attributes, "attr"},
    {LinkRequest::Descriptor, "desc"}, {LinkRequest::Set, "set"},   {LinkRequest::Get, "get"},
    {LinkRequest::Close, "close"},     {LinkRequest::May, "may"},
};

constexpr std::pair<HidInterfaceClass, const char*> kClassNames[] = {
    {HidInterfaceClass::Hid, "hid"},
    {HidInterfaceClass::Mouse, "mouse"},
    {HidInterfaceClass::Keyboard, "keyboard"}};

// A class missing from kClassNames is written as "hid".
const char* className(HidInterfaceClass cls) {
  for (const auto& [c, name] : kClassNames) {
    if (c == cls) return name;
  }
  return "hid";
}

// Needs a string of exactly four hex digits: "01AF" unhexes to {0x01, 0xAF} and gives 0x01AF. A
// JSON number or a string of any other length gives nullopt.
std::optional<uint16_t> readHex4(const Json* v) {
  if (!v || v->type != Json::Type::String || v->text.size() != 4) return std::nullopt;
  const auto bytes = unhex(v->text);
  if (!bytes) return std::nullopt;
  return static_cast<uint16_t>((*bytes)[0] << 8 | (*bytes)[1]);
}

// The number must be whole and within lo..hi inclusive: 2.5 is rejected, and -1 passes only where
// lo is -1.
std::optional<long> readInteger(const Json* v, long lo, long hi) {
  if (!v || v->type != Json::Type::Number || v->number != std::floor(v->number) ||
      v->number < static_cast<double>(lo) || v->number > static_cast<double>(hi)) {
    return std::nullopt;
  }
  return static_cast<long>(v->number);
}

}  // namespace

// "?" for a value missing from kRequestNames.
const char* linkRequestName(LinkRequest request) {
  for (const auto& [r, name] : kRequestNames) {
    if (r == request) return name;
  }
  return "?";
}

std::string formatLinkEvent(const LinkEvent& e) {
  char t[32];
  // The time is written with six decimals, so microseconds survive the round trip.
  std::snprintf(t, sizeof t, "%.6f", e.seconds);
  std::string out = std::string("{\"t\":") + t + ",\"req\":\"" + linkRequestName(e.request) + "\"";
  // A list line ends after its devices and carries no path, handle, ok or errno.
  if (e.request == LinkRequest::List) {
    out += std::string(",\"class\":\"") + className(e.listClass) + "\",\"devices\":[";
    for (size_t i = 0; i < e.listed.size(); ++i) {
      const HidInterfaceEntry& d = e.listed[i];
      // The first device has no leading comma.
      out += (i ? ",{\"path\":" : "{\"path\":") + quote(d.path);
      // vid and pid are written only when idsKnown. version and desc are written only when
      // described.
      if (d.idsKnown) out += ",\"vid\":\"" + hex4(d.vid) + "\",\"pid\":\"" + hex4(d.pid) + "\"";
      if (d.described)
        out += ",\"version\":\"" + hex4(d.version) + "\",\"desc\":\"" + hex(d.descriptor) + "\"";
      out += "}";
    }
    return out + "]}";
  }
  out += ",\"path\":" + quote(e.path);
  switch (e.request) {
    case LinkRequest::Open:
      out += std::string(",\"mode\":\"") + (e.mode == OpenMode::ReadWrite ? "rw" : "query") + "\"";
      break;
    case LinkRequest::Set: out += ",\"bytes\":\"" + hex(e.bytes) + "\""; break;
    case LinkRequest::Get:
      out += ",\"len\":" + std::to_string(e.length) + ",\"id\":" + std::to_string(e.reportId);
      break;
    default: break;
  }
  // A negative handle is left out. parseLinkEvent then keeps its default of -1.
  if (e.handle >= 0) out += ",\"handle\":" + std::to_string(e.handle);
  // A close line has no "ok". parseLinkEvent leaves ok at its default of true for it.
  if (e.request != LinkRequest::Close) out += std::string(",\"ok\":") + (e.ok ? "true" : "false");
  // The answer is written only for a successful get or descriptor read.
  if (e.ok && (e.request == LinkRequest::Get || e.request == LinkRequest::Descriptor)) {
    out += ",\"answer\":\"" + hex(e.answer) + "\"";
  }
  if (e.ok && e.request == LinkRequest::Attributes) {
    out += ",\"vid\":\"" + hex4(e.attributes.vid) + "\",\"pid\":\"" + hex4(e.attributes.pid) +
           "\",\"version\":\"" + hex4(e.attributes.version) + "\"";
  }
  // errno is written only on a failure, and only when it is nonzero.
  if (!e.ok && e.error) out += ",\"errno\":" + std::to_string(e.error);
  return out + "}";
}

namespace {

// The devices of a List line into `e`; what is missing, or nullptr.
const char* readListFields(const Json& doc, LinkEvent& e) {
  // A missing or unknown class leaves listClass at its default.
  const Json* cls = doc.member("class");
  if (cls && cls->type == Json::Type::String) {
    for (const auto& [c, name] : kClassNames) {
      if (cls->text == name) e.listClass = c;
    }
  }
  const Json* devices = doc.member("devices");
  if (!devices || devices->type != Json::Type::Array) return "a list without \"devices\"";
  for (const Json& d : devices->items) {
    const Json* path = d.member("path");
    if (!path || path->type != Json::Type::String) return "a listed device without \"path\"";
    // The entry starts with its ids unknown.
    HidInterfaceEntry entry{path->text, false, 0, 0};
    const auto vid = readHex4(d.member("vid")), pid = readHex4(d.member("pid"));
    // The ids are kept only when both vid and pid parse. One alone is dropped without error.
    if (vid && pid) entry = {path->text, true, *vid, *pid};
    const Json* desc = d.member("desc");
    const auto version = readHex4(d.member("version"));
    const auto descriptor = desc && desc->type == Json::Type::String ? unhex(desc->text) : std::nullopt;
    // A description is kept only with known ids and with both version and desc valid. Otherwise it
    // is dropped silently rather than failing the line.
    if (entry.idsKnown && version && descriptor) {
      entry.described = true;
      entry.version = *version;
      entry.descriptor = *descriptor;
    }
    e.listed.push_back(std::move(entry));
  }
  return nullptr;
}

// The fields that only some requests carry (mode, bytes, length and ID,
// attributes, answer) into `e`; what is missing, or nullptr.
const char* readRequestFields(const Json& doc, LinkEvent& e) {
  switch (e.request) {
    case LinkRequest::Open: {
      const Json* mode = doc.member("mode");
      // The mode must be exactly "rw" or "query". Any other text fails the line rather than
      // falling back to a default.
      if (!mode || mode->type != Json::Type::String || (mode->text != "rw" && mode->text != "query")) {
        return "an open without \"mode\"";
      }
      e.mode = mode->text == "rw" ? OpenMode::ReadWrite : OpenMode::Query;
      break;
    }
    case LinkRequest::Set: {
      const Json* bytes = doc.member("bytes");
      const auto report = bytes && bytes->type == Json::Type::String ? unhex(bytes->text) : std::nullopt;
      if (!report) return "a set without \"bytes\"";
      e.bytes = *report;
      break;
    }
    case LinkRequest::Get: {
      // len must be a whole number from 1 to 4096, and id from 0 to 255.
      const auto len = readInteger(doc.member("len"), 1, 4096);
      const auto id = readInteger(doc.member("id"), 0, 255);
      if (!len || !id) return "a get without \"len\" and \"id\"";
      e.length = static_cast<int>(*len);
      e.reportId = static_cast<int>(*id);
      break;
    }
    case LinkRequest::Attributes:
      // A failed attributes call carries no ids, so vid, pid and version are required only when
      // ok.
      if (e.ok) {
        const auto vid = readHex4(doc.member("vid")), pid = readHex4(doc.member("pid")),
                   version = readHex4(doc.member("version"));
        if (!vid || !pid || !version) return "attributes without \"vid\", \"pid\" and \"version\"";
        e.attributes = {*vid, *pid, *version};
      }
      break;
    default: break;
  }
  // A successful get or descriptor read must carry its answer.
  if (e.ok && (e.request == LinkRequest::Get || e.request == LinkRequest::Descriptor)) {
    const Json* answer = doc.member("answer");
    const auto bytes = answer && answer->type == Json::Type::String ? unhex(answer->text) : std::nullopt;
    if (!bytes) return "no \"answer\"";
    // With len 8, a 9-byte answer is rejected. A shorter answer is allowed.
    if (e.request == LinkRequest::Get && static_cast<int>(bytes->size()) > e.length) {
      return "an answer longer than asked for";
    }
    e.answer = *bytes;
  }
  return nullptr;
}

}  // namespace

std::optional<LinkEvent> parseLinkEvent(std::string_view line, std::string* error) {
  // error is written only on failure and is left untouched when a line parses.
  auto fail = [&](const std::string& why) -> std::optional<LinkEvent> {
    if (error) *error = why;
    return std::nullopt;
  };
  Json doc;
  if (!JsonReader(line).readDocument(doc) || doc.type != Json::Type::Object) return fail("not a JSON object");
  LinkEvent e;
  const Json* t = doc.member("t");
  // t must be a non-negative number.
  if (!t || t->type != Json::Type::Number || t->number < 0) return fail("no time \"t\"");
  e.seconds = t->number;
  const Json* req = doc.member("req");
  bool known = false;
  for (const auto& [r, name] : kRequestNames) {
    // req must be a string that matches one of the names. A number or a missing key leaves known
    // false.
    if (req && req->type == Json::Type::String && req->text == name) {
      e.request = r;
      known = true;
    }
  }
  if (!known) return fail("unknown request \"req\"");

  // A list line is read without path, ok, handle or errno.
  if (e.request == LinkRequest::List) {
    if (const char* missing = readListFields(doc, e)) return fail(missing);
    return e;
  }

  const Json* path = doc.member("path");
  if (!path || path->type != Json::Type::String) return fail("no \"path\"");
  e.path = path->text;
  const Json* ok = doc.member("ok");
  // For close, ok is not read and stays true.
  if (e.request != LinkRequest::Close) {
    if (!ok || ok->type != Json::Type::Bool) return fail("no \"ok\"");
    e.ok = ok->boolean;
  }
  // handle and errno are optional. A missing or out-of-range value leaves the default (-1, 0)
  // instead of failing the line.
  if (const auto handle = readInteger(doc.member("handle"), -1, 0x7FFFFFFF))
    e.handle = static_cast<int>(*handle);
  if (const auto err = readInteger(doc.member("errno"), 0, 0xFFFF)) e.error = static_cast<int>(*err);
  if (const char* missing = readRequestFields(doc, e)) return fail(missing);
  return e;
}

// ---- the recording decorator ------------------------------------------------

class LinkRecorder {
 public:
  // start_ is taken when the recorder is made, so every platform writing to it shares one time
  // base.
  explicit LinkRecorder(std::unique_ptr<os::OutputFile> file)
      : file_(std::move(file)), start_(std::chrono::steady_clock::now()) {}
  LinkRecorder(const LinkRecorder&) = delete;
  LinkRecorder& operator=(const LinkRecorder&) = delete;

  // The event is taken by value so its time can be overwritten; the caller's seconds are ignored.
  // Formatting and writing happen under the lock, so lines from several threads or platforms
  // neither interleave nor go out of time order.
  void write(LinkEvent e) {
    std::lock_guard<std::mutex> lock(lock_);
    e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    writeLine(formatLinkEvent(e));
  }
  // One write per line: a crash leaves whole lines.
  void writeLine(std::string line) {
    // The line feed is appended first so the line and its end go out in a single write. writeLine
    // itself takes no lock; write takes it.
    line += '\n';
    file_->write(line);  // a full disk ends the recording, not the run
  }

 private:
  std::unique_ptr<os::OutputFile> file_;
  std::chrono::steady_clock::time_point start_;
  std::mutex lock_;
};

namespace {

// Each override calls the inner platform first, records the outcome, and returns the inner result
// unchanged.
class RecordingPlatform : public HidPlatform {
 public:
  RecordingPlatform(std::shared_ptr<HidPlatform> inner, std::shared_ptr<LinkRecorder> recorder)
      : inner_(std::move(inner)), recorder_(std::move(recorder)) {}

  std::vector<HidInterfaceEntry> listInterfaces(HidInterfaceClass cls) override {
    LinkEvent e;
    e.request = LinkRequest::List;
    e.listClass = cls;
    // The listed entries go into the event and are also the value returned.
    e.listed = inner_->listInterfaces(cls);
    recorder_->write(e);
    return e.listed;
  }

  HidHandle open(const std::string& path, OpenMode mode) override {
    const HidHandle h = inner_->open(path, mode);
    LinkEvent e = event(LinkRequest::Open, path, h, h != kInvalidHandle);
    e.mode = mode;
    // Only a successful open enters the path map. A failed open is still recorded, under the path
    // it was asked for.
    if (h != kInvalidHandle) {
      std::lock_guard<std::mutex> lock(lock_);
      paths_[h] = path;
    }
    recorder_->write(e);
    return h;
  }

  bool attributes(HidHandle handle, HidAttributes& out) override {
    const bool ok = inner_->attributes(handle, out);
    LinkEvent e = event(LinkRequest::Attributes, pathOf(handle), handle, ok);
    // out is copied even when the call failed. formatLinkEvent writes attributes only for an ok
    // event.
    e.attributes = out;
    recorder_->write(e);
    return ok;
  }

  bool reportDescriptor(HidHandle handle, std::vector<uint8_t>& out) override {
    const bool ok = inner_->reportDescriptor(handle, out);
    LinkEvent e = event(LinkRequest::Descriptor, pathOf(handle), handle, ok);
    if (ok) e.answer = out;
    recorder_->write(e);
    return ok;
  }

  bool setFeature(HidHandle handle, std::span<const uint8_t> report) override {
    const bool ok = inner_->setFeature(handle, report);
    LinkEvent e = event(LinkRequest::Set, pathOf(handle), handle, ok);
    e.bytes.assign(report.begin(), report.end());
    recorder_->write(e);
    return ok;
  }

  int getFeature(HidHandle handle, uint8_t reportId, std::span<uint8_t> out) override {
    // A negative n is a failure. The length recorded is the size of the buffer the caller gave,
    // not n.
    const int n = inner_->getFeature(handle, reportId, out);
    LinkEvent e = event(LinkRequest::Get, pathOf(handle), handle, n >= 0);
    e.length = static_cast<int>(out.size());
    e.reportId = reportId;
    // The answer is cut at the buffer size: with a 65-byte buffer and n = 10, the first 10 bytes
    // are kept.
    if (n >= 0) e.answer.assign(out.begin(), out.begin() + std::min<std::ptrdiff_t>(n, std::ssize(out)));
    recorder_->write(e);
    return n;
  }

  void close(HidHandle handle) override {
    // The path is taken before the inner close and the erase, so the close line still names it.
    const std::string path = pathOf(handle);
    inner_->close(handle);
    {
      std::lock_guard<std::mutex> lock(lock_);
      paths_.erase(handle);
    }
    LinkEvent e = event(LinkRequest::Close, path, handle, true);
    recorder_->write(e);
  }

  // Recorded: the link asks it instead of opening an interface the platform
  // described, and a replay over the bus answers it as the open and close
  // that the bus client makes for it.
  bool mayOpen(const std::string& path) override {
    const bool ok = inner_->mayOpen(path);
    // Recorded with kInvalidHandle. The path map is not touched, since nothing is opened here.
    recorder_->write(event(LinkRequest::May, path, kInvalidHandle, ok));
    return ok;
  }

  int lastError() const override { return inner_->lastError(); }
  // Not recorded: it sends nothing to a device.
  void endSession() override { inner_->endSession(); }

  std::string location(const std::string& path) const override { return inner_->location(path); }
  std::string usbSerialNumber(const std::string& path) const override {
    return inner_->usbSerialNumber(path);
  }

 private:
  // A failed call carries the platform's errno for it (0 where the platform
  // keeps none).
  LinkEvent event(LinkRequest request, const std::string& path, HidHandle handle, bool ok) const {
    LinkEvent e;
    e.request = request;
    e.path = path;
    e.handle = handle;
    e.ok = ok;
    e.error = ok ? 0 : inner_->lastError();
    return e;
  }

  // A handle that never opened successfully, or is already closed, gives an empty path.
  std::string pathOf(HidHandle handle) const {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = paths_.find(handle);
    return it == paths_.end() ? std::string() : it->second;
  }

  std::shared_ptr<HidPlatform> inner_;
  std::shared_ptr<LinkRecorder> recorder_;
  // Mutable so the const pathOf can lock it. It guards paths_ only; the recorder serializes writes
  // with its own lock.
  mutable std::mutex lock_;
  std::map<HidHandle, std::string> paths_;
};

}  // namespace

std::shared_ptr<LinkRecorder> openLinkRecorder(const std::string& file, std::string* error) {
  // Only the user may read it: it holds the reports as sent, password included.
  std::string why;
  // PrivateFresh is used for the user-only file the comment above describes. why receives the
  // platform's reason for a failure.
  auto out = os::OpenOutputFile(file, os::OutputMode::PrivateFresh, &why);
  if (!out) {
    if (error) *error = "cannot record the device link to " + file + ": " + why;
    return nullptr;
  }
  auto recorder = std::make_shared<LinkRecorder>(std::move(out));
  // The header is written before the recorder is returned, so it is the file's first line.
  recorder->writeLine(kLinkRecordingHeader);
  return recorder;
}

// Makes no file of its own, so several platforms can share one recorder.
std::shared_ptr<HidPlatform> makeRecordingPlatform(std::shared_ptr<HidPlatform> inner,
                                                   std::shared_ptr<LinkRecorder> recorder) {
  return std::make_shared<RecordingPlatform>(std::move(inner), std::move(recorder));
}

std::shared_ptr<HidPlatform> makeRecordingPlatform(std::shared_ptr<HidPlatform> inner,
                                                   const std::string& file, std::string* error) {
  auto recorder = openLinkRecorder(file, error);
  // nullptr when the file cannot be opened. error has then been set by openLinkRecorder.
  return recorder ? makeRecordingPlatform(std::move(inner), std::move(recorder)) : nullptr;
}

}  // namespace zisp::hid
