#pragma once
// Diagnostic trace. The core composes trace lines at fixed points (device-link
// steps, failed commands, sequence outcomes), each with a level. They go
// nowhere unless the environment routes them to standard error:
//   ZISP_DEBUG=hid,isp (or "all")  every line of those areas, whatever its level;
//   ZISP_LOG_LEVEL=error|warn|info|debug  the lines of every area at that level
//                                   or more severe (error only: why devices failed).
// A sink installed by a test receives every line.
#include <cstdio>
#include <functional>
#include <string_view>

// printf-style checking of a format against its arguments, where the
// compiler offers it.
#if defined(__GNUC__) || defined(__clang__)
#define ZISP_PRINTF_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define ZISP_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

namespace zisp {

enum class TraceArea { Hid, Isp, Engine, Image, Package, Ui, Sim };

// Most severe first: a threshold lets through its own level and those above.
enum class TraceLevel { Error, Warn, Info, Debug };

const char* traceAreaName(TraceArea area);
const char* traceLevelName(TraceLevel level);

// True when a line of this area and level is routed anywhere (sink, or the
// environment's settings).
bool traceEnabled(TraceArea area, TraceLevel level = TraceLevel::Debug);

// A line at debug level, the level of the step-by-step traces.
// Sizes go in as std::to_string text or fixed-width values, paths through
// PathText (common/path_text.h): the same formats then hold on every system.
void trace(TraceArea area, const char* format, ...) ZISP_PRINTF_FORMAT(2, 3);
void traceAt(TraceArea area, TraceLevel level, const char* format, ...) ZISP_PRINTF_FORMAT(3, 4);

// Replaces the routing read from ZISP_DEBUG and ZISP_LOG_LEVEL (read once, on
// first use) with these texts in the same forms; nullptr for an unset one.
// A level text that is not one of the four names routes no level. For tests
// and front ends that take the settings from elsewhere; call it before the
// work starts.
void configureTrace(const char* debugAreas, const char* logLevel);

// Receives every composed line of every area and level, whatever the
// settings say. Pass an empty function to remove it. Not thread-safe
// against concurrent trace() calls: install it before the work starts.
using TraceSink = std::function<void(TraceArea, std::string_view)>;
void setTraceSink(TraceSink sink);

// Where routed lines are written; standard error unless a test redirects it
// (nullptr restores standard error).
void setTraceStream(std::FILE* stream);

}  // namespace zisp
