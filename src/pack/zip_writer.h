#pragma once
// Writing zip archives (minizip's zip layer): the settings archive of a
// package, and archives for tests.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace zisp::pack {

class ZipWriter {
 public:
  ZipWriter() = default;
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  bool Open(const std::filesystem::path& archive);
  // Adds a file entry named exactly `name` (any separators it holds are
  // stored as they are). `dosDateTime` 0 stores no date. Deflated unless
  // `stored`.
  bool AddFile(const std::string& name, std::span<const uint8_t> data, uint32_t dosDateTime = 0,
               bool stored = false);
  bool AddFile(const std::string& name, std::string_view text, uint32_t dosDateTime = 0, bool stored = false);
  // Adds a folder entry; `name` should end with a separator.
  bool AddFolder(const std::string& name, uint32_t dosDateTime = 0);
  bool Close();

 private:
  void* m_zip = nullptr;  // zipFile
};

// DOS date and time (date high, time low) of a local time.
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);

// Zips the tree below `folder` with names relative to it ("/" separators),
// each preceded by `prefix`, files in name order, each stamped with its
// modification time. False when the folder cannot be read or the archive
// cannot be written.
bool ZipFolder(const std::filesystem::path& folder, const std::filesystem::path& archive,
               const std::string& prefix = {});

}  // namespace zisp::pack
