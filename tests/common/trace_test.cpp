/*
 * Tests the tracing functions through their global settings. A sink set with setTraceSink receives
 * each composed line with its area. With neither a sink nor ZISP_DEBUG, tracing is off.
 * configureTrace's area list and level decide which lines reach a stream set with setTraceStream.
 * Each test puts the settings back (empty sink, null stream, configureTrace(nullptr, nullptr))
 * before it ends, because they are shared by every later test.
 */
#include "common/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(Trace, SinkReceivesComposedLinesWithAreas) {
  std::vector<std::pair<zisp::TraceArea, std::string>> lines;
  // The lambda keeps its own std::string copy of each line, so the checks below do not depend on
  // how long the view stays valid.
  zisp::setTraceSink([&](zisp::TraceArea a, std::string_view t) { lines.emplace_back(a, std::string(t)); });
  // A sink alone is enough to enable an area, with no ZISP_DEBUG setting.
  EXPECT_TRUE(zisp::traceEnabled(zisp::TraceArea::Hid));
  zisp::trace(zisp::TraceArea::Hid, "Find Device-> VID:%04x, PID:%04x \n", 0x0c45, 0x7300);
  zisp::trace(zisp::TraceArea::Isp, "%s", "Command Out :Enable Erase (0x04) Failed!!");
  // An empty function removes the sink, so later tests start without one.
  zisp::setTraceSink({});

  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, zisp::TraceArea::Hid);
  EXPECT_EQ(lines[0].second, "Find Device-> VID:0c45, PID:7300 \n");
  EXPECT_EQ(lines[1].second, "Command Out :Enable Erase (0x04) Failed!!");
}

TEST(Trace, OffByDefaultWithoutSink) {
  // The test environment does not set ZISP_DEBUG.
  if (std::getenv("ZISP_DEBUG")) GTEST_SKIP() << "ZISP_DEBUG is set";
  EXPECT_FALSE(zisp::traceEnabled(zisp::TraceArea::Engine));
}

// Which lines the two settings route to the stream: ZISP_DEBUG's areas at
// every level, ZISP_LOG_LEVEL's level and the more severe ones in every area.
TEST(Trace, LevelsAndAreasRouteLines) {
  using zisp::TraceArea;
  using zisp::TraceLevel;
  // debug and level are the two settings passed to configureTrace, and nullptr means unset.
  // written is the exact text the stream must hold afterwards.
  struct Case {
    const char* debug;
    const char* level;
    std::string written;
  };
  // For example, "hid"/"error" writes the engine error through the level rule and the hid line
  // through the area rule, but not the isp warning. The unknown level "loud" writes nothing.
  // trace() lines count as debug level. Each line gains a newline unless it already ends in one.
  const std::vector<Case> cases = {
      {nullptr, nullptr, ""},
      {nullptr, "error", "[engine] error: device failed\n"},
      {nullptr, "warn", "[engine] error: device failed\n[isp] warn: command refused\n"},
      {nullptr, "info",
       "[engine] error: device failed\n[isp] warn: command refused\n[engine] info: step done\n"},
      {nullptr, "debug",
       "[engine] error: device failed\n[isp] warn: command refused\n[engine] info: step done\n"
       "[hid] debug: report sent\n"},
      {nullptr, "loud", ""},
      {"hid", nullptr, "[hid] debug: report sent\n"},
      {"hid", "error", "[engine] error: device failed\n[hid] debug: report sent\n"},
      {"all", nullptr,
       "[engine] error: device failed\n[isp] warn: command refused\n[engine] info: step done\n"
       "[hid] debug: report sent\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.debug ? c.debug : "-") + " / " + (c.level ? c.level : "-"));
    // A real temporary FILE* receives the output, which is read back after the settings are reset.
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    zisp::setTraceStream(stream);
    zisp::configureTrace(c.debug, c.level);
    // The engine-error check agrees with whether the expected text holds the "error" line.
    EXPECT_EQ(zisp::traceEnabled(TraceArea::Engine, TraceLevel::Error),
              c.written.find("error") != std::string::npos);
    zisp::traceAt(TraceArea::Engine, TraceLevel::Error, "device failed");
    zisp::traceAt(TraceArea::Isp, TraceLevel::Warn, "command refused");
    zisp::traceAt(TraceArea::Engine, TraceLevel::Info, "step done");
    zisp::trace(TraceArea::Hid, "report sent\n");
    // Both settings and the stream are reset before reading, so nothing more is written to the
    // file that is about to be closed.
    zisp::configureTrace(nullptr, nullptr);
    zisp::setTraceStream(nullptr);
    // Writing left the position at the end, so it is rewound before the byte-by-byte read.
    std::rewind(stream);
    std::string written;
    for (int ch; (ch = std::fgetc(stream)) != EOF;) written += static_cast<char>(ch);
    std::fclose(stream);
    EXPECT_EQ(written, c.written);
  }
}

}  // namespace
