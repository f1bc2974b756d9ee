#pragma once
// printf-style formatting into a std::string, for the texts a user is shown.
#include <string>

#include "common/trace.h"

namespace zisp {

// The text of format and its arguments, cut at 511 characters.
std::string FormatText(const char* format, ...) ZISP_PRINTF_FORMAT(1, 2);

}  // namespace zisp
