#include "common/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Trace, SinkReceivesComposedLinesWithAreas) {
  std::vector<std::pair<zisp::TraceArea, std::string>> lines;
  zisp::setTraceSink([&](zisp::TraceArea a, std::string_view t) { lines.emplace_back(a, std::string(t)); });
  EXPECT_TRUE(zisp::traceEnabled(zisp::TraceArea::Hid));
  zisp::trace(zisp::TraceArea::Hid, "Find Device-> VID:%04x, PID:%04x \n", 0x0c45, 0x7300);
  zisp::trace(zisp::TraceArea::Isp, "%s", "Command Out :Enable Erase (0x04) Failed!!");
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

}  // namespace
