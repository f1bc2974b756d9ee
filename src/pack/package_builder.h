#pragma once
// Building an upgrade package: the base executable with a container of
// package resources appended (package/package_container.h), and listing what
// a package carries.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "package/package_container.h"

namespace zisp::pack {

struct PackageOptions {
  std::filesystem::path baseExecutable;
  // Firmware image (4000): a KX6 file (its code part) for an 8-bit chip, an
  // Intel HEX file for a 32-bit chip, or any other file taken as the raw
  // image bytes. Needs `chipName`.
  std::optional<std::filesystem::path> image;
  std::optional<std::string> chipName;              // 4010
  std::optional<std::string> password;              // 4007, 8 decimal digits
  std::optional<std::string> vid;                   // 4008, 4 hexadecimal digits
  std::optional<std::string> pid;                   // 4009, 4 hexadecimal digits
  std::optional<std::filesystem::path> settings;    // 4011: a folder to zip, or a .zip file
  std::optional<int> codeSecurity;                  // 4012, 0..3
  std::optional<std::filesystem::path> binaryBlob;  // "BINARY" 170
  // Text after "Build time:" (4013); empty means now, local time.
  std::string buildTime;
  // Only the tool marker (ToolMarkerResources): the output opens as the tool.
  // Takes none of the package contents above.
  bool tool = false;
};

struct BuildResult {
  bool ok = false;
  std::string error;  // one sentence when !ok
  std::vector<PackageResource> resources;
};

// Checks the options and makes the resources (nothing is written).
BuildResult MakePackageResources(const PackageOptions& options);

// Makes the resources and writes base executable + container to `output`
// (replacing it; mode taken from the base). A container that the base
// already carries is replaced; a damaged one is refused.
BuildResult BuildPackage(const PackageOptions& options, const std::filesystem::path& output);

// "YYYY/MM/DD HH:MM" of now, local time.
std::string CurrentBuildTime();

// A readable description of the package in `file`; `ok` false when the file
// cannot be read or its container is damaged.
struct ListResult {
  bool ok = false;
  std::string text;
};
ListResult ListPackage(const std::filesystem::path& file);

}  // namespace zisp::pack
