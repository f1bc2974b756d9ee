/*
 * Writes and reads the per-unit record file. FileChecksum and FormatUnitRecord build one JSON
 * line, with jsonText escaping every text field, and UnitRecordFile appends such lines under its
 * mutex once open() has set the file. SummariseUnitRecords goes the other way: it splits the text
 * at newlines, reads each line with FlatObjectParser and counts only lines whose result, time and
 * durationMs are well formed. A record's time therefore goes out through isoTime and comes back
 * through parseIsoTime.
 */
#include "engine/unit_record.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace zisp {
namespace {

// A JSON string literal. Control characters are escaped; bytes that are not
// UTF-8 (a file name from another system) become U+FFFD, so that every line
// stays valid JSON whatever the names hold.
std::string jsonText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // Length of a well-formed UTF-8 sequence starting here, or 0.
      size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      // Every continuation byte must be 10xxxxxx and lie inside the text; a sequence cut off by
      // the end of the text falls back to n = 0.
      for (size_t k = 1; n && k < n; ++k) {
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 0;
      }
      if (n == 3) {
        const auto c1 = static_cast<unsigned char>(text[i + 1]);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) n = 0;  // overlong, surrogate
      } else if (n == 4) {
        const auto c1 = static_cast<unsigned char>(text[i + 1]);
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) n = 0;  // overlong, past U+10FFFF
      }
      if (n) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        out += "\\ufffd";
        ++i;
      }
    }
  }
  return out + "\"";
}

// Empty text is written as JSON null, which the summary's str() lookup treats as absent.
std::string jsonTextOrNull(std::string_view text) { return text.empty() ? "null" : jsonText(text); }

// UTC from the calendar of <chrono>: the same on every system, and no
// time-zone table is read.
std::string isoTime(int64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> when{milliseconds(ms)};
  // floor, not a cast, so a time before 1970 still lands on the day it falls in; a time of 0 gives
  // 1970-01-01T00:00:00.000Z.
  const sys_days day = floor<days>(when);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(when - day);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return buf;
}

std::optional<int64_t> parseIsoTime(std::string_view text) {
  int y, mo, d, h, mi, s, ms;
  char z = 0;
  const std::string t(text);
  // Only the exact 24-character form that isoTime writes is accepted; s up to 60 lets a leap
  // second through.
  if (t.size() != 24 ||
      std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &s, &ms, &z) != 8 ||
      z != 'Z' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || ms < 0) {
    return std::nullopt;
  }
  using namespace std::chrono;
  // A day past the month's end counts on into the next month, as timegm()
  // has it: (y/mo/1) + (d - 1) days.
  const sys_days day = sys_days(year(y) / month(static_cast<unsigned>(mo)) / 1) + days(d - 1);
  // A day past the month's end is not rejected: day 31 of a 30-day month reads as the 1st of the
  // next month.
  const auto when = day + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
  return static_cast<int64_t>(duration_cast<milliseconds>(when.time_since_epoch()).count());
}

// The values of one flat JSON object (strings, numbers, true/false/null);
// nullopt for anything else, a cut line included.
struct JsonValue {
  enum Kind { String, Number, Bool, Null } kind;
  std::string text;  // the string's value, the number's digits, "true"/"false"
};

class FlatObjectParser {
 public:
  explicit FlatObjectParser(std::string_view s) : s_(s) {}

  // The whole line must be one flat object with nothing after it but blanks; "{}" yields an empty
  // map, and any nested object or array fails.
  std::optional<std::map<std::string, JsonValue>> parse() {
    std::map<std::string, JsonValue> out;
    if (!take('{')) return std::nullopt;
    if (!take('}')) {
      do {
        std::string key;
        if (!string(key) || !take(':')) return std::nullopt;
        auto v = value();
        if (!v) return std::nullopt;
        // A repeated key keeps the last value.
        out[key] = std::move(*v);
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    space();
    if (pos_ != s_.size()) return std::nullopt;
    return out;
  }

 private:
  // No '\n' here: the caller has already cut the text into lines.
  void space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r')) ++pos_;
  }
  bool take(char c) {
    space();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return true;
      // A raw control character inside a string makes the line unreadable, as jsonText never
      // writes one.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return false;
      const char e = s_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (pos_ + 4 > s_.size()) return false;
          unsigned cp = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = s_[pos_++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
            else return false;
          }
          // Within the Basic Multilingual Plane; a lone surrogate reads as U+FFFD.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  std::optional<JsonValue> value() {
    space();
    if (pos_ >= s_.size()) return std::nullopt;
    if (s_[pos_] == '"') {
      JsonValue v{JsonValue::String, {}};
      if (!string(v.text)) return std::nullopt;
      return v;
    }
    if (word("true")) return JsonValue{JsonValue::Bool, "true"};
    if (word("false")) return JsonValue{JsonValue::Bool, "false"};
    if (word("null")) return JsonValue{JsonValue::Null, {}};
    // Numbers are scanned loosely as a run of digits, '.', 'e', 'E', '+' and '-' that must end in
    // a digit; the digits are kept as text for strtoll.
    const size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' ||
                                s_[pos_] == 'e' || s_[pos_] == 'E' || s_[pos_] == '+' || s_[pos_] == '-')) {
      ++pos_;
    }
    if (pos_ == start || !std::isdigit(static_cast<unsigned char>(s_[pos_ - 1]))) return std::nullopt;
    return JsonValue{JsonValue::Number, std::string(s_.substr(start, pos_ - start))};
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::string FileChecksum(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  // crc32 with a null buffer returns the starting value of the checksum.
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<char> buf(65536);
  // The last, partial read sets failbit but gcount still counts its bytes, so the tail of the file
  // is included.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = in.gcount();
    if (n > 0) crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n));
  }
  // Only bad() means a read error; reaching the end of the file ends the loop normally.
  if (in.bad()) return "";
  char text[24];
  std::snprintf(text, sizeof text, "CRC32:%08lX", static_cast<unsigned long>(crc));
  return text;
}

