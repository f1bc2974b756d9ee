#pragma once
// The package container: Linux executables have no resource section, so the
// package's resources travel in a block appended to the executable file.
//
//   [executable][resource bytes ...][table][trailer]
//
// table:   entryCount records of 16 bytes: type u32, id u32, offset u32, size u32
//          (offset counted from the first byte after the executable)
// trailer: 32 bytes at the very end of the file:
//          version u32, entryCount u32, dataSize u64 (resource bytes + table),
//          crc32 u32, reserved u32 (0), magic "ZTRLPACK"
// All numbers are little-endian. The CRC-32 (zlib's) covers the resource
// bytes, the table and the first 16 trailer bytes, so a damaged count or size
// is caught as well as damaged data.
//
// A file without the magic carries no container. A file with the magic whose
// trailer, table or CRC does not hold up is damaged, and none of its
// resources is handed out: a half-read package must never reach a device.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zisp {

// Resource types. 10 is the raw-data type of the executable resource model;
// named types get a code of their own.
inline constexpr uint32_t kResTypeRcData = 10;
inline constexpr uint32_t kResTypeBinary = 0x80000001;  // the named type "BINARY"

inline constexpr uint32_t kResImage = 4000;
inline constexpr uint32_t kResPassword = 4007;
inline constexpr uint32_t kResVid = 4008;
inline constexpr uint32_t kResPid = 4009;
inline constexpr uint32_t kResChipName = 4010;
inline constexpr uint32_t kResSettingsZip = 4011;
inline constexpr uint32_t kResCodeSecurity = 4012;
inline constexpr uint32_t kResBuildTime = 4013;
inline constexpr uint32_t kResChecksum = 4014;
inline constexpr uint32_t kResBinaryBlob = 170;  // type "BINARY"; carried, never read

inline constexpr uint32_t kContainerVersion = 1;
inline constexpr size_t kContainerTrailerSize = 32;
inline constexpr size_t kContainerEntrySize = 16;
// Bigger appended blocks are refused unread (a package is a few hundred KiB).
inline constexpr uint64_t kContainerMaxDataSize = 256u << 20;

enum class ContainerStatus {
  Absent,  // no magic at the end of the file: no package resources
  Valid,
  Unreadable,  // the file could not be opened or read
  Truncated,   // the trailer claims more bytes than the file holds
  UnsupportedVersion,
  TableOutOfBounds,  // the table or an entry lies outside the appended data
  DuplicateEntry,    // two entries with the same type and id
  BadCrc,
};

// Short English description of a status, for logs and the pack tool.
const char* ContainerStatusText(ContainerStatus status);

struct PackageResource {
  uint32_t type = kResTypeRcData;
  uint32_t id = 0;
  std::vector<uint8_t> data;
};

class PackageResources {
 public:
  // An empty set (as an executable without a container).
  PackageResources() = default;

  // Reads the container at the end of the given file; only the trailer and
  // the appended block are read.
  static PackageResources ReadFromFile(const std::filesystem::path& path);
  // The running executable's own container (the file it was started from).
  static PackageResources ReadFromSelf();
  // The same reading over a whole file image held in memory.
  static PackageResources ParseFileImage(std::span<const uint8_t> file);

  ContainerStatus status() const { return m_status; }
  bool damaged() const { return m_status != ContainerStatus::Absent && m_status != ContainerStatus::Valid; }
  // Length of the executable before the container (the whole file when the
  // container is absent); meaningful for Absent and Valid only.
  uint64_t baseSize() const { return m_baseSize; }

  // The resource's bytes, or nullptr when it is missing (always missing when
  // the container is not valid).
  const std::vector<uint8_t>* Find(uint32_t id, uint32_t type = kResTypeRcData) const;
  const std::vector<PackageResource>& entries() const { return m_entries; }

 private:
  using ReadAt = std::function<bool(uint64_t offset, size_t size, uint8_t* out)>;
  static PackageResources Parse(uint64_t fileSize, const ReadAt& readAt);

  ContainerStatus m_status = ContainerStatus::Absent;
  uint64_t m_baseSize = 0;
  std::vector<PackageResource> m_entries;
};

// The mark of the tool build: an image resource (4000) without a chip name.
// An image that names no chip of the catalogue cannot be used, so a program
// carrying only this opens in tool mode (Load File, CHIP LIST, password);
// the pack tool replaces it with a package's resources like any container.
std::vector<PackageResource> ToolMarkerResources();
// True when the resources are exactly the tool marker.
bool IsToolMarker(const PackageResources& resources);

// The bytes to append to an executable so that it carries the resources.
// Returns nullopt when the resources would not fit the format (too big).
std::optional<std::vector<uint8_t>> BuildContainer(const std::vector<PackageResource>& resources);

}  // namespace zisp
