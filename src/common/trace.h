#pragma once
// Diagnostic trace. The core composes trace lines at fixed points (device-link
// steps, failed commands, sequence outcomes). They go nowhere unless a debug
// area is switched on with ZISP_DEBUG (for example "hid,isp" or "all"), in which
// case they are written to standard error, or a sink is installed (tests).
#include <functional>
#include <string_view>

namespace zisp {

enum class TraceArea { Hid, Isp, Engine, Image, Package, Ui, Sim };

const char* traceAreaName(TraceArea area);

// True when lines of this area are routed anywhere (sink or ZISP_DEBUG).
bool traceEnabled(TraceArea area);

void trace(TraceArea area, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Receives every composed line of every area, whatever ZISP_DEBUG says.
// Pass an empty function to remove it. Not thread-safe against concurrent
// trace() calls: install it before the work starts.
using TraceSink = std::function<void(TraceArea, std::string_view)>;
void setTraceSink(TraceSink sink);

}  // namespace zisp
