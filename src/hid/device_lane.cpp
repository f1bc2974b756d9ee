/*
 * Derives a device's lane from its path by taking the instance part and dropping a trailing
 * interface suffix.
 */
#include "hid/device_lane.h"

namespace zisp::hid {

std::string_view PathSerial(std::string_view path) {
  size_t start = 0;
  for (int cut = 0; cut < 2; ++cut) {
    // Example: "a#b#c#d" gives "c", "a#b" gives "b", and a path without '#' is returned whole.
    const size_t hash = path.find('#', start);
    if (hash == std::string_view::npos) break;
    start = hash + 1;
  }
  const size_t end = path.find('#', start);
  return path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::string DeviceLane(std::string_view path) {
  std::string_view lane = PathSerial(path);
  const size_t slash = lane.rfind("/input");
  // Only "/input" followed by at least one digit and nothing but digits is removed: "1-2/input1"
  // becomes "1-2", while "x/input" stays as it is.
  if (slash != std::string_view::npos && slash + 6 < lane.size() &&
      lane.find_first_not_of("0123456789", slash + 6) == std::string_view::npos) {
    lane = lane.substr(0, slash);
  }
  return std::string(lane);
}

}  // namespace zisp::hid
