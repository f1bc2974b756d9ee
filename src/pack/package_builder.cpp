/*
 * Builds an upgrade package by appending a container of resources to a copy of the base
 * executable, and lists the resources a file carries. BuildPackage first reads any container the
 * base already holds, to learn where the program bytes end and to refuse a damaged one.
 * MakePackageResources then checks the options and collects the resources in a fixed order.
 * BuildContainer packs them, and the truncated base plus container is written to a ".part" file
 * that is renamed over the output. ListPackage reads a file's resources and prints one line for
 * each; the entries of a settings zip are read back through a temporary file.
 */
#include "pack/package_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "common/ascii_text.h"
#include "common/text_utf16.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "image/hex_bin_image.h"
#include "image/image_summary.h"
#include "image/kx6_file.h"
#include "pack/zip_writer.h"
#include "package/package_files.h"
#include "package/package_reader.h"
#include "package/unzipper.h"

namespace zisp::pack {
namespace {

namespace fs = std::filesystem;

// Returns nullopt when the file cannot be opened or the read fails partway; an empty file gives an
// empty vector, not nullopt.
std::optional<std::vector<uint8_t>> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Text resources hold the UTF-16LE bytes of the text; no byte-order mark is added here.
std::vector<uint8_t> TextResource(std::string_view text) {
  const std::string utf16 = Utf8ToUtf16Le(text);
  return std::vector<uint8_t>(utf16.begin(), utf16.end());
}

// The length must match exactly and every character must pass `accept`, so "1234567" fails on size
// for the 8-digit password before any digit is looked at.
bool AllOf(const std::string& text, size_t length, bool (*accept)(char)) {
  if (text.size() != length) return false;
  for (const char c : text)
    if (!accept(c)) return false;
  return true;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Both letter cases are accepted; VID and PID text is stored in the case it was given.
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Four upper-case hex digits, zero-padded: 0xA3 becomes "00A3". The 8-byte buffer holds the four
// digits and the terminator.
std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// A folder is zipped into a temporary file and read back; any other path must already be a zip,
// whose bytes are taken unchanged.
std::optional<std::vector<uint8_t>> SettingsArchive(const fs::path& settings, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(settings, ec)) {
    // Either the archive's root (holding "Settings") or the settings folder
    // itself, whose files then go below "Settings/".
    std::string prefix;
    // Both lookups ignore case. A root holding Settings/UISettings.ini is zipped as it is. A
    // folder holding UISettings.ini directly has "Settings/" put before every name, so both forms
    // store the settings below Settings/.
    if (!FindPathIgnoringCase(settings, "Settings/UISettings.ini")) {
      if (!FindPathIgnoringCase(settings, "UISettings.ini")) {
        error = "The settings folder " + settings.string() + " holds no Settings/UISettings.ini.";
        return std::nullopt;
      }
      prefix = "Settings/";
    }
    // mkstemp creates a unique empty file; it is closed at once because ZipFolder opens the
    // archive by path. The file is unlinked whether or not zipping worked.
    char pattern[] = "/tmp/zantrel-pack-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) {
      error = "No temporary file can be made for the settings archive.";
      return std::nullopt;
    }
    ::close(fd);
    const bool zipped = ZipFolder(settings, pattern, prefix);
    auto bytes = zipped ? ReadFile(pattern) : std::nullopt;
    ::unlink(pattern);
    if (!bytes) {
      error = "The settings folder " + settings.string() + " cannot be zipped.";
      return std::nullopt;
    }
    return bytes;
  }
  // The archive is opened only to check that it reads and has at least one entry.
  CUnzipper check(settings);
  if (!check.IsOpen() || check.EntryCount() == 0) {
    error = "The settings archive " + settings.string() + " is not a readable zip archive with entries.";
    return std::nullopt;
  }
  auto bytes = ReadFile(settings);
  if (!bytes) error = "The settings archive " + settings.string() + " cannot be read.";
  return bytes;
}

}  // namespace

// tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
std::string CurrentBuildTime() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min);
  return text;
}

