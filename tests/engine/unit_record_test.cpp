// The unit record: the line each unit gets, the file that keeps whole lines,
// and the summary that reads them back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/unit_record.h"
#include "support/temp_folder.h"

namespace zisp {
namespace {

using test::TempFolder;

// Builds a passing record with every field filled except usbSerial and the failure fields, which
// the expected line below shows as null; each test copies it and changes only the fields it is
// about.
UnitRecord Sample() {
  UnitRecord r;
  r.finishedMs = 1797141946123;  // 2026-12-13T06:05:46.123Z
  r.durationMs = 8421;
  r.lane = "usb-0000:00:14.0-1.2";
  // vid and pid are written as four upper-case hex digits in quotes ("0C45", "7300"), not as JSON
  // numbers.
  r.vid = 0x0C45;
  r.pid = 0x7300;
  r.chip = "KX6P7764";
  r.imageFile = "app.KX6";
  r.imageChecksum = "CRC32:1C291CA3";
  r.rollingValue = "00000010";
  r.securityLevel = 2;
  r.passed = true;
  r.toolVersion = "1.0.0";
  return r;
}

TEST(UnitRecordTest, OneJsonLinePerUnit) {
  // The whole line is compared byte for byte, so any change to key order, spacing, number format
  // or null handling in FormatUnitRecord fails here; the record must end in exactly one newline.
  EXPECT_EQ(FormatUnitRecord(Sample()),
            "{\"time\":\"2026-12-13T06:05:46.123Z\",\"lane\":\"usb-0000:00:14.0-1.2\",\"usbSerial\":null,"
            "\"vid\":\"0C45\",\"pid\":\"7300\",\"chip\":\"KX6P7764\",\"imageFile\":\"app.KX6\","
            "\"imageChecksum\":\"CRC32:1C291CA3\",\"rollingValue\":\"00000010\",\"securityLevel\":2,"
            "\"result\":\"passed\",\"failureStep\":null,\"failureReason\":null,\"durationMs\":8421,"
            "\"toolVersion\":\"1.0.0\"}\n");

  UnitRecord failed = Sample();
  failed.passed = false;
  // An empty rollingValue is written as null, not as an empty string, as the check on the
  // rollingValue key below expects.
  failed.rollingValue.clear();
  failed.usbSerial = "A17";
  failed.failureStep = "Verify";
  failed.failureReason = "Verify: checksum 1235, expected 1234";
  // Only substrings are checked here, because every other field is the same as in the exact line
  // above.
  const std::string line = FormatUnitRecord(failed);
  EXPECT_NE(line.find("\"usbSerial\":\"A17\","), std::string::npos) << line;
  EXPECT_NE(line.find("\"rollingValue\":null,"), std::string::npos) << line;
  EXPECT_NE(
      line.find("\"result\":\"failed\",\"failureStep\":\"Verify\",\"failureReason\":\"Verify: checksum 1235, "
                "expected 1234\","),
      std::string::npos)
      << line;
}

// Whatever a file name or a reason holds, the line stays one line of valid
// JSON (UTF-8 passes, anything else becomes U+FFFD).
TEST(UnitRecordTest, NamesAreEscapedIntoValidJson) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"line\nbreak\ttab", "line\\u000abreak\\u0009tab"},
      {"caf\xC3\xA9.KX6", "caf\xC3\xA9.KX6"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5"},
      {"latin1 \xE9.KX6", "latin1 \\ufffd.KX6"},
      {"cut \xE2\x82", "cut \\ufffd\\ufffd"},
      {"overlong \xC0\xAF", "overlong \\ufffd\\ufffd"},
      {"surrogate \xED\xA0\x80", "surrogate \\ufffd\\ufffd\\ufffd"},
      {"del \x7F", "del \\u007f"},
  };
  for (const auto& [name, escaped] : cases) {
    UnitRecord r = Sample();
    r.imageFile = name;
    const std::string line = FormatUnitRecord(r);
    EXPECT_NE(line.find("\"imageFile\":\"" + escaped + "\","), std::string::npos) << line;
    // The only newline is the final one, which proves the tab and newline in the name were escaped
    // rather than written raw.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    // And it reads back as a record.
    EXPECT_EQ(SummariseUnitRecords(line).units, 1) << line;
  }
}

