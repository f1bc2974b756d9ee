#include "common/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace zisp {
namespace {

constexpr int kAreaCount = 7;

struct TraceState {
  bool enabled[kAreaCount] = {};
  TraceSink sink;
  std::mutex stderrLock;

  TraceState() {
    const char* env = std::getenv("ZISP_DEBUG");
    if (!env) return;
    std::string list(env);
    for (int i = 0; i < kAreaCount; ++i) {
      const std::string name = traceAreaName(static_cast<TraceArea>(i));
      size_t pos = 0;
      while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(pos, end - pos);
        if (item == "all" || item == name) enabled[i] = true;
        pos = end + 1;
      }
    }
  }
};

TraceState& state() {
  static TraceState s;
  return s;
}

}  // namespace

const char* traceAreaName(TraceArea area) {
  switch (area) {
    case TraceArea::Hid: return "hid";
    case TraceArea::Isp: return "isp";
    case TraceArea::Engine: return "engine";
    case TraceArea::Image: return "image";
    case TraceArea::Package: return "package";
    case TraceArea::Ui: return "ui";
    case TraceArea::Sim: return "sim";
  }
  return "?";
}

bool traceEnabled(TraceArea area) {
  TraceState& s = state();
  return s.sink || s.enabled[static_cast<int>(area)];
}

void trace(TraceArea area, const char* format, ...) {
  TraceState& s = state();
  const bool toStderr = s.enabled[static_cast<int>(area)];
  if (!toStderr && !s.sink) return;

  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);

  if (s.sink) s.sink(area, line);
  if (toStderr) {
    std::lock_guard<std::mutex> lock(s.stderrLock);
    std::fprintf(stderr, "[%s] %s", traceAreaName(area), line);
    size_t n = std::strlen(line);
    if (n == 0 || line[n - 1] != '\n') std::fputc('\n', stderr);
  }
}

void setTraceSink(TraceSink sink) { state().sink = std::move(sink); }

}  // namespace zisp