// Resources are added in this order: image, checksum, password, VID, PID, chip name, settings,
// code security, build time, binary blob. Only the build time is always present.
BuildResult MakePackageResources(const PackageOptions& options) {
  BuildResult result;
  // Clearing the resources makes every refused result carry none, even when the refusal comes
  // after some were added.
  auto refuse = [&](std::string sentence) {
    result.error = std::move(sentence);
    result.resources.clear();
    return result;
  };
  auto add = [&](uint32_t id, std::vector<uint8_t> data, uint32_t type = kResTypeRcData) {
    result.resources.push_back(PackageResource{type, id, std::move(data)});
  };

  if (options.tool) {
    // The tool marker stands alone. Any content option, including a non-empty build time, is
    // refused rather than ignored.
    if (options.image || options.chipName || options.password || options.vid || options.pid ||
        options.settings || options.codeSecurity || options.binaryBlob || !options.buildTime.empty())
      return refuse(
          "The tool marker takes no package contents: a program opens either as the tool or as a package.");
    result.resources = ToolMarkerResources();
    result.ok = true;
    return result;
  }

  std::optional<FamilyCode> family;
  // The chip is looked up first because the image needs its family code to be read and summed.
  if (options.chipName) {
    family = FindFamilyCode(*options.chipName);
    if (!family) return refuse("The chip name \"" + *options.chipName + "\" is not in the chip catalogue.");
  }
  if (options.password && !AllOf(*options.password, 8, IsDigit))
    return refuse("The password must be exactly 8 decimal digits.");
  if (options.vid && !AllOf(*options.vid, 4, IsHexDigit))
    return refuse("The VID must be exactly 4 hexadecimal digits.");
  if (options.pid && !AllOf(*options.pid, 4, IsHexDigit))
    return refuse("The PID must be exactly 4 hexadecimal digits.");
  // pack_main turns an unparsable --security value into -1, which is refused here.
  if (options.codeSecurity && (*options.codeSecurity < 0 || *options.codeSecurity > 3))
    return refuse("The code-security level must be 0, 1, 2 or 3.");

  if (options.image) {
    if (!family) return refuse("A firmware image needs the chip name it is meant for.");
    std::string error;
    auto bytes = FirmwareFileImageBytes(*options.image, *options.chipName, *family, error);
    if (!bytes) return refuse(error);
    // The checksum is taken from the image bytes as stored and recorded as four hex digits of
    // text. For example, a sum of 0x1A2B becomes the text "1A2B".
    const uint16_t sum = ImageChecksum(*bytes, *family);
    add(kResImage, std::move(*bytes));
    add(kResChecksum, TextResource(Hex4(sum)));
  }
  if (options.password) add(kResPassword, TextResource(*options.password));
  if (options.vid) add(kResVid, TextResource(*options.vid));
  if (options.pid) add(kResPid, TextResource(*options.pid));
  if (options.chipName) add(kResChipName, TextResource(*options.chipName));
  if (options.settings) {
    std::string error;
    auto archive = SettingsArchive(*options.settings, error);
    if (!archive) return refuse(error);
    add(kResSettingsZip, std::move(*archive));
  }
  // A single raw byte holding 0 to 3, not text.
  if (options.codeSecurity) add(kResCodeSecurity, {static_cast<uint8_t>(*options.codeSecurity)});
  // The "Build time: " prefix is added here; options.buildTime holds only the text after it.
  add(kResBuildTime,
      TextResource("Build time: " + (options.buildTime.empty() ? CurrentBuildTime() : options.buildTime)));
  if (options.binaryBlob) {
    auto bytes = ReadFile(*options.binaryBlob);
    if (!bytes) return refuse("The file " + options.binaryBlob->string() + " cannot be read.");
    add(kResBinaryBlob, std::move(*bytes), kResTypeBinary);
  }
  result.ok = true;
  return result;
}

// Nothing is written unless the base reads, carries no damaged container, and the options pass
// MakePackageResources.
BuildResult BuildPackage(const PackageOptions& options, const fs::path& output) {
  BuildResult result;
  const PackageResources existing = PackageResources::ReadFromFile(options.baseExecutable);
  if (existing.status() == ContainerStatus::Unreadable) {
    result.error = "The base executable " + options.baseExecutable.string() + " cannot be read.";
    return result;
  }
  if (existing.damaged()) {
    result.error = "The base executable " + options.baseExecutable.string() + " carries a damaged package (" +
                   ContainerStatusText(existing.status()) + ").";
    return result;
  }
  // Overwrites `result`, so on success it carries the resources made here, which main counts.
  result = MakePackageResources(options);
  if (!result.ok) return result;
  const auto container = BuildContainer(result.resources);
  auto base = ReadFile(options.baseExecutable);
  auto fail = [&](std::string sentence) {
    result.ok = false;
    result.error = std::move(sentence);
    return result;
  };
  if (!container) return fail("The package resources are too large for the package format.");
  // baseSize() is where the program bytes end in the base. A base shorter than that is treated as
  // unreadable.
  if (!base || base->size() < existing.baseSize())
    return fail("The base executable " + options.baseExecutable.string() + " cannot be read.");
  // Truncating to baseSize() drops a container the base already carries, so packing a package
  // replaces its resources instead of adding a second container.
  base->resize(static_cast<size_t>(existing.baseSize()));

  struct stat st {};
  // The permission bits of the base, with setuid, setgid and sticky bits kept by 07777, are given
  // to the output; 0755 is used when the base cannot be stat'ed.
  const mode_t mode = ::stat(options.baseExecutable.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  // Writing to "<output>.part" and renaming it means `output` is either left as it was or replaced
  // by a complete file.
  const fs::path temporary = output.string() + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(base->data()), static_cast<std::streamsize>(base->size()));
    out.write(reinterpret_cast<const char*>(container->data()),
              static_cast<std::streamsize>(container->size()));
    out.close();
    // A failed write or close leaves the stream failed; the partial ".part" file is then removed.
    if (!out) {
      std::error_code ec;
      fs::remove(temporary, ec);
      return fail("The package cannot be written to " + output.string() + ".");
    }
  }
  ::chmod(temporary.c_str(), mode);
  std::error_code ec;
  // The mode is already set on the temporary file, so the output gets it when renamed into place;
  // rename replaces an existing output.
  fs::rename(temporary, output, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return fail("The package cannot be written to " + output.string() + ".");
  }
  return result;
}