TEST(UnitRecordTest, FileChecksumIsTheCrc32OfTheFile) {
  TempFolder dir;
  // "123456789" is the usual CRC-32 check input, so this pins the polynomial and the "CRC32:"
  // prefix with eight upper-case hex digits. An empty file gives all zeros, and a missing file
  // gives an empty string instead of failing.
  EXPECT_EQ(FileChecksum(dir.write("check.bin", "123456789").string()), "CRC32:CBF43926");
  EXPECT_EQ(FileChecksum(dir.write("empty.bin", "").string()), "CRC32:00000000");
  EXPECT_EQ(FileChecksum((dir.path() / "missing.bin").string()), "");
}

TEST(UnitRecordFileTest, AppendsWholeLinesAndEndsALineAnOlderCrashCut) {
  TempFolder dir;
  // The file starts with a record cut off with no newline, as if a write stopped partway.
  const auto path = dir.write("units.jsonl", "{\"time\":\"2026-12-13T06:00:00.000Z\",\"res").string();
  UnitRecordFile file;
  std::string error;
  ASSERT_TRUE(file.open(path, &error)) << error;
  ASSERT_TRUE(file.append(Sample(), &error)) << error;
  ASSERT_TRUE(file.append(Sample(), &error)) << error;
  const std::string text = TempFolder::read(path);
  const std::string line = FormatUnitRecord(Sample());
  // open/append puts a newline after the cut text before the first new record. Without it the
  // first new line would be glued to the fragment and lost. The fragment stays and is counted as
  // one unreadable line.
  EXPECT_EQ(text, "{\"time\":\"2026-12-13T06:00:00.000Z\",\"res\n" + line + line);
  const RecordSummary s = SummariseUnitRecords(text);
  EXPECT_EQ(s.units, 2);
  EXPECT_EQ(s.unreadableLines, 1);

  // Several lanes at once: every line whole, none lost.
  UnitRecordFile shared;
  const auto sharedPath = (dir.path() / "lanes.jsonl").string();
  ASSERT_TRUE(shared.open(sharedPath, &error)) << error;
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < 4; ++lane) {
    // Four threads share one UnitRecordFile and append 8 records each, so 32 whole lines must come
    // back and none may be mixed with another.
    lanes.emplace_back([&shared, lane] {
      UnitRecord r = Sample();
      // The 3000 filler characters make each line several kilobytes long, so writes that
      // interleaved would show up as unreadable lines.
      r.lane = "lane-" + std::to_string(lane) + std::string(3000, 'x');  // long lines, one write() each
      // A null error pointer is accepted by append.
      for (int i = 0; i < 8; ++i) EXPECT_TRUE(shared.append(r, nullptr));
    });
  }
  for (auto& t : lanes) t.join();
  const RecordSummary all = SummariseUnitRecords(TempFolder::read(sharedPath));
  EXPECT_EQ(all.units, 32);
  EXPECT_EQ(all.unreadableLines, 0);

  struct stat st {};
  ASSERT_EQ(stat(sharedPath.c_str(), &st), 0);
  // 0022 selects the group and other write bits; both must be clear on the created file.
  EXPECT_EQ(st.st_mode & 0022, 0u) << "nobody else may write the record";

  UnitRecordFile bad;
  // The parent folder does not exist, so open fails and its message must name the path it tried.
  EXPECT_FALSE(bad.open((dir.path() / "no" / "such.jsonl").string(), &error));
  EXPECT_NE(error.find("no/such.jsonl"), std::string::npos) << error;
  // After a failed open, append also fails instead of writing anywhere.
  EXPECT_FALSE(bad.append(Sample(), &error));
}

