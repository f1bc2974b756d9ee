/*
 * Keeps the process-wide trace routing in one lazily built TraceState and formats lines for it.
 * The state reads ZISP_DEBUG and ZISP_LOG_LEVEL on first use, and configureTrace replaces them.
 * Every trace or traceAt call goes through Emit, which formats once, then hands the text to the
 * sink and, when routed, to the stream under its lock.
 */
#include "common/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace zisp {
namespace {

// enabled is indexed by a TraceArea's value, so this counts its seven enumerators.
constexpr int kAreaCount = 7;

// An exact, case-sensitive match against the four level names; any other text, like an unset one,
// routes no level.
std::optional<TraceLevel> ParseLevel(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view t(text);
  for (const TraceLevel level : {TraceLevel::Error, TraceLevel::Warn, TraceLevel::Info, TraceLevel::Debug}) {
    if (t == traceLevelName(level)) return level;
  }
  return std::nullopt;
}

struct TraceState {
  bool enabled[kAreaCount] = {};
  std::optional<TraceLevel> threshold;
  TraceSink sink;
  std::FILE* stream = nullptr;
  std::mutex streamLock;

  TraceState() { configure(std::getenv("ZISP_DEBUG"), std::getenv("ZISP_LOG_LEVEL")); }

  void configure(const char* debugAreas, const char* logLevel) {
    threshold = ParseLevel(logLevel);
    // Every area is cleared first, so a new configuration keeps no area of the old one.
    for (bool& e : enabled) e = false;
    if (debugAreas == nullptr) return;
    const std::string list(debugAreas);
    for (int i = 0; i < kAreaCount; ++i) {
      const std::string name = traceAreaName(static_cast<TraceArea>(i));
      size_t pos = 0;
      // Splits on commas and checks every item for each area; empty items, as in "hid,,isp" or an
      // empty text, match nothing.
      while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(pos, end - pos);
        if (item == "all" || item == name) enabled[i] = true;
        pos = end + 1;
      }
    }
  }

  bool routed(TraceArea area, TraceLevel level) const {
    // Levels compare by enum order: threshold Warn passes Error (0) and Warn (1) but not Info (2).
    return enabled[static_cast<int>(area)] || (threshold && level <= *threshold);
  }
};

TraceState& state() {
  // A local static is built once on first use, and thread-safely, so the environment is read once.
  static TraceState s;
  return s;
}

void Emit(TraceArea area, TraceLevel level, const char* format, va_list args) {
  TraceState& s = state();
  const bool routed = s.routed(area, level);
  // Returns before formatting when nothing would receive the line.
  if (!routed && !s.sink) return;

  char line[1024];
  // Lines longer than 1023 characters are cut.
  std::vsnprintf(line, sizeof line, format, args);

  // The sink gets the bare text without the area and level prefix, called outside the stream lock.
  if (s.sink) s.sink(area, line);
  if (routed) {
    std::lock_guard<std::mutex> lock(s.streamLock);
    std::FILE* out = s.stream != nullptr ? s.stream : stderr;
    std::fprintf(out, "[%s] %s: %s", traceAreaName(area), traceLevelName(level), line);
    const size_t n = std::strlen(line);
    // Adds a newline only when the text lacks one, so each line ends exactly once.
    if (n == 0 || line[n - 1] != '\n') std::fputc('\n', out);
  }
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

const char* traceLevelName(TraceLevel level) {
  switch (level) {
    case TraceLevel::Error: return "error";
    case TraceLevel::Warn: return "warn";
    case TraceLevel::Info: return "info";
    case TraceLevel::Debug: return "debug";
  }
  return "?";
}

bool traceEnabled(TraceArea area, TraceLevel level) {
  const TraceState& s = state();
  return s.sink || s.routed(area, level);
}

void trace(TraceArea area, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(area, TraceLevel::Debug, format, args);
  va_end(args);
}

void traceAt(TraceArea area, TraceLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(area, level, format, args);
  va_end(args);
}

void configureTrace(const char* debugAreas, const char* logLevel) { state().configure(debugAreas, logLevel); }

void setTraceSink(TraceSink sink) { state().sink = std::move(sink); }

void setTraceStream(std::FILE* stream) {
  TraceState& s = state();
  std::lock_guard<std::mutex> lock(s.streamLock);
  s.stream = stream;
}

}  // namespace zisp
