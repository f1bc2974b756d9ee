/*
 * Enumerates the platform's HID interfaces and keeps those whose vendor and product ids belong to
 * the tool: the family table's boot-loader ids plus the default package ids. Each candidate is
 * read from its list entry or by briefly opening it. Its report descriptor must then show one
 * feature report without an ID, 9 or 65 bytes long. Some interfaces that cannot be opened are
 * listed apart as refused.
 */
#include "engine/bench_scan.h"

#include <algorithm>
#include <optional>

#include "engine/device_lookup.h"
#include "hid/device_lane.h"
#include "hid/hid_platform.h"
#include "hid/report_descriptor.h"
#include "image/chip_catalogue.h"

namespace zisp {
namespace {

using hid::HidPlatform;

struct ToolIds {
  uint16_t vid, pid;
  std::vector<int> bootFamilies;  // empty: the default target ids
};

// Groups families by boot-loader ids, so families sharing a pair share one entry. The default ids
// are added with no families, only if both parse and are not already a family's pair.
std::vector<ToolIds> toolIds() {
  std::vector<ToolIds> ids;
  for (const FamilyProfile& f : FamilyProfileTable) {
    auto it = std::find_if(ids.begin(), ids.end(),
                           [&](const ToolIds& t) { return t.vid == f.bootVid && t.pid == f.bootPid; });
    if (it == ids.end()) it = ids.insert(ids.end(), {f.bootVid, f.bootPid, {}});
    it->bootFamilies.push_back(f.familyCode);
  }
  const auto vid = ParseHexId(kDefaultPackageVid), pid = ParseHexId(kDefaultPackagePid);
  if (vid && pid && std::none_of(ids.begin(), ids.end(), [&](const ToolIds& t) {
        return t.vid == *vid && t.pid == *pid;
      })) {
    ids.push_back({*vid, *pid, {}});
  }
  return ids;
}

const ToolIds* findIds(const std::vector<ToolIds>& ids, uint16_t vid, uint16_t pid) {
  for (const ToolIds& t : ids) {
    if (t.vid == vid && t.pid == pid) return &t;
  }
  return nullptr;
}

}  // namespace

BenchScan ScanBench() { return ScanBench(*hid::currentPlatform()); }

BenchScan ScanBench(HidPlatform& platform) {
  const std::vector<ToolIds> ids = toolIds();
  BenchScan scan;
  for (const hid::HidInterfaceEntry& entry : platform.listInterfaces(hid::HidInterfaceClass::Hid)) {
    // Keyboards and the like are not even opened when their ids are known.
    if (entry.idsKnown && !findIds(ids, entry.vid, entry.pid)) continue;
    hid::HidAttributes attrs;
    std::vector<uint8_t> descriptor;
    bool read = false;
    if (entry.described) {
      // Described without opening (hidraw: sysfs): a boot loader is not woken
      // by a list either.
      if (!platform.mayOpen(entry.path)) {
        scan.refused.push_back({entry.path, entry.vid, entry.pid});
        continue;
      }
      attrs = {entry.vid, entry.pid, entry.version};
      descriptor = entry.descriptor;
      read = true;
    } else {
      hid::HidHandle h = platform.open(entry.path, hid::OpenMode::ReadWrite);
      if (h == hid::kInvalidHandle) h = platform.open(entry.path, hid::OpenMode::Query);
      if (h == hid::kInvalidHandle) {
        // A device of unknown ids that cannot be opened is dropped silently, as nothing shows it
        // is the tool's.
        if (entry.idsKnown) scan.refused.push_back({entry.path, entry.vid, entry.pid});
        continue;
      }
      read = platform.attributes(h, attrs) && platform.reportDescriptor(h, descriptor);
      platform.close(h);
    }
    // The ids are checked again from the attributes read, which matters for entries whose ids the
    // list did not know.
    const ToolIds* tool = read ? findIds(ids, attrs.vid, attrs.pid) : nullptr;
    if (!tool) continue;
    const auto caps = hid::parseReportDescriptor(descriptor);
    if (!caps) continue;
    const uint8_t reportId = caps->featureValueItems ? caps->firstFeatureValueReportId : 0;
    // The length counts the report-ID byte: 9 and 65 are the 8- and 64-byte payloads.
    if (reportId != 0 || (caps->featureReportByteLength != 9 && caps->featureReportByteLength != 65))
      continue;
    AttachedDevice d;
    d.lane = hid::DeviceLane(entry.path);
    d.path = entry.path;
    d.usbSerial = platform.usbSerialNumber(entry.path);
    d.vid = attrs.vid;
    d.pid = attrs.pid;
    d.version = attrs.version;
    // 65 - 1 = 64 and 9 - 1 = 8.
    d.reportPayload = caps->featureReportByteLength - 1;
    // Boot-loader ids are exactly those with families; the default ids carry none.
    d.bootLoader = !tool->bootFamilies.empty();
    d.families = tool->bootFamilies;
    scan.devices.push_back(std::move(d));
  }
  return scan;
}

}  // namespace zisp
