/*
 * Tests the container that is appended to a program: BuildContainer turns typed resources into
 * bytes, and ParseFileImage, ReadFromFile and ReadFromSelf find it again from the file's tail.
 * Each read reports a ContainerStatus, the program length as baseSize, and the entries through
 * Find. Craft writes the same layout by hand: the data, then 16-byte rows of type, id, offset and
 * size, then a 32-byte trailer of version, row count, 64-bit size, CRC, reserved word and the
 * ZTRLPACK magic. This lets each damaged case break one rule while its CRC still holds.
 * ReadResourceText is checked last, on UTF-16 text resources.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "package/package_container.h"
#include "package/package_reader.h"
#include "test_files.h"

namespace zisp {
namespace {

using testing::ReadBytes;
using testing::ScratchFolder;
using testing::Utf16Resource;
using testing::WriteBytes;

std::vector<uint8_t> FakeProgram() {
  std::vector<uint8_t> program(300);
  // Byte i is 7*i modulo 256; for example, byte 40 is 24. The 300 bytes never end in the magic, so
  // on their own they parse as Absent.
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 7);
  return program;
}

std::vector<uint8_t> Append(std::vector<uint8_t> program, const std::vector<uint8_t>& container) {
  program.insert(program.end(), container.begin(), container.end());
  return program;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  // Writes v least significant byte first, so the crafted fields come out in the same order as
  // those BuildContainer writes.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Row {
  uint32_t type, id, offset, size;
};

// A container written field by field, with a correct CRC, so that the
// reader's own checks (not the CRC) must catch what is wrong in it.
std::vector<uint8_t> Craft(const std::vector<uint8_t>& data, const std::vector<Row>& rows,
                           uint32_t version = kContainerVersion, uint32_t reserved = 0) {
  std::vector<uint8_t> out = data;
  for (const Row& r : rows) {
    Put32(out, r.type);
    Put32(out, r.id);
    Put32(out, r.offset);
    Put32(out, r.size);
  }
  // The size is taken after the rows, so it counts data and table together. It is split into low
  // and high 32-bit words below.
  const uint64_t dataSize = out.size();
  Put32(out, version);
  Put32(out, static_cast<uint32_t>(rows.size()));
  Put32(out, static_cast<uint32_t>(dataSize));
  Put32(out, static_cast<uint32_t>(dataSize >> 32));
  // The CRC covers everything written so far: data, rows, version, count and both size words. It
  // does not cover itself, the reserved word or the magic.
  Put32(out, static_cast<uint32_t>(crc32(0, out.data(), static_cast<uInt>(out.size()))));
  Put32(out, reserved);
  for (const char c : std::string("ZTRLPACK")) out.push_back(static_cast<uint8_t>(c));
  return out;
}

// The list mixes an empty resource and a BINARY-typed one with raw-data entries. The round trip
// must keep zero-length data and the type of each entry.
std::vector<PackageResource> SampleResources() {
  return {
      {kResTypeRcData, kResImage, {1, 2, 3, 4, 5}},
      {kResTypeRcData, kResChipName, Utf16Resource("KX48P72x")},
      {kResTypeRcData, kResCodeSecurity, {2}},
      {kResTypeBinary, kResBinaryBlob, {9, 9}},
      {kResTypeRcData, kResPid, {}},
  };
}

TEST(PackageContainer, RoundTripKeepsEveryResourceAndTheProgram) {
  const auto container = BuildContainer(SampleResources());
  ASSERT_TRUE(container);
  const auto file = Append(FakeProgram(), *container);
  const PackageResources read = PackageResources::ParseFileImage(file);
  ASSERT_EQ(read.status(), ContainerStatus::Valid);
  // The container starts right after the 300 program bytes, so baseSize is where the program ends.
  EXPECT_EQ(read.baseSize(), FakeProgram().size());
  for (const auto& res : SampleResources()) {
    const auto* found = read.Find(res.id, res.type);
    ASSERT_NE(found, nullptr) << res.id;
    EXPECT_EQ(*found, res.data) << res.id;
  }
  // The BINARY entry is not found under the raw-data type, and vice versa.
  EXPECT_EQ(read.Find(kResBinaryBlob), nullptr);
  EXPECT_EQ(read.Find(kResImage, kResTypeBinary), nullptr);
  EXPECT_EQ(read.Find(kResVid), nullptr);
}

TEST(PackageContainer, FilesWithoutTheMagicCarryNoPackage) {
  // An empty file, 31 bytes (one short of the 32-byte trailer) and a program without the magic all
  // count as having no package, not as damage.
  for (const std::vector<uint8_t>& file :
       {std::vector<uint8_t>{}, std::vector<uint8_t>(31, 0x5A), FakeProgram()}) {
    const PackageResources read = PackageResources::ParseFileImage(file);
    EXPECT_EQ(read.status(), ContainerStatus::Absent);
    EXPECT_FALSE(read.damaged());
    // Without a container, the whole file is the program.
    EXPECT_EQ(read.baseSize(), file.size());
    EXPECT_EQ(read.Find(kResImage), nullptr);
  }
}

TEST(PackageContainer, DamagedContainersHandOutNothing) {
  const auto good = Append(FakeProgram(), *BuildContainer(SampleResources()));
  const size_t appended = good.size() - FakeProgram().size();
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    ContainerStatus expected;
  };
  std::vector<Case> cases;

  auto flipped = good;
  // This is index 2 of the container. Flipping it changes the data while the stored CRC stays the
  // same, so the check fails.
  flipped[FakeProgram().size() + 2] ^= 0x40;  // a byte of the image resource
  cases.push_back({"data byte", flipped, ContainerStatus::BadCrc});

  auto countChanged = good;
  // Counting back from the end, 8 magic, 4 reserved, 4 CRC, 8 size and 4 count bytes put the
  // count's low byte at size minus 28. The count lies inside the CRC, so the status is BadCrc.
  countChanged[good.size() - 28] ^= 0x01;  // entry count in the trailer
  cases.push_back({"entry count", countChanged, ContainerStatus::BadCrc});

  // The head of the file is lost: the trailer claims more than there is.
  std::vector<uint8_t> truncated(good.end() - static_cast<ptrdiff_t>(appended - 1), good.end());
  // Keeping appended - 1 bytes drops the container's first byte along with the program. What is
  // left is one byte less than the trailer's size plus 32.
  cases.push_back({"truncated", truncated, ContainerStatus::Truncated});

  // Version 2 is refused even though its CRC is correct.
  cases.push_back({"version", Append(FakeProgram(), Craft({1, 2}, {{10, 4000, 0, 2}}, 2)),
                   ContainerStatus::UnsupportedVersion});
  // A nonzero reserved word gives the same status as a foreign version.
  cases.push_back({"reserved", Append(FakeProgram(), Craft({1, 2}, {{10, 4000, 0, 2}}, 1, 7)),
                   ContainerStatus::UnsupportedVersion});
  // The entry ends at 1 + 3 = 4, past the 3 data bytes, although the size field also counts the
  // 16-byte row. Entries must therefore stay inside the data ahead of the table.
  cases.push_back({"entry past the data", Append(FakeProgram(), Craft({1, 2, 3}, {{10, 4000, 1, 3}})),
                   ContainerStatus::TableOutOfBounds});
  // 0xFFFFFFFF + 4 wraps to 3 in 32 bits, which would fit the 3 data bytes, so the bounds test
  // must not rely on a wrapped sum.
  cases.push_back({"offset wraps", Append(FakeProgram(), Craft({1, 2, 3}, {{10, 4000, 0xFFFFFFFF, 4}})),
                   ContainerStatus::TableOutOfBounds});
  // Two rows with the same type and id are refused even though their ranges differ.
  cases.push_back({"duplicate id", Append(FakeProgram(), Craft({1, 2}, {{10, 4000, 0, 1}, {10, 4000, 1, 1}})),
                   ContainerStatus::DuplicateEntry});

  // More rows than the data can hold: the count says 1 row but no data at all.
  auto tooManyRows = Craft({}, {});
  // Craft({}, {}) is only the trailer: the count sits at bytes 4..7, the size is 0 and the CRC is
  // at 16..19. A count of 1 needs 16 table bytes that a size of 0 cannot hold.
  tooManyRows[4] = 1;  // count = 1 with dataSize 0
  // The CRC is recomputed over the first 16 trailer bytes, so the changed count is not caught as
  // BadCrc.
  uint32_t crc = static_cast<uint32_t>(crc32(0, tooManyRows.data(), 16));
  std::memcpy(tooManyRows.data() + 16, &crc, 4);  // little-endian host
  cases.push_back({"table larger than the data", tooManyRows, ContainerStatus::TableOutOfBounds});

  for (const Case& c : cases) {
    const PackageResources read = PackageResources::ParseFileImage(c.file);
    EXPECT_EQ(read.status(), c.expected) << c.name;
    EXPECT_TRUE(read.damaged()) << c.name;
    // A damaged container lists no entries at all, not even the ones that happen to check out.
    EXPECT_TRUE(read.entries().empty()) << c.name;
    EXPECT_EQ(read.Find(kResImage), nullptr) << c.name;
  }
}

TEST(PackageContainer, ReadsFromAFileAndFromTheRunningProgram) {
  ScratchFolder dir;
  const auto container = *BuildContainer(SampleResources());
  const auto file = Append(FakeProgram(), container);
  WriteBytes(dir / "pkg", std::string(file.begin(), file.end()));
  const PackageResources read = PackageResources::ReadFromFile(dir / "pkg");
  ASSERT_EQ(read.status(), ContainerStatus::Valid);
  EXPECT_EQ(*read.Find(kResImage), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // A missing file and a directory both report Unreadable, which is kept apart from a file that
  // simply has no package.
  EXPECT_EQ(PackageResources::ReadFromFile(dir / "missing").status(), ContainerStatus::Unreadable);
  EXPECT_EQ(PackageResources::ReadFromFile(dir.path()).status(), ContainerStatus::Unreadable);
  // This test program was linked without a package.
  EXPECT_EQ(PackageResources::ReadFromSelf().status(), ContainerStatus::Absent);
}

TEST(ReadResourceText, DecodesUtf16UpToTheFirstNulAndAtMost259Units) {
  const std::string long300(300, 'A');
  std::vector<uint8_t> nulInside = Utf16Resource("0C45");
  // Decoding stops at the inserted NUL, so only "0C" is returned.
  nulInside.insert(nulInside.begin() + 4, {0, 0});  // "0C" NUL "45"
  std::vector<uint8_t> odd = Utf16Resource("AB");
  // The odd trailing byte still decodes, as the character C.
  odd.push_back('C');  // a lone low byte
  const std::vector<PackageResource> resources = {
      {kResTypeRcData, kResPassword, Utf16Resource("12345678")},
      {kResTypeRcData, kResVid, nulInside},
      {kResTypeRcData, kResPid, odd},
      {kResTypeRcData, kResChipName, Utf16Resource(long300)},
      {kResTypeRcData, kResBuildTime, Utf16Resource("Build time: 2026/12/13 01:05 \xC3\xA9")},
  };
  const PackageResources read =
      PackageResources::ParseFileImage(Append(FakeProgram(), *BuildContainer(resources)));
  EXPECT_EQ(ReadResourceText(read, kResPassword), "12345678");
  EXPECT_EQ(ReadResourceText(read, kResVid), "0C");
  EXPECT_EQ(ReadResourceText(read, kResPid), "ABC");
  // The 300 units are cut to the first 259.
  EXPECT_EQ(ReadResourceText(read, kResChipName), std::string(259, 'A'));
  // Non-ASCII text comes back as the same UTF-8 bytes it was given as.
  EXPECT_EQ(ReadResourceText(read, kResBuildTime), "Build time: 2026/12/13 01:05 \xC3\xA9");
  // An absent resource reads as an empty string.
  EXPECT_EQ(ReadResourceText(read, kResChecksum), "");
}

}  // namespace
}  // namespace zisp
