/*
 * Reads and writes the block of resources appended to an executable. Parse does all the checking
 * through a ReadAt callback, so ReadFromFile (seeking in an open stream), ParseFileImage (copying
 * from a memory span) and ReadFromSelf share one path. Parse reads the 32-byte trailer, then the
 * whole data block, and verifies the CRC before it trusts the table; only then does it copy each
 * entry's bytes out. BuildContainer produces the same layout and computes its CRC over exactly the
 * bytes Parse checks. Find returns nothing unless parsing ended Valid, and the tool-marker pair
 * writes and recognises a container holding only an empty image resource.
 */
#include "package/package_container.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include "common/os.h"
#include "common/path_text.h"
#include "common/trace.h"

namespace zisp {
namespace {

constexpr char kMagic[8] = {'Z', 'T', 'R', 'L', 'P', 'A', 'C', 'K'};

// Little-endian: byte 0 is the lowest, so the bytes 01 00 00 00 give 1.
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Low word first, matching Get64.
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

// Chains like zlib's crc32: pass 0 to start, or an earlier result to continue over more bytes.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
  // zlib's crc32 takes a uInt length; feed it in slices.
  while (size > 0) {
    // Slices of at most 1 GiB keep each length within uInt even where size_t is wider.
    const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = static_cast<uint32_t>(::crc32(crc, data, chunk));
    data += chunk;
    size -= chunk;
  }
  return crc;
}

}  // namespace

const char* ContainerStatusText(ContainerStatus status) {
  switch (status) {
    case ContainerStatus::Absent: return "no package data";
    case ContainerStatus::Valid: return "valid";
    case ContainerStatus::Unreadable: return "the file could not be read";
    case ContainerStatus::Truncated: return "the package data is truncated";
    case ContainerStatus::UnsupportedVersion: return "the package format version is not supported";
    case ContainerStatus::TableOutOfBounds: return "the package table points outside the package data";
    case ContainerStatus::DuplicateEntry: return "the package table lists a resource twice";
    case ContainerStatus::BadCrc: return "the package data fails its CRC check";
  }
  // Reached only for a value outside the enumerators, since every named status returns above.
  return "unknown";
}

PackageResources PackageResources::Parse(uint64_t fileSize, const ReadAt& readAt) {
  PackageResources result;
  result.m_baseSize = fileSize;
  // A rejected container yields a fresh object with no entries, baseSize 0 and the given status,
  // so nothing partly read is handed out.
  auto fail = [&](ContainerStatus status) {
    trace(TraceArea::Package, "package container rejected: %s", ContainerStatusText(status));
    PackageResources damaged;
    damaged.m_status = status;
    return damaged;
  };

  // A file too short to hold a trailer is Absent, with baseSize the whole file.
  if (fileSize < kContainerTrailerSize) return result;
  uint8_t trailer[kContainerTrailerSize];
  if (!readAt(fileSize - kContainerTrailerSize, sizeof trailer, trailer))
    return fail(ContainerStatus::Unreadable);
  if (std::memcmp(trailer + 24, kMagic, sizeof kMagic) != 0) return result;  // no container

  const uint32_t version = Get32(trailer);
  const uint32_t count = Get32(trailer + 4);
  const uint64_t dataSize = Get64(trailer + 8);
  const uint32_t storedCrc = Get32(trailer + 16);
  if (version != kContainerVersion) return fail(ContainerStatus::UnsupportedVersion);
  // fileSize is at least 32 here, so the subtraction cannot wrap, and the size cap is checked
  // before the buffer below is allocated.
  if (dataSize > fileSize - kContainerTrailerSize || dataSize > kContainerMaxDataSize)
    return fail(ContainerStatus::Truncated);

  // Example: a 1000-byte file with dataSize 200 puts the block at 768, the first byte after the
  // executable.
  const uint64_t base = fileSize - kContainerTrailerSize - dataSize;
  std::vector<uint8_t> data(static_cast<size_t>(dataSize));
  if (dataSize > 0 && !readAt(base, data.size(), data.data())) return fail(ContainerStatus::Unreadable);

  // Same order as BuildContainer: the data block first, then trailer bytes 0-15 (version, count,
  // dataSize); the CRC field, the reserved word and the magic lie outside it.
  uint32_t crc = Crc32(0, data.data(), data.size());
  crc = Crc32(crc, trailer, 16);
  if (crc != storedCrc) return fail(ContainerStatus::BadCrc);
  // The reserved word is checked only after the CRC, so a corrupted one is reported as BadCrc
  // rather than as a version problem.
  if (Get32(trailer + 20) != 0) return fail(ContainerStatus::UnsupportedVersion);

  // count is widened before multiplying, so a huge count cannot wrap, and a table larger than the
  // block is rejected.
  if (uint64_t(count) * kContainerEntrySize > dataSize) return fail(ContainerStatus::TableOutOfBounds);
  // The table sits at the end of the block and entry data must lie before it; for example,
  // dataSize 100 and count 2 give tableStart 68.
  const uint64_t tableStart = dataSize - uint64_t(count) * kContainerEntrySize;

  std::set<std::pair<uint32_t, uint32_t>> seen;
  result.m_entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* row = data.data() + tableStart + uint64_t(i) * kContainerEntrySize;
    PackageResource res;
    res.type = Get32(row);
    res.id = Get32(row + 4);
    const uint64_t offset = Get32(row + 8);
    const uint64_t size = Get32(row + 12);
    // Both values come from 32-bit fields, so the sum cannot overflow 64 bits. With tableStart 68,
    // offset 60 and size 10 reach 70 and are rejected, and one bad entry rejects the whole
    // container.
    if (offset + size > tableStart) return fail(ContainerStatus::TableOutOfBounds);
    // Type and id together form the key, so the same id under two types is allowed.
    if (!seen.emplace(res.type, res.id).second) return fail(ContainerStatus::DuplicateEntry);
    res.data.assign(data.begin() + static_cast<ptrdiff_t>(offset),
                    data.begin() + static_cast<ptrdiff_t>(offset + size));
    result.m_entries.push_back(std::move(res));
  }
  result.m_status = ContainerStatus::Valid;
  // baseSize moves to the block start only on success; an Absent result keeps the whole file size.
  result.m_baseSize = base;
  return result;
}

