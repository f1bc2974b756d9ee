// Fuzzes the package container reader with whole "executable" files: every
// input must be either absent, valid or damaged, and a valid one must hand
// out resources that lie inside the input and survive a rebuild.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "package/package_container.h"
#include "package/package_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const zisp::PackageResources read = zisp::PackageResources::ParseFileImage(file);
  if (read.status() != zisp::ContainerStatus::Valid) {
    if (!read.entries().empty() || read.Find(zisp::kResImage)) std::abort();
    return 0;
  }
  if (read.baseSize() > size) std::abort();
  for (uint32_t id = 4000; id <= 4014; ++id) (void)zisp::ReadResourceText(read, id);

  // Rebuilding the same resources onto the same program reads back equal.
  const auto container = zisp::BuildContainer(read.entries());
  if (!container) return 0;
  std::vector<uint8_t> rebuilt(data, data + read.baseSize());
  rebuilt.insert(rebuilt.end(), container->begin(), container->end());
  const zisp::PackageResources again = zisp::PackageResources::ParseFileImage(rebuilt);
  if (again.status() != zisp::ContainerStatus::Valid || again.entries().size() != read.entries().size())
    std::abort();
  for (size_t i = 0; i < read.entries().size(); ++i)
    if (again.entries()[i].data != read.entries()[i].data) std::abort();
  return 0;
}
