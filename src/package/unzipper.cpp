/*
 * Walks a zip archive through minizip's unzip calls. Open keeps the handle in m_archive, and
 * FirstEntry and NextEntry move minizip's current-entry cursor. CurrentEntryInfo and
 * ExtractCurrentEntry act on whatever entry that cursor points at, so they must follow a
 * successful FirstEntry or NextEntry. ExtractAll resets the byte counter once and then extracts
 * entry by entry, so m_byteLimit caps the whole run. Each entry name is converted to UTF-8 and
 * split into parts that cannot climb out of the destination. The file is created through
 * os::CreateFileBelow, filled in fixed chunks, stamped with the entry's DOS time and checked
 * against its CRC when the entry closes.
 */
#include "package/unzipper.h"

#include <unzip.h>

#include <ctime>
#include <optional>
#include <vector>

#include "common/os.h"
#include "common/path_text.h"
#include "common/trace.h"

namespace zisp {
namespace {

// Size of the name buffer; CurrentEntryInfo refuses names of this length or longer instead of
// working with a cut name.
constexpr size_t kNameBufferSize = 260;
constexpr size_t kCommentBufferSize = 255;
// Bytes asked for per unzReadCurrentFile call; the byte limit is checked once per chunk, before
// the chunk is written.
constexpr size_t kChunkSize = 2048;

// Turns the void* kept in m_archive back into minizip's handle type.
unzFile Handle(void* archive) { return static_cast<unzFile>(archive); }

// Checks UTF-8 structure by the lead byte: 0xC2..0xDF starts a two-byte sequence, 0xE0..0xEF three
// bytes, 0xF0..0xF4 four; a lone continuation byte, 0xC0, 0xC1 or 0xF5 and up fails. Example: C3
// A9 passes, a lone E9 fails.
bool IsValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    int extra = 0;
    if (c < 0x80) extra = 0;
    else if (c >= 0xC2 && c <= 0xDF) extra = 1;
    else if ((c & 0xF0) == 0xE0) extra = 2;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3;
    else return false;
    for (int k = 1; k <= extra; ++k) {
      // i + k >= s.size() catches a sequence cut off at the end of the string.
      if (i + k >= s.size() || (static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Archive names are 8-bit text in the producing system's code page; UTF-8
// is taken as it is and anything else byte by byte as Latin-1.
std::string NameToUtf8(const std::string& raw) {
  // Valid UTF-8 passes through unchanged; otherwise each byte at 0x80 or above becomes two bytes,
  // e.g. 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
  if (IsValidUtf8(raw)) return raw;
  std::string out;
  for (const char ch : raw) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The folder parts of an entry name, or nullopt when the name would leave
// the destination (absolute, drive letter, "..").
std::optional<std::vector<std::string>> SplitEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
  std::vector<std::string> parts;
  std::string part;
  // Closes one name part: ".." fails the whole name, while empty parts (from doubled separators)
  // and "." are dropped.
  auto flush = [&]() -> bool {
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
    return true;
  };
  for (const char c : name) {
    if (c == '/' || c == '\\') {
      if (!flush()) return std::nullopt;
    } else {
      part += c;
    }
  }
  // The last part has no separator after it, so it is flushed here; a trailing separator leaves an
  // empty part, which is dropped. Example: "./a//b" gives {a, b}, "a/../b" gives nullopt.
  if (!flush()) return std::nullopt;
  // A first part of two characters ending in ':' is a drive letter; since it is tested after
  // splitting, "C:/x" and "C:\x" are both refused.
  if (!parts.empty() && parts[0].size() == 2 && parts[0][1] == ':') return std::nullopt;
  return parts;
}

// A DOS date and time as local time; nullopt for an invalid one (a zero
// date included).
std::optional<std::time_t> DosToTime(uint32_t dosDateTime) {
  // DOS packing: date bits 15-9 hold years since 1980, bits 8-5 the month 1..12, bits 4-0 the day;
  // time bits 15-11 hold the hour, 10-5 the minute, 4-0 the seconds halved. A zero date has month
  // 0, so tm_mon is -1 and the range check refuses it.
  const uint32_t date = dosDateTime >> 16;
  const uint32_t time = dosDateTime & 0xFFFF;
  std::tm tm{};
  tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>(time >> 11);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>(time & 0x1F) * 2;
  // -1 lets mktime decide whether daylight saving applies to that local time.
  tm.tm_isdst = -1;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59)
    return std::nullopt;
  const std::time_t t = std::mktime(&tm);
  // mktime answers -1 for a time it cannot represent.
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

}  // namespace

bool CUnzipper::Open(const std::filesystem::path& archive) {
  // Reopening closes the previous archive first, so its handle is not left open.
  Close();
  m_archive = unzOpen64(PathText(archive).c_str());
  if (!m_archive) trace(TraceArea::Package, "cannot open zip archive %s", PathText(archive).c_str());
  return m_archive != nullptr;
}

bool CUnzipper::Close() {
  if (!m_archive) return true;
  // Closes an entry that an interrupted extraction may have left open before closing the archive.
  unzCloseCurrentFile(Handle(m_archive));
  const bool ok = unzClose(Handle(m_archive)) == UNZ_OK;
  m_archive = nullptr;
  return ok;
}

uint32_t CUnzipper::EntryCount() {
  if (!m_archive) return 0;
  unz_global_info info{};
  // Any failure reading the global info counts as no entries.
  if (unzGetGlobalInfo(Handle(m_archive), &info) != UNZ_OK) return 0;
  return static_cast<uint32_t>(info.number_entry);
}

// Both answer false when no archive is open; NextEntry's false after the last entry is what ends
// ExtractAll's loop.
bool CUnzipper::FirstEntry() { return m_archive && unzGoToFirstFile(Handle(m_archive)) == UNZ_OK; }

bool CUnzipper::NextEntry() { return m_archive && unzGoToNextFile(Handle(m_archive)) == UNZ_OK; }

bool CUnzipper::CurrentEntryInfo(ZipEntryInfo& info) {
  if (!m_archive) return false;
  unz_file_info raw{};
  char name[kNameBufferSize + 1] = {};
  char comment[kCommentBufferSize + 1] = {};
  // The sizes passed leave out the extra zeroed slot, so both buffers stay NUL-terminated.
  if (unzGetCurrentFileInfo(Handle(m_archive), &raw, name, kNameBufferSize, nullptr, 0, comment,
                            kCommentBufferSize) != UNZ_OK)
    return false;
  // A name that does not fit the buffer would be cut to a different path.
  if (raw.size_filename >= kNameBufferSize) return false;
  // Reset so that no field of an earlier entry stays behind.
  info = ZipEntryInfo{};
  info.name = NameToUtf8(name);
  // Backslashes become '/', so names from either platform split and compare the same way.
  for (char& c : info.name)
    if (c == '\\') c = '/';
  info.comment = NameToUtf8(comment);
  info.versionMadeBy = static_cast<uint32_t>(raw.version);
  info.versionNeeded = static_cast<uint32_t>(raw.version_needed);
  info.flags = static_cast<uint32_t>(raw.flag);
  info.compressionMethod = static_cast<uint32_t>(raw.compression_method);
  info.dosDateTime = static_cast<uint32_t>(raw.dosDate);
  info.crc32 = static_cast<uint32_t>(raw.crc);
  info.compressedSize = static_cast<uint32_t>(raw.compressed_size);
  info.uncompressedSize = static_cast<uint32_t>(raw.uncompressed_size);
  info.internalAttributes = static_cast<uint32_t>(raw.internal_fa);
  info.externalAttributes = static_cast<uint32_t>(raw.external_fa);
  // Tested after the backslash change, so "dir\" is a folder too.
  info.folder = !info.name.empty() && info.name.back() == '/';
  return true;
}

bool CUnzipper::ExtractCurrentEntry(const std::filesystem::path& destination, bool flat) {
  // The destination is made first; a failure there fails the entry before anything is read.
  if (!m_archive || !EnsureFolder(destination)) return false;
  ZipEntryInfo info;
  if (!CurrentEntryInfo(info)) return false;
  if (info.folder) return true;  // folders are made when a file needs them

  auto parts = SplitEntryName(info.name);
  // An empty part list comes from a file name made only of "." parts.
  if (!parts || parts->empty()) {
    trace(TraceArea::Package, "zip entry \"%s\" refused: it leaves the destination", info.name.c_str());
    return false;
  }
  // flat keeps only the last part, so entries with the same file name in different folders map to
  // the same path below destination.
  if (flat) parts->erase(parts->begin(), parts->end() - 1);

  // The seam walks down from the destination one folder at a time without
  // following symbolic links, so that nothing planted below it can redirect
  // a write.
  std::string why;
  const auto out = os::CreateFileBelow(destination, *parts, &why);
  if (!out) {
    trace(TraceArea::Package, "zip entry \"%s\" not written: %s", info.name.c_str(), why.c_str());
    return false;
  }
  // The output file already exists here, so a failure to open the entry discards it.
  if (unzOpenCurrentFile(Handle(m_archive)) != UNZ_OK) {
    out->discard();
    return false;
  }

  bool ok = true;
  std::vector<uint8_t> chunk(kChunkSize);
  for (;;) {
    // unzReadCurrentFile answers the bytes inflated, 0 at the end of the entry and a negative code
    // on error.
    const int n = unzReadCurrentFile(Handle(m_archive), chunk.data(), kChunkSize);
    if (n == 0) break;
    // The limit is checked before counting and writing, so the chunk that would pass m_byteLimit
    // is not written and the entry fails; m_bytesWritten carries over between the entries of one
    // ExtractAll.
    if (n < 0 || m_bytesWritten + static_cast<uint64_t>(n) > m_byteLimit) {
      ok = false;
      break;
    }
    m_bytesWritten += static_cast<uint64_t>(n);
    if (!out->write(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)))) {
      ok = false;
      break;
    }
  }
  // A zero date just stays unstamped.
  if (ok) {
    // DosToTime's nullopt skips the stamp without failing the entry.
    if (const auto when = DosToTime(info.dosDateTime)) out->setModifiedTime(*when);
  }
  // finish runs even after a failure; its result is joined to ok without hiding an earlier
  // failure.
  ok = out->finish() && ok;
  // Closing the entry checks its CRC once all of it was read.
  const int closed = unzCloseCurrentFile(Handle(m_archive));
  // Only a CRC error on an entry that otherwise succeeded turns it into a failure, and the file is
  // then discarded.
  if (ok && closed == UNZ_CRCERROR) {
    trace(TraceArea::Package, "zip entry \"%s\" fails its CRC check", info.name.c_str());
    ok = false;
  }
  if (!ok) out->discard();
  return ok;
}

bool CUnzipper::ExtractAll(const std::filesystem::path& destination, bool flat) {
  if (!m_archive || destination.empty() || !EnsureFolder(destination)) return false;
  if (EntryCount() == 0 || !FirstEntry()) return false;
  // Reset once per run, so the limit covers all entries together; calling ExtractCurrentEntry on
  // its own keeps adding to the previous count.
  m_bytesWritten = 0;
  do {
    // The first failing entry ends the run; files already extracted stay.
    if (!ExtractCurrentEntry(destination, flat)) return false;
  } while (NextEntry());
  return true;
}

bool EnsureFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  // An existing path is answered by its type without creating anything; a status error leaves it
  // as not existing.
  if (std::filesystem::exists(status)) return std::filesystem::is_directory(status);
  const auto parent = folder.parent_path();
  // Recurses up to the first existing ancestor, then creates folders on the way back down; parent
  // != folder stops at a root whose parent is itself.
  if (!parent.empty() && parent != folder && !EnsureFolder(parent)) return false;
  // The is_directory check confirms that the folder exists after MakePrivateFolder.
  return os::MakePrivateFolder(folder) && std::filesystem::is_directory(folder, ec);
}

bool EnsureParentFolder(const std::filesystem::path& file) {
  const auto parent = file.parent_path();
  // A bare file name has no parent folder to make.
  if (parent.empty()) return false;
  return EnsureFolder(parent);
}

bool StampFileTime(const std::filesystem::path& file, uint32_t dosDateTime) {
  const auto when = DosToTime(dosDateTime);
  // An invalid DOS value fails without touching the file.
  return when && os::SetModifiedTime(file, *when);
}

}  // namespace zisp
