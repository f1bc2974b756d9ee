/*
 * Turns one command-line device text into SimDeviceOptions, finds a factory by kind name to build
 * the device model, and wraps the options and model into the BusDevice record the bus server
 * lists. The expected order is parseDeviceOption, then DeviceKinds::create with the parsed
 * options, then makeBusDevice with the returned model and a position used for the default serial.
 * Keys the parser does not know are kept in extra for the factory to judge, and the built-in
 * "store" kind refuses any.
 */
#include "sim/vbus_device_spec.h"

#include <cstdio>

#include "hid/hid_platform.h"
#include "hid/vbus_codec.h"
#include "sim/feature_store_device.h"

namespace zisp::sim {
namespace {

// Left-pads one to four characters with '0' to the four digits parseHex16 is given, so "1f"
// becomes "001f". An empty text or one longer than four yields nullopt before parsing.
std::optional<uint16_t> hexField(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  std::string padded(4 - s.size(), '0');
  padded.append(s);
  return zisp::hid::vbus::parseHex16(padded);
}

// The bound passed to parseDecimal is 1000000000, below the int maximum of 2147483647, so any
// accepted value survives the cast.
std::optional<int> count(std::string_view s) {
  const auto v = zisp::hid::vbus::parseDecimal(s, 1000000000u);
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

// Keeps empty fields: "a,,b" gives three parts, a trailing separator gives a last empty part, and
// an empty text gives one empty part, so the result is never empty.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

}  // namespace

std::optional<SimDeviceOptions> parseDeviceOption(std::string_view text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<SimDeviceOptions> {
    if (error) *error = "device \"" + std::string(text) + "\": " + why;
    return std::nullopt;
  };
  // Because split never returns an empty vector, parts[0] and ids exist even for empty text, which
  // then fails the four-field check.
  const auto parts = split(text, ',');
  const auto ids = split(parts[0], ':');
  if (ids.size() != 4) return fail("expected VID:PID:VERSION:SIZE");
  SimDeviceOptions o;
  const auto vid = hexField(ids[0]), pid = hexField(ids[1]), ver = hexField(ids[2]);
  if (!vid || !pid || !ver) return fail("VID, PID and VERSION are up to 4 hex digits");
  o.vid = *vid;
  o.pid = *pid;
  o.version = *ver;
  // Only the exact texts "8" and "64" pass; "08" or "0x40" are refused.
  if (ids[3] == "8") {
    o.reportSize = 8;
  } else if (ids[3] == "64") {
    o.reportSize = 64;
  } else {
    return fail("SIZE is 8 or 64");
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    // A part without '=' is a bare flag: eq is npos, the key is the whole part and value stays
    // empty, while "kind=" gives an empty value that the kind branch refuses.
    const size_t eq = parts[i].find('=');
    const std::string key(parts[i].substr(0, eq));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : parts[i].substr(eq + 1);
    // n is filled inside the conditions below; a known key whose value fails its test falls
    // through to the catch-all, which makes it an error instead of storing it in extra. For
    // example "report-id=300" parses 300, fails the 255 test and is refused, as is "refuse-rw=1".
    std::optional<int> n;
    if (key == "refuse-rw" && eq == std::string_view::npos) {
      o.faults.refuseReadWrite = true;
    } else if (key == "refuse-open" && eq == std::string_view::npos) {
      o.faults.refuseOpen = true;
    } else if (key == "kind" && !value.empty()) {
      o.kind = value;
    } else if (key == "serial") {
      // The serial becomes a field of the path: no '#', no blanks.
      if (value.empty() || value.find('#') != std::string_view::npos || !zisp::hid::vbus::validPath(value)) {
        return fail("serial must be printable, without blanks or '#'");
      }
      o.serial = value;
    } else if (key == "report-id" && (n = count(value)) && *n <= 255) {
      o.reportId = *n;
    } else if (key == "fail-set" && (n = count(value))) {
      o.faults.failSetAt = *n;
    } else if (key == "fail-get" && (n = count(value))) {
      o.faults.failGetAt = *n;
    } else if (key == "disappear-after" && (n = count(value))) {
      o.faults.disappearAfter = *n;
    } else if (key == "refuse-rw" || key == "refuse-open" || key == "kind" || key == "report-id" ||
               key == "fail-set" || key == "fail-get" || key == "disappear-after" || key.empty()) {
      return fail("bad value for \"" + key + "\"");
    } else {
      // Any other key goes to extra, with or without a value; for a repeated key, known or not,
      // the last one wins.
      o.extra[key] = value;
    }
  }
  return o;
}

// A second add under the same name replaces the earlier kind.
void DeviceKinds::add(std::string name, std::string help, DeviceFactory factory) {
  kinds_[std::move(name)] = {std::move(help), std::move(factory)};
}

std::shared_ptr<VirtualHidDevice> DeviceKinds::create(const SimDeviceOptions& options,
                                                      std::string* error) const {
  // The kind must match a registered name exactly; once found, the factory fills error itself when
  // it refuses the options.
  auto it = kinds_.find(options.kind);
  if (it == kinds_.end()) {
    if (error) *error = "unknown device kind \"" + options.kind + "\"";
    return nullptr;
  }
  return it->second.factory(options, error);
}

// Lines come in the map's alphabetical name order, not in the order of add.
std::string DeviceKinds::help() const {
  std::string out;
  for (const auto& [name, kind] : kinds_) out += "  " + name + "  " + kind.help + "\n";
  return out;
}

DeviceKinds builtinDeviceKinds() {
  DeviceKinds kinds;
  kinds.add("store", "keeps the last feature report set and returns it on a get",
            [](const SimDeviceOptions& o, std::string* error) -> std::shared_ptr<VirtualHidDevice> {
              // extra is a map, so the key reported is the alphabetically first leftover one.
              if (!o.extra.empty()) {
                if (error) *error = "unknown option \"" + o.extra.begin()->first + "\"";
                return nullptr;
              }
              // The size passed is the payload plus one, e.g. 9 for an 8-byte payload; a whole
              // feature report carries its ID byte before the payload.
              return std::make_shared<FeatureStoreDevice>(o.reportSize + 1);
            });
  return kinds;
}

BusDevice makeBusDevice(const SimDeviceOptions& o, std::shared_ptr<VirtualHidDevice> model, int position) {
  char ids[32];
  // %04X on a 16-bit value gives four upper-case digits, e.g. vid 0x1f gives "VID_001F"; the whole
  // text is 17 characters, well inside the buffer.
  std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", o.vid, o.pid);
  // position matters only without a serial: position 2 gives "sim-2".
  const std::string serial = o.serial.empty() ? "sim-" + std::to_string(position) : o.serial;
  BusDevice d;
  // A serial accepted by parseDeviceOption holds no '#', so the path keeps exactly four
  // '#'-separated fields.
  d.path = std::string("vhid#") + ids + "#" + serial + "#hid";
  d.vid = o.vid;
  d.pid = o.pid;
  d.version = o.version;
  d.descriptor = zisp::hid::vendorFeatureDescriptor(o.reportSize, o.reportId);
  // The model is moved into a FaultyTransport built from the parsed faults; the bus server and its
  // sessions reach the model through this link.
  d.link = std::make_shared<FaultyTransport>(std::move(model), o.faults);
  return d;
}

}  // namespace zisp::sim
