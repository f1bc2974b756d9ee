#pragma once
// A simulated USB microcontroller: its user firmware (device information,
// switch into the boot loader) and the boot loader of one chip family with the
// chip's memory. It stands in for real hardware behind the in-process fake
// device link or the virtual HID bus, so that the programming engine can be
// run end to end and the result read back byte for byte.
//
// The model answers at once: the host does all the waiting. The layout of the
// memory, the page sizes and the way checksums are formed are this model's
// own choices, made so that every answer the host checks against the chip
// catalogue comes out right; docs/simulator.md explains them.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "image/chip_catalogue.h"
#include "sim/virtual_hid_device.h"

namespace zisp::sim {

enum class DeviceMode { UserFirmware, BootLoader };

// A fault bound to one command code (as sent, e.g. 0x22 for the polled
// password). command 0 switches it off; times 0 means every answer of that
// command, otherwise only its first `times` answers.
struct CommandFault {
  uint8_t command = 0;
  int times = 0;
};

struct BootloaderFaults {
  // The answer's header no longer echoes the command (byte 2 is inverted).
  CommandFault wrongHeader;
  // The command is refused: it takes no effect and its answer carries no
  // acknowledge (status 00 00 00 00).
  CommandFault missingAck;
  // Polled generation: this command's answer is preceded by `busyPolls` busy
  // answers instead of the configured count.
  CommandFault busy;
  int busyPolls = 0;

  // Data reports are numbered from 1 over the device's life.
  int dropDataReport = 0;     // lost on the way: not written, not counted
  int unackedDataReport = 0;  // polled programming: written, never acknowledged
  int lateAckDataReport = 0;  // polled programming: acknowledged only at read
  int lateAckReads = 2;       //   number lateAckReads (earlier reads show busy)

  bool wrongBlankCheckSum = false;   // checksums answered right after an erase are off by one
  bool wrongVerifyCheckSum = false;  // checksums answered after programming are off by one
  // The same for the option page's checksums (part 1) alone, so that the
  // main area passes and the option page's own checks fail.
  bool wrongPageBlankSum = false;
  bool wrongPageVerifySum = false;

  // Transfers are numbered from 1 over the device's life.
  int failSetAt = 0;    // the Nth set-feature fails (the report is not taken)
  int failGetAt = 0;    // the Nth get-feature fails
  int vanishAfter = 0;  // every transfer after the Nth fails: the device is gone

  // 32-bit families: the code-security bytes w2 w3 the device starts with.
  bool locked32 = false;  // 55 AA
  int protected32 = 0;    // 1: 5A 5A, 2: A5 A5
};

struct BootloaderConfig {
  int familyCode = 0;  // 0..14
  // The version-answer byte that selects the chip-parameter row: byte 3 for
  // the 8-bit families, byte 2 for the 32-bit ones.
  uint8_t variant = 0;
  // 8-bit families: version-answer byte 2, which selects nothing.
  uint8_t versionByte2 = 0;
  uint8_t revision = 0x01;  // byte 0 of the device-information answer
  uint16_t vid = 0;         // 0: the family's boot-loader VID
  uint16_t pid = 0;         // 0: the family's boot-loader PID
  // Replaces the family's boot-mode command when set.
  std::optional<std::array<uint8_t, 8>> bootModeCommand;
  std::array<uint8_t, 4> password = {0x40, 0x91, 0x72, 0x63};  // packed BCD of 40917263
  DeviceMode startMode = DeviceMode::UserFirmware;
  // 8-bit families: the four code-option words as 8 bytes (the last 8 bytes
  // of memory). Byte 6 carries the security and oscillator bits.
  std::array<uint8_t, 8> codeOption = {0x5A, 0x3C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // 32-bit families: option word w0..w3; w2 w3 are the code-security bytes.
  std::array<uint8_t, 4> optionWord = {0x01, 0x02, 0xFF, 0xFF};
  // Polled generation: busy answers before every polled answer.
  int busyPolls = 0;
  BootloaderFaults faults;
};

// The default boot-mode commands and the device-information command.
inline constexpr std::array<uint8_t, 8> kBootModeCommand = {0x3D, 0x91, 0xB7, 0xE4, 0x06, 0x2C, 0x8F, 0x5B};
inline constexpr std::array<uint8_t, 8> kBootModeCommandFamily6 = {0x3D, 0x91, 0xB7, 0xE4,
                                                                   0x06, 0x2C, 0x8F, 0x81};
inline constexpr std::array<uint8_t, 8> kDeviceInfoCommand = {0x3D, 0x91, 0xB7, 0xE4, 0x06, 0x2C, 0x8F, 0x01};

class BootloaderModel : public VirtualHidDevice {
 public:
  // A family code outside 0..14 is taken as 0.
  explicit BootloaderModel(BootloaderConfig config);

  bool setFeature(std::span<const uint8_t> report) override;
  int getFeature(uint8_t reportId, std::span<uint8_t> out) override;

