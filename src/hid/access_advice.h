#pragma once
// What the front ends tell a user whose matching device exists but could not
// be opened: the fix for the platform the link runs on.
#include <cstdint>
#include <string>

namespace zisp::hid {

// Several lines, each ended by "\n"; no leading "device found but access
// denied", which the front end puts in its own words and place.
std::string accessDeniedAdvice(uint16_t vid, uint16_t pid);

}  // namespace zisp::hid
