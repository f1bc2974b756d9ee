/*
 * Reads and edits INI-style profile text held as raw file bytes. `decode` turns the bytes into
 * UTF-8 and remembers the encoding so that `encode` can restore it after an edit. `splitLines` and
 * `classify` break the text into lines and sort each one into a kind; both the reader
 * (`IniProfile::parse`) and the writer (`SetProfileValue`) walk the text through this one path.
 * The reader copies section, key and value into a flat list of entries. The writer instead edits
 * the decoded text in place, so bytes it does not touch stay as they were.
 */
#include "common/ini_profile.h"

#include "common/os.h"
#include "common/text_utf16.h"

#include <fstream>
#include <iterator>

namespace zisp {
namespace fs = std::filesystem;

namespace {

enum class Encoding { Bytes, Utf8Bom, Utf16Le };

struct Decoded {
  Encoding encoding = Encoding::Bytes;
  std::string text;  // UTF-8 (or the raw bytes of an ANSI file)
};

// Only the byte-order mark chooses the encoding: FF FE means UTF-16LE, converted after the mark;
// EF BB BF is stripped. Anything else, ANSI included, passes through as bytes.
Decoded decode(std::string_view bytes) {
  Decoded d;
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    d.encoding = Encoding::Utf16Le;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data()) + 2;
    d.text = Utf16LeToUtf8(std::span<const uint8_t>(data, bytes.size() - 2), SIZE_MAX, false);
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    d.encoding = Encoding::Utf8Bom;
    d.text = std::string(bytes.substr(3));
  } else {
    d.text = std::string(bytes);
  }
  return d;
}