TEST(RecordSummaryTest, CountsResultsReasonsAndTheRate) {
  // Makes one record line by formatting Sample and then overwriting the values of chosen keys in
  // the text, so a test can set fields FormatUnitRecord itself would never produce, such as
  // "unknown".
  const auto line = [](const char* time, int durationMs, const char* result, const char* step,
                       const char* reason) {
    UnitRecord r = Sample();
    r.finishedMs = 0;
    std::string text = FormatUnitRecord(r);
    auto put = [&](const std::string& key, const std::string& value) {
      // find gives the index of the key's opening quote; adding key.size() + 3 skips both quotes
      // and the colon. For "time" (4 characters) the value starts 7 characters after that quote.
      // The key must be present in the text.
      const size_t at = text.find("\"" + key + "\":") + key.size() + 3;
      // The values being replaced in Sample's line are numbers, null or strings without commas, so
      // the first comma or closing brace marks where each one ends.
      const size_t end = text.find_first_of(",}", at);
      text.replace(at, end - at, value);
    };
    put("time", std::string("\"") + time + "\"");
    put("durationMs", std::to_string(durationMs));
    put("result", std::string("\"") + result + "\"");
    put("failureStep", step ? std::string("\"") + step + "\"" : "null");
    put("failureReason", reason ? std::string("\"") + reason + "\"" : "null");
    return text;
  };
  // The first five lines are valid: one passed and four failed. The blank line and the
  // whitespace-only line are skipped. Five lines are unreadable: an unknown result, a missing
  // duration, an unparseable time, a JSON array, and trailing text after the object.
  const std::string text =
      line("2026-12-13T06:30:00.000Z", 1800000, "passed", nullptr, nullptr) +
      line("2026-12-13T07:00:00.000Z", 60000, "failed", "Verify", "Verify: checksum 1, expected 2") +
      line("2026-12-13T07:10:00.000Z", 60000, "failed", "Verify", "Verify: checksum 3, expected 4") +
      line("2026-12-13T07:20:00.000Z", 60000, "failed", nullptr, "device unplugged") +
      line("2026-12-13T08:00:00.000Z", 60000, "failed", nullptr, nullptr) + "\r\n   \n" +
      line("2026-12-13T08:00:00.000Z", 60000, "unknown", nullptr, nullptr) +
      "{\"time\":\"2026-12-13T08:00:00.000Z\",\"result\":\"passed\"}\n"  // no duration
      "{\"time\":\"yesterday\",\"result\":\"passed\",\"durationMs\":1}\n"
      "[1,2]\n"
      "{\"time\":\"2026-12-13T08:00:00.000Z\",\"result\":\"passed\",\"durationMs\":1} x\n";
  const RecordSummary s = SummariseUnitRecords(text);
  EXPECT_EQ(s.units, 5);
  EXPECT_EQ(s.passed, 1);
  EXPECT_EQ(s.failed, 4);
  // Failures are grouped by failureStep when it is set (Verify twice), otherwise by failureReason,
  // otherwise under the placeholder "(no reason recorded)".
  EXPECT_EQ(s.failedBy, (std::map<std::string, int>{
                            {"Verify", 2}, {"device unplugged", 1}, {"(no reason recorded)", 1}}));
  EXPECT_DOUBLE_EQ(s.hours, 2.0);  // 06:00 (the first unit's start) to 08:00
  // The span begins 30 minutes before the first finish, because 1800000 ms is 30 minutes, and ends
  // at the last valid finish, which makes two hours. 5 units / 2 h = 2.5 per hour.
  EXPECT_DOUBLE_EQ(s.ratePerHour, 2.5);
  EXPECT_EQ(s.unreadableLines, 5);

  // With no units, hours and rate are both zero, so no division by a zero span reaches the result.
  const RecordSummary none = SummariseUnitRecords("");
  EXPECT_EQ(none.units, 0);
  EXPECT_EQ(none.hours, 0);
  EXPECT_EQ(none.ratePerHour, 0);
}

}  // namespace
}  // namespace zisp