PackageResources PackageResources::ParseFileImage(std::span<const uint8_t> file) {
  return Parse(file.size(), [file](uint64_t offset, size_t size, uint8_t* out) {
    // Written as a subtraction so that offset + size cannot wrap past the span's size.
    if (offset > file.size() || size > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, size);
    return true;
  });
}

PackageResources PackageResources::ReadFromFile(const std::filesystem::path& path) {
  PackageResources unreadable;
  unreadable.m_status = ContainerStatus::Unreadable;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    trace(TraceArea::Package, "cannot open %s for its package data", PathText(path).c_str());
    return unreadable;
  }
  // The size of the file as opened, not of whatever the name leads to later.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) {
    trace(TraceArea::Package, "cannot open %s for its package data", PathText(path).c_str());
    return unreadable;
  }
  // Each read clears the stream state first, because an earlier short read leaves failbit set,
  // which would make later seeks and reads fail. A short read returns false, which Parse reports
  // as Unreadable.
  return Parse(static_cast<uint64_t>(size), [&in](uint64_t offset, size_t count, uint8_t* out) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    return in.gcount() == static_cast<std::streamsize>(count);
  });
}

PackageResources PackageResources::ReadFromSelf() { return ReadFromFile(os::OwnProgramFile()); }

const std::vector<uint8_t>* PackageResources::Find(uint32_t id, uint32_t type) const {
  // The status check keeps Find empty for every non-Valid state. The search is linear, and the
  // returned pointer stays valid while this object lives.
  if (m_status != ContainerStatus::Valid) return nullptr;
  for (const auto& res : m_entries)
    if (res.id == id && res.type == type) return &res.data;
  return nullptr;
}

std::optional<std::vector<uint8_t>> BuildContainer(const std::vector<PackageResource>& resources) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> table;
  for (const auto& res : resources) {
    // Checked before each insert, so every offset and size written to the table fits in 32 bits.
    if (out.size() + res.data.size() > UINT32_MAX) return std::nullopt;
    Put32(table, res.type);
    Put32(table, res.id);
    Put32(table, static_cast<uint32_t>(out.size()));
    Put32(table, static_cast<uint32_t>(res.data.size()));
    out.insert(out.end(), res.data.begin(), res.data.end());
  }
  out.insert(out.end(), table.begin(), table.end());
  // The cap covers data plus table, which also bounds the count cast below: 256 MiB of 16-byte
  // rows is at most 16,777,216 entries.
  if (out.size() > kContainerMaxDataSize) return std::nullopt;
  const uint64_t dataSize = out.size();
  Put32(out, kContainerVersion);
  Put32(out, static_cast<uint32_t>(resources.size()));
  Put64(out, dataSize);
  // At this point out holds the block and the first 16 trailer bytes, exactly the range Parse
  // checks.
  const uint32_t crc = Crc32(0, out.data(), out.size());
  Put32(out, crc);
  // Reserved word; Parse refuses any other value.
  Put32(out, 0);
  out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
  return out;
}

}  // namespace zisp

namespace zisp {

std::vector<PackageResource> ToolMarkerResources() {
  // An image resource with no data, and no chip-name entry.
  return {PackageResource{kResTypeRcData, kResImage, {}}};
}

bool IsToolMarker(const PackageResources& resources) {
  const auto& entries = resources.entries();
  // Any other entry, or any bytes in the image, makes the resources a real package.
  return resources.status() == ContainerStatus::Valid && entries.size() == 1 &&
         entries[0].type == kResTypeRcData && entries[0].id == kResImage && entries[0].data.empty();
}

}  // namespace zisp
