#pragma once
// The record of every unit a bench programs: one JSON object per line,
// appended to a file that a crash can cut short only at its end, and the
// summary of such a file (units, passed, failed by reason, rate per hour).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/os.h"

namespace zisp {

struct UnitRecord {
  int64_t finishedMs = 0;     // wall-clock time the unit finished, ms since 1970 (UTC)
  int64_t durationMs = 0;     // from the unit's start to its end
  std::string lane;           // hid::DeviceLane: the port
  std::string usbSerial;      // the USB serial number; empty when the device gives none
  uint16_t vid = 0, pid = 0;  // as the unit was found for the run
  std::string chip;
  std::string imageFile;      // the firmware file's name, without its folder
  std::string imageChecksum;  // FileChecksum of the firmware file, e.g. "CRC32:1C291CA3"
  std::string rollingValue;   // the rolling value it received; empty when none
  int securityLevel = 0;
  bool passed = false;
  // Why it failed: the step ("Blank Check") to count failures by, and the
  // whole reason as the user reads it. Empty when not known.
  std::string failureStep;
  std::string failureReason;
  std::string toolVersion;
};

// The checksum a record gives a firmware file: "CRC32:" and the CRC-32 of its
// bytes as on disk (the zip and PNG CRC), in 8 hex digits, so that a file can
// be matched with any crc32 tool. Empty when the file cannot be read.
std::string FileChecksum(const std::string& path);

// The record as one line of JSON, "\n" included. Keys:
//   time ("2026-12-13T06:05:46.123Z"), lane, usbSerial (null when unknown),
//   vid, pid ("0C45"), chip, imageFile, imageChecksum, rollingValue (null
//   when none), securityLevel, result ("passed"/"failed"), failureStep,
//   failureReason (null when none or unknown), durationMs, toolVersion.
std::string FormatUnitRecord(const UnitRecord& record);

// The record file of a run or a station. Each record goes out as one write
// of the whole line to the end of the file, then to the disk, so
// several writers (lanes, programs) never mix their lines and a crash leaves
// whole lines, at worst without the last one. A line an older crash cut
// short is ended first, so that it spoils no later record. Thread-safe.
class UnitRecordFile {
 public:
  UnitRecordFile() = default;
  ~UnitRecordFile();
  UnitRecordFile(const UnitRecordFile&) = delete;
  UnitRecordFile& operator=(const UnitRecordFile&) = delete;

  // Creates the file (mode 0644 through the umask) or opens it for appending.
  // False with the reason (path and system error) in error.
  bool open(const std::string& path, std::string* error);
  bool append(const UnitRecord& record, std::string* error);

 private:
  std::mutex lock_;
  std::unique_ptr<os::OutputFile> file_;
  std::string path_;
};

struct RecordSummary {
  int units = 0;
  int passed = 0;
  int failed = 0;
  // Failed units by failureStep (else failureReason, else "(no reason recorded)").
  std::map<std::string, int> failedBy;
  // From the first unit's start to the last unit's end; 0 without units.
  double hours = 0;
  double ratePerHour = 0;  // units per hour over that span; 0 when the span is 0
  // Lines that are not a whole record: the one a crash cut short, or text that
  // does not belong in the file.
  int unreadableLines = 0;
};

RecordSummary SummariseUnitRecords(std::string_view fileText);

// Reads the file whole; nullopt with the reason when it cannot be read.
std::optional<RecordSummary> SummariseUnitRecordFile(const std::string& path, std::string* error);

}  // namespace zisp