// Writes back the byte-order mark that `decode` removed. Bytes text leaves unchanged.
std::string encode(Encoding encoding, std::string_view text) {
  switch (encoding) {
    case Encoding::Utf16Le: return "\xFF\xFE" + Utf8ToUtf16Le(text);
    case Encoding::Utf8Bom: return "\xEF\xBB\xBF" + std::string(text);
    case Encoding::Bytes: break;
  }
  return std::string(text);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// Quotes are removed only when the same quote character opens and closes the value. For example,
// `'a'` gives `a`, `"a'` stays as it is, and a lone `"` stays because the size must be at least 2.
std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// One line of the text: [begin, end) without its line break, next = start of
// the following line.
struct Line {
  size_t begin;
  size_t end;
  size_t next;
};

// Example: "a\r\nb" gives {0,1,3} and {3,4,4}. A final line break adds no empty line after it, and
// empty text gives no lines.
std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    const size_t next = (nl == std::string_view::npos) ? text.size() : nl + 1;
    size_t end = (nl == std::string_view::npos) ? text.size() : nl;
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

enum class LineKind { Blank, Comment, Section, Key, Other };

struct Classified {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section name or key
  std::string_view value;  // key value, trimmed, still quoted
};

// A comment mark is checked before '[' and '='. A section without ']' takes the rest of the line
// as its name ("[Sec" gives "Sec"). A line without '=' is Other, and "=v" is a key with an empty
// name.
Classified classify(std::string_view raw) {
  Classified c;
  const std::string_view line = trim(raw);
  if (line.empty()) {
    c.kind = LineKind::Blank;
  } else if (line.front() == ';' || line.front() == '#') {
    c.kind = LineKind::Comment;
  } else if (line.front() == '[') {
    c.kind = LineKind::Section;
    const size_t close = line.find(']');
    c.name = trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else if (const size_t eq = line.find('='); eq != std::string_view::npos) {
    c.kind = LineKind::Key;
    c.name = trim(line.substr(0, eq));
    c.value = trim(line.substr(eq + 1));
  }
  return c;
}

// An empty file still succeeds, with empty out. Only a failed open or a stream in the bad state
// gives false.
bool readWholeFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// Key lines before the first section header are dropped. Duplicate keys are all kept in file
// order, so `find`, which returns the first match, sees the earliest one.
IniProfile IniProfile::parse(std::string_view bytes) {
  IniProfile profile;
  const Decoded d = decode(bytes);
  const std::string_view text = d.text;
  bool inSection = false;
  std::string section;
  for (const Line& l : splitLines(text)) {
    const Classified c = classify(text.substr(l.begin, l.end - l.begin));
    if (c.kind == LineKind::Section) {
      inSection = true;
      section = std::string(c.name);
    } else if (c.kind == LineKind::Key && inSection) {
      profile.entries_.push_back({section, std::string(c.name), std::string(unquote(c.value))});
    }
  }
  return profile;
}

IniProfile IniProfile::load(const fs::path& path) {
  std::string bytes;
  // An unreadable file gives an empty profile, so every getter returns its default.
  if (!readWholeFile(path, bytes)) return IniProfile{};
  return parse(bytes);
}

std::optional<std::string> IniProfile::find(std::string_view section, std::string_view key) const {
  const std::string_view s = trim(section), k = trim(key);
  for (const Entry& e : entries_)
    if (equalsNoCase(e.section, s) && equalsNoCase(e.key, k)) return e.value;
  return std::nullopt;
}

std::string IniProfile::getString(std::string_view section, std::string_view key,
                                  std::string_view defaultValue) const {
  if (auto v = find(section, key)) return *v;
  return std::string(defaultValue);
}

// Example: "-0x10" takes the sign, then base 16, gives value 16, and 0u-16 becomes -16. "12abc"
// stops at 'a' and gives 12. "0x" alone gives 0. "4294967297" wraps to 1.
int32_t ParseProfileInt(std::string_view text) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint32_t value = 0;  // wraps like the 32-bit original
  for (char ch : s) {
    unsigned digit;
    if (ch >= '0' && ch <= '9') digit = static_cast<unsigned>(ch - '0');
    else if (base == 16 && lowerAscii(ch) >= 'a' && lowerAscii(ch) <= 'f')
      digit = static_cast<unsigned>(lowerAscii(ch) - 'a' + 10);
    else break;
    value = value * base + digit;
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int32_t IniProfile::getInt(std::string_view section, std::string_view key, int32_t defaultValue) const {
  const auto v = find(section, key);
  // Only a missing or whitespace-only value falls back to the default. A non-numeric value such as
  // "abc" gives 0.
  if (!v || trim(*v).empty()) return defaultValue;
  return ParseProfileInt(*v);
}

std::string GetProfileString(const fs::path& path, std::string_view section, std::string_view key,
                             std::string_view defaultValue) {
  return IniProfile::load(path).getString(section, key, defaultValue);
}

int32_t GetProfileInt(const fs::path& path, std::string_view section, std::string_view key,
                      int32_t defaultValue) {
  return IniProfile::load(path).getInt(section, key, defaultValue);
}

std::optional<std::string> SetProfileValue(std::string_view fileBytes, std::string_view section,
                                           std::string_view key, std::string_view value) {
  section = trim(section);
  key = trim(key);
  // The refused names would change how `classify` reads the new line. A key starting with '[', ';'
  // or '#' would read as a section or a comment. key.front() is reached only after the emptiness
  // check.
  if (section.empty() || key.empty() || hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
      key.front() == '[' || key.front() == ';' || key.front() == '#')
    return std::nullopt;

  Decoded d = decode(fileBytes);
  std::string& text = d.text;
  // CRLF is used when the file already has one, or when it has no line feed at all (an empty file,
  // say). Otherwise the file's plain LF is kept.
  const std::string nl =
      (text.find("\r\n") != std::string::npos || text.find('\n') == std::string::npos) ? "\r\n" : "\n";
  const std::string keyLine = std::string(key) + "=" + std::string(value);

  bool inTarget = false;
  bool inFirst = false;  // inside the first matching section
  bool sectionFound = false;
  size_t insertAt = 0;
  for (const Line& l : splitLines(text)) {
    const Classified c = classify(std::string_view(text).substr(l.begin, l.end - l.begin));
    if (c.kind == LineKind::Section) {
      // Any section with the matching name is searched for the key, so a key in a later duplicate
      // section is still replaced. `insertAt` is set only by the first such section.
      inTarget = equalsNoCase(c.name, section);
      inFirst = inTarget && !sectionFound;
      if (inFirst) {
        sectionFound = true;
        insertAt = l.next;
      }
      continue;
    }
    if (!inTarget) continue;
    if (c.kind == LineKind::Key && equalsNoCase(c.name, key)) {
      // Only [begin, end) is replaced, so the line keeps its own line ending.
      text.replace(l.begin, l.end - l.begin, keyLine);
      return encode(d.encoding, text);
    }
    // A new key goes after the last non-blank line of the first matching
    // section; a later duplicate section only counts for replacing a key.
    if (inFirst && c.kind != LineKind::Blank) insertAt = l.next;
  }

  if (sectionFound) {
    std::string insert = keyLine + nl;
    // Example: "[A]\nx=1" ends without a break; `insertAt` is 7, the text size, and text[6] is
    // '1', so a break goes in first.
    if (insertAt > 0 && text[insertAt - 1] != '\n') insert = nl + insert;  // section ends the file
    text.insert(insertAt, insert);
  } else {
    // Appends a break first if the last line lacks one, so the new header starts its own line.
    if (!text.empty() && text.back() != '\n') text += nl;
    text += "[" + std::string(section) + "]" + nl + keyLine + nl;
  }
  return encode(d.encoding, text);
}

bool WriteProfileString(const fs::path& path, std::string_view section, std::string_view key,
                        std::string_view value) {
  std::string bytes;
  std::error_code ec;
  // A missing file, or one whose existence check fails, counts as empty text. The result is then
  // "[S]\r\nK=V\r\n".
  if (fs::exists(path, ec) && !readWholeFile(path, bytes)) return false;
  const std::optional<std::string> updated = SetProfileValue(bytes, section, key, value);
  return updated && os::ReplaceFileAtomically(path, *updated);
}

}  // namespace zisp
