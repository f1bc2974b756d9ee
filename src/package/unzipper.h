#pragma once
// CUnzipper: unpacks a zip archive into a folder over minizip's unzip layer,
// recreating the stored folder tree and the entries' modification times.
//
// Entry names may separate folders with "/" or "\" (archives made on the
// other platform use backslashes); both are folder separators here and the
// names are handed out with "/". Names are kept as UTF-8 when they are valid
// UTF-8, otherwise each byte is read as Latin-1.
//
// Extraction is confined to the destination folder: an entry whose name is
// absolute, carries a drive letter or climbs out with ".." is refused, folders
// below the destination are never reached through a symbolic link, and an
// existing symbolic link is never written through. An entry whose data fails
// its CRC check fails the extraction and its file is removed.
#include <cstdint>
#include <filesystem>
#include <string>

namespace zisp {

struct ZipEntryInfo {
  std::string name;  // stored path, folders separated by "/"
  std::string comment;
  uint32_t versionMadeBy = 0;
  uint32_t versionNeeded = 0;
  uint32_t flags = 0;
  uint32_t compressionMethod = 0;
  uint32_t dosDateTime = 0;  // date in the high 16 bits, time in the low 16, local time
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  bool folder = false;  // the stored name ends with a separator
};

class CUnzipper {
 public:
  CUnzipper() = default;
  explicit CUnzipper(const std::filesystem::path& archive) { Open(archive); }
  virtual ~CUnzipper() { Close(); }
  CUnzipper(const CUnzipper&) = delete;
  CUnzipper& operator=(const CUnzipper&) = delete;

  // Closes any open archive and opens this one; false when it cannot be read
  // as a zip archive (every later operation then answers false).
  bool Open(const std::filesystem::path& archive);
  // True when the archive closed cleanly (or none was open).
  bool Close();
  bool IsOpen() const { return m_archive != nullptr; }

  uint32_t EntryCount();
  bool FirstEntry();
  bool NextEntry();
  bool CurrentEntryInfo(ZipEntryInfo& info);

  // Writes the current entry below `destination` (only its file name when
  // `flat`). A folder entry writes nothing and answers true.
  bool ExtractCurrentEntry(const std::filesystem::path& destination, bool flat = false);
  // Every entry in archive order; stops at the first failure (what was
  // written so far stays). An archive without entries answers false.
  bool ExtractAll(const std::filesystem::path& destination, bool flat = false);

  // Upper bound of the bytes one ExtractAll/ExtractCurrentEntry sequence may
  // write, so that a hostile archive cannot fill the disk. Default 64 MiB.
  void SetByteLimit(uint64_t limit) { m_byteLimit = limit; }

 private:
  void* m_archive = nullptr;  // unzFile
  uint64_t m_byteLimit = 64u << 20;
  uint64_t m_bytesWritten = 0;
};

// Makes the folder and its missing parents; true when it exists as a folder
// afterwards (an existing file of that name answers false).
bool EnsureFolder(const std::filesystem::path& folder);
// EnsureFolder of the file's folder; false for a bare file name.
bool EnsureParentFolder(const std::filesystem::path& file);
// Sets the file's modification time from a DOS date (high 16 bits) and time
// (low 16 bits) taken as local time; false for an invalid date (a zero date
// included) or a file that cannot be opened, leaving the times unchanged.
bool StampFileTime(const std::filesystem::path& file, uint32_t dosDateTime);

}  // namespace zisp