std::string FormatUnitRecord(const UnitRecord& r) {
  char ids[32];
  // Ids are written as four uppercase hex digits in quotes, e.g. "0C45".
  std::snprintf(ids, sizeof ids, "\"vid\":\"%04X\",\"pid\":\"%04X\"", r.vid, r.pid);
  return "{\"time\":" + jsonText(isoTime(r.finishedMs)) + ",\"lane\":" + jsonText(r.lane) +
         ",\"usbSerial\":" + jsonTextOrNull(r.usbSerial) + "," + ids + ",\"chip\":" + jsonText(r.chip) +
         ",\"imageFile\":" + jsonText(r.imageFile) + ",\"imageChecksum\":" + jsonText(r.imageChecksum) +
         ",\"rollingValue\":" + jsonTextOrNull(r.rollingValue) +
         ",\"securityLevel\":" + std::to_string(r.securityLevel) + ",\"result\":\"" +
         (r.passed ? "passed" : "failed") + "\",\"failureStep\":" + jsonTextOrNull(r.failureStep) +
         ",\"failureReason\":" + jsonTextOrNull(r.failureReason) +
         ",\"durationMs\":" + std::to_string(r.durationMs) + ",\"toolVersion\":" + jsonText(r.toolVersion) +
         "}\n";
}

UnitRecordFile::~UnitRecordFile() = default;

bool UnitRecordFile::open(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  std::string why;
  // SharedAppend so that other lanes and programs can append to the same file.
  file_ = os::OpenOutputFile(path, os::OutputMode::SharedAppend, &why);
  if (!file_) {
    if (error) *error = "cannot open the record file \"" + path + "\": " + why;
    return false;
  }
  // path_ is set only on success; append uses it in its messages.
  path_ = path;
  return true;
}

bool UnitRecordFile::append(const UnitRecord& record, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  std::string why;
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " the record file \"" + path_ + "\": " + why;
    return false;
  };
  // Without a successful open() there is no file, and append reports EBADF.
  if (!file_) {
    why = std::strerror(EBADF);
    return fail("cannot write to");
  }
  std::string line = FormatUnitRecord(record);
  // A line cut short by an older crash is ended here, in the same write, so
  // that it stays one unreadable line instead of spoiling this record.
  if (const auto last = file_->lastByte(); last && *last != '\n') line.insert(0, "\n");
  // The newline put in front of a cut line goes out in the same write as the record.
  if (!file_->write(line, &why)) return fail("cannot write to");
  // The record counts as written only once it is on the disk.
  if (!file_->sync(&why)) return fail("cannot save");
  return true;
}

RecordSummary SummariseUnitRecords(std::string_view text) {
  RecordSummary s;
  std::optional<int64_t> first, last;
  while (!text.empty()) {
    // A last line with no '\n' is still read, so a line cut short is counted as unreadable instead
    // of dropped.
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Blank lines are skipped and are not counted as unreadable.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const auto fields = FlatObjectParser(line).parse();
    auto str = [&](const char* key) -> const JsonValue* {
      if (!fields) return nullptr;
      auto it = fields->find(key);
      return it != fields->end() && it->second.kind == JsonValue::String ? &it->second : nullptr;
    };
    const JsonValue* result = str("result");
    const JsonValue* time = str("time");
    const auto end = time ? parseIsoTime(time->text) : std::nullopt;
    // When fields is empty, str("result") has already returned null, so the check below stops at
    // !result before dur is compared with fields->end().
    const auto dur = fields ? fields->find("durationMs") : std::map<std::string, JsonValue>::const_iterator{};
    if (!result || (result->text != "passed" && result->text != "failed") || !end || dur == fields->end() ||
        dur->second.kind != JsonValue::Number) {
      ++s.unreadableLines;
      continue;
    }
    // A negative duration counts as 0, so a unit never starts after it ended.
    const int64_t duration = std::max<int64_t>(0, std::strtoll(dur->second.text.c_str(), nullptr, 10));
    ++s.units;
    if (result->text == "passed") {
      ++s.passed;
    } else {
      ++s.failed;
      // A null failureStep or failureReason is not of kind String, so it falls through to the next
      // choice.
      const JsonValue* step = str("failureStep");
      const JsonValue* reason = str("failureReason");
      ++s.failedBy[step && !step->text.empty()       ? step->text
                   : reason && !reason->text.empty() ? reason->text
                                                     : "(no reason recorded)"];
    }
    // Example: units ending at 3 600 000 and 7 200 000 ms, the first having taken 600 000 ms, span
    // 3 000 000 to 7 200 000, which is 1.1667 hours and about 1.71 units per hour.
    const int64_t start = *end - duration;
    first = first ? std::min(*first, start) : start;
    last = last ? std::max(*last, *end) : *end;
  }
  // A single unit of duration 0, or no units at all, leaves hours and ratePerHour at 0 instead of
  // dividing by zero.
  if (first && last && *last > *first) {
    s.hours = static_cast<double>(*last - *first) / 3600000.0;
    s.ratePerHour = s.units / s.hours;
  }
  return s;
}

std::optional<RecordSummary> SummariseUnitRecordFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read the record file \"" + path + "\": " + std::strerror(errno);
    return std::nullopt;
  }
  std::stringstream text;
  // Read in binary mode so that '\r' stays in the text; the parser skips it as a blank.
  text << in.rdbuf();
  return SummariseUnitRecords(text.str());
}

}  // namespace zisp