  // Identity.
  int familyCode() const { return family_; }
  bool is32Bit() const { return is32_; }
  uint16_t vid() const { return vid_; }
  uint16_t pid() const { return pid_; }
  int payloadLength() const { return payload_; }         // 8 or 64
  int reportByteLength() const { return payload_ + 1; }  // report ID byte included
  // The chip-parameter row the variant selects (the family's first row when
  // the variant points past the table; the host refuses such a device).
  int parameterRow() const { return rowIndex_; }
  const ChipParameters& parameters() const { return *row_; }
  std::array<uint8_t, 4> versionAnswer() const { return version_; }

  // Memory layout. 8-bit: the program words as bytes, low byte first, the
  // size of the KX6 code part. 32-bit: 64 KB of flash.
  size_t memorySize() const { return memBytes_; }
  size_t residentHeadBytes() const { return headBytes_; }  // boot-loader words at byte 0
  size_t programStartByte() const { return programStart_; }
  size_t pageBytes() const { return pageBytes_; }

  // Writes the resident head and the boot-loader version into an image buffer
  // (8-bit families), so that the image's version matches this device and its
  // verify checksum can come out; 32-bit images are left alone.
  void prepareImage(std::span<uint8_t> image) const;

  // State that tests read back.
  DeviceMode mode() const;
  std::vector<uint8_t> memory() const;
  std::array<uint8_t, 8> codeOption() const;  // the last 8 bytes of memory
  std::array<uint8_t, 4> optionWord() const;  // 32-bit option word as stored
  bool passwordAccepted() const;
  // Codes of the well-framed commands the boot loader received, in order.
  std::vector<uint8_t> commandLog() const;
  int dataReportCount() const;  // data reports received (dropped ones included)
  int setCount() const;
  int getCount() const;
  int bootEntries() const;      // switches from user firmware into the boot loader
  int userModeReturns() const;  // switches from the boot loader to user firmware

  void setFaults(const BootloaderFaults& faults);

 private:
  using Frame = std::vector<uint8_t>;

  void enterBootLoader();
  void handleUserFirmware(const Frame& p);
  void handleCommand(const Frame& p);
  void handleDirect8(const Frame& p);
  void handlePolled(const Frame& p);
  void handle64(const Frame& p);
  void takeDataReport(const Frame& p);
  // Answer of one 8-byte-generation operation (code taken modulo the
  // generation offset); the command's own code is echoed.
  // An empty result means the command has no answer (return to user mode).
  std::optional<Frame> runOperation8(uint8_t op, const Frame& p);
  std::optional<Frame> runOperation64(const Frame& p);
  // Runs a command with the command faults applied; the result as above.
  template <typename Run>
  std::optional<Frame> answerCommand(const Frame& p, Run run);
  static bool faultApplies(const CommandFault& fault, int& used, uint8_t code);
  Frame echo(const Frame& p, const std::array<uint8_t, 4>& status) const;

  bool erase8(uint32_t startWord, uint8_t count);
  bool writable(size_t addr) const;
  uint16_t byteSum(size_t from, size_t to) const;
  uint16_t wordSum(size_t from, size_t to) const;
  uint16_t checksumAnswer(uint16_t sum, bool page = false) const;
  bool securedCodeOption() const;
  bool locked32() const;
  void initMemory();
  bool vanished() const;

  BootloaderConfig config_;
  int family_ = 0;
  bool is32_ = false;
  bool polled_ = false;
  bool optionPage_ = false;
  int payload_ = 8;
  uint16_t vid_ = 0, pid_ = 0;
  int rowIndex_ = 0;
  const ChipParameters* row_ = nullptr;
  std::array<uint8_t, 4> version_{};
  std::array<uint8_t, 8> bootCommand_{};

  size_t memBytes_ = 0, headBytes_ = 0, programStart_ = 0, userEnd_ = 0, optionStart_ = 0;
  size_t pageBytes_ = 256;

  mutable std::mutex lock_;
  std::vector<uint8_t> memory_;
  DeviceMode mode_ = DeviceMode::UserFirmware;
  bool unlocked_ = false;
  std::array<uint8_t, 4> optionWord_{};
  std::array<uint8_t, 4> optionWordInEffect_{};
  std::optional<std::array<uint8_t, 4>> stagedOption_;

  Frame answer_;
  int busyReadsLeft_ = 0;
  std::optional<Frame> pendingPolled_;
  int pendingBusy_ = 0;

  bool programActive_ = false;
  bool programArmed_ = false;
  bool programPolled_ = false;
  Frame programHeader_;
  size_t programStartAddr_ = 0, programNext_ = 0;
  int programLeft_ = 0;
  bool erasedLast_ = false;

  int wrongHeaderUsed_ = 0, missingAckUsed_ = 0, busyUsed_ = 0;
  std::vector<uint8_t> commandLog_;
  int dataReports_ = 0, sets_ = 0, gets_ = 0, transfers_ = 0;
  int bootEntries_ = 0, userReturns_ = 0;
};

}  // namespace zisp::sim
