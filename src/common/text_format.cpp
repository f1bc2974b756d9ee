/*
 * Formats into a 512-byte stack buffer, where vsnprintf cuts longer text at 511 characters and
 * always terminates it.
 */
#include "common/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace zisp {

std::string FormatText(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace zisp
