/*
 * Writes zip archives through minizip's zip layer. ZipWriter owns one open zipFile handle: Open
 * creates a new archive, AddFile and AddFolder add entries through AddEntry, and Close, also run
 * by the destructor, finishes the archive. ZipFolder collects the regular files below a folder,
 * sorts them, and adds each one with a prefixed "/"-separated relative name and its modification
 * time in DOS form.
 */
#include "pack/zip_writer.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace zisp::pack {
namespace {

namespace fs = std::filesystem;

// The header keeps the handle as void* without including zip.h; this restores minizip's type.
zipFile Handle(void* zip) { return static_cast<zipFile>(zip); }

bool AddEntry(void* zip, const std::string& name, const void* data, size_t size, uint32_t dosDateTime,
              bool stored) {
  // A writer that is not open has a null handle, so adding fails.
  if (!zip) return false;
  zip_fileinfo info{};
  info.dosDate = dosDateTime;
  if (zipOpenNewFileInZip(Handle(zip), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                          stored ? 0 : Z_DEFLATED, stored ? 0 : Z_BEST_COMPRESSION) != ZIP_OK)
    return false;
  // An empty entry skips the write. The entry is closed even after a failed write, and both
  // results decide the return value.
  bool ok = size == 0 || zipWriteInFileInZip(Handle(zip), data, static_cast<unsigned>(size)) == ZIP_OK;
  ok = zipCloseFileInZip(Handle(zip)) == ZIP_OK && ok;
  return ok;
}

uint32_t FileDosTime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  std::tm tm{};
  // tm_year counts from 1900, so below 80 means before 1980, which the DOS date fields cannot
  // hold; 0 is returned then.
  if (!localtime_r(&st.st_mtime, &tm) || tm.tm_year < 80) return 0;
  return DosDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

ZipWriter::~ZipWriter() { Close(); }

bool ZipWriter::Open(const fs::path& archive) {
  // A reused writer finishes its previous archive first.
  Close();
  m_zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  return m_zip != nullptr;
}

bool ZipWriter::AddFile(const std::string& name, std::span<const uint8_t> data, uint32_t dosDateTime,
                        bool stored) {
  return AddEntry(m_zip, name, data.data(), data.size(), dosDateTime, stored);
}

bool ZipWriter::AddFile(const std::string& name, std::string_view text, uint32_t dosDateTime, bool stored) {
  return AddEntry(m_zip, name, text.data(), text.size(), dosDateTime, stored);
}

bool ZipWriter::AddFolder(const std::string& name, uint32_t dosDateTime) {
  return AddEntry(m_zip, name, nullptr, 0, dosDateTime, true);
}

bool ZipWriter::Close() {
  // Closing twice, or without opening, returns true. The handle is cleared even when zipClose
  // fails.
  if (!m_zip) return true;
  const bool ok = zipClose(Handle(m_zip), nullptr) == ZIP_OK;
  m_zip = nullptr;
  return ok;
}

uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  // The year minus 1980 goes in bits 9 and up, the month in bits 5-8 and the day in bits 0-4. In
  // the time, 23:59:59 gives (23<<11)|(59<<5)|29 = 49021, since seconds are stored halved.
  const uint32_t date = uint32_t((year - 1980) << 9) | uint32_t(month << 5) | uint32_t(day);
  const uint32_t time = uint32_t(hour << 11) | uint32_t(minute << 5) | uint32_t(second / 2);
  return date << 16 | time;
}

bool ZipFolder(const fs::path& folder, const fs::path& archive, const std::string& prefix) {
  std::error_code ec;
  std::vector<fs::path> files;
  // Only regular files are collected, so empty folders get no entry; an iteration error ends the
  // walk and fails the whole call.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  if (ec) return false;
  std::sort(files.begin(), files.end());
  ZipWriter zip;
  if (!zip.Open(archive)) return false;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return false;
    // On an early return the destructor still closes the partial archive.
    if (!zip.AddFile(prefix + fs::relative(file, folder).generic_string(), bytes, FileDosTime(file)))
      return false;
  }
  return zip.Close();
}

}  // namespace zisp::pack