namespace {

// What the program makes of one resource, on the rest of its line.
void DescribeResource(std::ostream& out, const PackageResource& res,
                      const std::optional<FamilyCode>& family) {
  // Every resource is decoded as text, with at most kResourceTextMaxUnits units; only the text ids
  // use the result.
  const std::string text = Utf16LeToUtf8(res.data, kResourceTextMaxUnits);
  // Only RCDATA entries get a meaning; other types, such as the BINARY blob, are just flagged.
  if (res.type != kResTypeRcData) {
    out << "(not read by the program)";
  } else {
    switch (res.id) {
      case kResImage:
        out << "firmware image";
        if (family)
          out << ", checksum " << Hex4(IsFamily32(*family) ? WordSum16(res.data) : ByteSum16(res.data));
        break;
      case kResPassword: out << "password " << text; break;
      case kResVid: out << "VID " << text; break;
      case kResPid: out << "PID " << text; break;
      case kResChipName: out << "chip " << text << (family ? "" : " (not in the chip catalogue)"); break;
      // An empty entry shows as -1; otherwise only the first byte is shown.
      case kResCodeSecurity: out << "code security " << (res.data.empty() ? -1 : int(res.data[0])); break;
      case kResBuildTime: out << text; break;
      case kResChecksum: out << "checksum text " << text; break;
      case kResSettingsZip: out << "settings archive"; break;
      default: out << "(unknown id)"; break;
    }
  }
}

// The entries of the settings archive, one line each; the archive is read
// from a private temporary file.
void ListSettingsArchive(std::ostream& out, const std::vector<uint8_t>& data) {
  // CUnzipper opens archives by path, so the bytes go to a private temporary file first. If no
  // such file can be made, nothing is printed.
  char pattern[] = "/tmp/zantrel-list-XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd >= 0) {
    const bool written = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::close(fd);
    CUnzipper zip;
    if (written && zip.Open(pattern) && zip.FirstEntry()) {
      do {
        ZipEntryInfo info;
        // A failure to read an entry's details ends the listing at that entry.
        if (!zip.CurrentEntryInfo(info)) break;
        out << "        " << info.name;
        if (!info.folder) out << " (" << info.uncompressedSize << " bytes)";
        out << "\n";
      } while (zip.NextEntry());
    } else {
      out << "        (not a readable zip archive)\n";
    }
    // The archive is closed before its temporary file is unlinked.
    zip.Close();
    ::unlink(pattern);
  }
}

}  // namespace

// ok is true for a valid container, for a tool marker, and for a file with no container; a damaged
// or unreadable container gives false with the reason in the text.
ListResult ListPackage(const fs::path& file) {
  ListResult result;
  const PackageResources resources = PackageResources::ReadFromFile(file);
  std::ostringstream out;
  out << file.string() << ": ";
  if (resources.status() == ContainerStatus::Absent) {
    out << "no package resources (the program runs as a package without settings)\n";
    result.ok = true;
    result.text = out.str();
    return result;
  }
  if (resources.status() != ContainerStatus::Valid) {
    out << "package damaged: " << ContainerStatusText(resources.status()) << "\n";
    result.text = out.str();
    return result;
  }
  out << resources.entries().size() << " package resources after " << resources.baseSize()
      << " bytes of program\n";
  if (IsToolMarker(resources)) {
    out << "  the tool marker: an image without a chip name; the program opens as the tool\n";
    result.ok = true;
    result.text = out.str();
    return result;
  }
  // The chip name is read once for the whole listing, so every image line is summed with the same
  // family, or shows no checksum when the name is missing or unknown.
  const std::string chip = ReadResourceText(resources, kResChipName);
  const auto family = FindFamilyCode(chip);
  for (const auto& res : resources.entries()) {
    char head[64];
    // Fixed widths keep the columns aligned. For example, an RCDATA entry with id 4000 and 1024
    // bytes prints as "  RCDATA 4000     1024 bytes  ". An unknown type shows "?".
    std::snprintf(head, sizeof head, "  %-6s %4u  %7zu bytes  ",
                  res.type == kResTypeRcData   ? "RCDATA"
                  : res.type == kResTypeBinary ? "BINARY"
                                               : "?",
                  res.id, res.data.size());
    out << head;
    DescribeResource(out, res, family);
    out << "\n";
    // The settings zip's entries follow on their own indented lines under the resource line.
    if (res.type == kResTypeRcData && res.id == kResSettingsZip) ListSettingsArchive(out, res.data);
  }
  result.ok = true;
  result.text = out.str();
  return result;
}

}  // namespace zisp::pack
