#pragma once
// The boot loader's command protocol over HID feature reports.
//
// Every command is one payload: code, AA, 55, a part number/selector, then
// arguments (little-endian). The boot loader echoes the first four bytes and
// puts its status or a value in bytes 4-7 (and, for 64-byte answers, more
// values after that). Two generations exist: the direct one (codes 0x01-0x09)
// whose answer is read once after a fixed wait, and the polled one (codes
// 0x20-0x29) whose answer is fetched with the status command 0x2A while the
// device reports busy. The 32-bit chips use 64-byte forms of five direct
// commands.
//
// A command object talks to the device selected on its device link. Operations
// block for their waits and are meant for one thread at a time; two commands
// on two links may run side by side.
#include <array>
#include <cstdint>
#include <span>

namespace zisp {
namespace hid {
class HidLink;
HidLink& defaultLink();
}  // namespace hid

// The two command generations of the boot loaders, and the 64-byte forms of
// the 32-bit chips. The 8-byte commands take the polled codes (0x20-0x29,
// answers fetched with 0x2A) for Polled8 and the direct codes for the others.
enum class CommandGeneration : uint8_t { Direct8, Polled8, Direct64 };

// Result codes; only RETURN_OK is success.
inline constexpr int RETURN_OUT_FAILED = 0;     // a command report was not sent
inline constexpr int RETURN_IN_FAILED = 1;      // an answer report was not read
inline constexpr int RETURN_HEADER_FAILED = 2;  // answer bytes 0-3 differ from what was sent
inline constexpr int RETURN_ACK_FAILED = 4;     // no acknowledge (or unexpected status)
inline constexpr int RETURN_OK = 5;

inline constexpr std::array<uint8_t, 4> ISP_ACK = {0xFA, 0xFA, 0xFA, 0xFA};
inline constexpr std::array<uint8_t, 4> ISP_BUSY = {0xF0, 0xF0, 0xF0, 0xF0};

// The name strings callers hand to CheckCommandResult for each command.
namespace isp_name {
inline constexpr const char* kGetFirmwareVersion = "Get Firmware Version (0x01)";
inline constexpr const char* kCompareISPPassword = "Compare ISP Password (0x02)";
inline constexpr const char* kSetEncryptionAlgorithm = "Set Encryption Algorithm (0x03)";
inline constexpr const char* kEnableErase = "Enable Erase (0x04)";
inline constexpr const char* kEnableProgram = "Enable Program (0x05)";
inline constexpr const char* kGetCheckSum = "Get Check Sum (0x06)";
inline constexpr const char* kReturnUserMode = "Return User Mode (0x07)";
inline constexpr const char* kSetCodeOption = "Set Code Option (0x08)";
inline constexpr const char* kGetCodeOption = "Get Code Option (0x09)";
inline constexpr const char* kEnterISPMode = "Enter ISP Mode (0x20) ";
inline constexpr const char* kGetFirmwareVersionPolled = "Get Firmware Version (0x21)";
inline constexpr const char* kCompareISPPasswordPolled = "Compare ISP Password (0x22)";
inline constexpr const char* kSetEncryptionAlgorithmPolled = "Set Encryption Algorithm (0x23)";
inline constexpr const char* kEnableErasePolled = "Enable Erase (0x24)";
inline constexpr const char* kEnableProgramPolled = "Enable Program (0x25)";
inline constexpr const char* kGetCheckSumPolled = "Get Check Sum (0x26)";
inline constexpr const char* kReturnUserModePolled = "Return User Mode (0x27)";
inline constexpr const char* kSetCodeOptionPolled = "Set Code Option (0x28)";
inline constexpr const char* kGetCodeOptionPolled = "Get Code Option (0x29)";
inline constexpr const char* kEnableCheckData = "Enable Check Data (0x2A)";
}  // namespace isp_name

class ISP_Command {
 public:
  using Bytes4 = std::array<uint8_t, 4>;
  using Bytes8 = std::array<uint8_t, 8>;
  using Bytes16 = std::array<uint8_t, 16>;
  using Report64 = std::array<uint8_t, 64>;

  // Most busy answers one EnableCheckData accepts before it gives up waiting.
  static constexpr int kMaxPollReads = 50;

  // The link every report goes through; by default the one behind the ZTR_
  // functions.
  explicit ISP_Command(hid::HidLink& link = hid::defaultLink()) : m_link(&link) {}
  virtual ~ISP_Command() = default;

  // The 8-byte commands, one method each; the generation chooses the direct
  // code (answer read once after a fixed wait) or the polled one (answer
  // fetched with EnableCheckData). Waits differ by generation where the boot
  // loaders need it.
  int GetFirmwareVersion(CommandGeneration gen, Bytes4& version);
  int CompareISPPassword(CommandGeneration gen, const Bytes4& password);
  int SetEncryptionAlgorithm(CommandGeneration gen, uint8_t algorithm);
  int EnableErase(CommandGeneration gen, uint16_t start, uint8_t count);  // answer: CheckEraseResult
  int CheckEraseResult(CommandGeneration gen);
  int EnableProgram(CommandGeneration gen, uint16_t startWordAddr, uint16_t reports);
  int GetCheckSum(CommandGeneration gen, uint16_t address, uint16_t& checksum);
  int ReturnUserMode(CommandGeneration gen);
  int SetCodeOption(CommandGeneration gen, const Bytes8& option);
  int GetCodeOption(CommandGeneration gen, Bytes8& option);

  // Direct generation only.
  int GetPageCheckSum(uint16_t address, uint16_t& checksum);
  int GetCodeOption16(Bytes16& option);

  // Polled generation only.
  int EnableCheckData(Bytes8& answer);
  int EnterISPMode();

  // The commands under their per-generation names.
  int GetFirmwareVersion(Bytes4& version) { return GetFirmwareVersion(kDirect, version); }
  int CompareISPPassword(const Bytes4& password) { return CompareISPPassword(kDirect, password); }
  int SetEncryptionAlgorithm(uint8_t algorithm) { return SetEncryptionAlgorithm(kDirect, algorithm); }
  int EnableErase(uint16_t start, uint8_t count) { return EnableErase(kDirect, start, count); }
  int CheckEraseResult() { return CheckEraseResult(kDirect); }
  int EnableProgram(uint16_t startWordAddr, uint16_t reports) {
    return EnableProgram(kDirect, startWordAddr, reports);
  }
  int GetCheckSum(uint16_t address, uint16_t& checksum) { return GetCheckSum(kDirect, address, checksum); }
  int ReturnUserMode() { return ReturnUserMode(kDirect); }
  int SetCodeOption(const Bytes8& option) { return SetCodeOption(kDirect, option); }
  int GetCodeOption(Bytes8& option) { return GetCodeOption(kDirect, option); }

  int GetFirmwareVersionPolled(Bytes4& version) { return GetFirmwareVersion(kPolled, version); }
  int CompareISPPasswordPolled(const Bytes4& password) { return CompareISPPassword(kPolled, password); }
  int SetEncryptionAlgorithmPolled(uint8_t algorithm) { return SetEncryptionAlgorithm(kPolled, algorithm); }
  int EnableErasePolled(uint16_t start, uint8_t count) { return EnableErase(kPolled, start, count); }
  int CheckEraseResultPolled() { return CheckEraseResult(kPolled); }
  int EnableProgramPolled(uint16_t startWordAddr, uint16_t reports) {
    return EnableProgram(kPolled, startWordAddr, reports);
  }
  int GetCheckSumPolled(uint16_t address, uint16_t& checksum) {
    return GetCheckSum(kPolled, address, checksum);
  }
  int ReturnUserModePolled() { return ReturnUserMode(kPolled); }
  int SetCodeOptionPolled(const Bytes8& option) { return SetCodeOption(kPolled, option); }
  int GetCodeOptionPolled(Bytes8& option) { return GetCodeOption(kPolled, option); }

  // Direct generation, 64-byte payloads. They build their command in the
  // output report and write only the bytes they own; the rest keeps what the
  // previous 64-byte command left there.
  int GetFirmwareVersion64(Bytes4& version, Bytes4& optionWord);
  int CompareISPPassword64();
  int SetEncryptionAlgorithm64(const Bytes4& arguments);
  int EnableErase64(uint16_t start, uint8_t count);
  int EnableProgram64(uint32_t startAddr, uint16_t reports);

  // Raw transfers of programming data and answers.
  bool WriteReport8(std::span<const uint8_t, 8> data);
  bool WriteReport64(std::span<const uint8_t, 64> data);
  bool ReadReport8(std::span<uint8_t, 8> dest);
  bool ReadReport64(std::span<uint8_t, 64> dest);

  // Recorded only: the device link addresses the device selected on it.
  void SetTargetIds(uint16_t vid, uint16_t pid);
  uint16_t targetVid() const { return m_wTargetVid; }
  uint16_t targetPid() const { return m_wTargetPid; }

  static void PreciseWait(uint32_t ms);

  hid::HidLink& link() const { return *m_link; }

  const Report64& outputReport() const { return m_outputReport; }
  const Report64& inputReport() const { return m_inputReport; }
  // Busy answers seen by the last EnableCheckData.
  int pollCount() const { return m_nPollCount; }

 private:
  static constexpr CommandGeneration kDirect = CommandGeneration::Direct8;
  static constexpr CommandGeneration kPolled = CommandGeneration::Polled8;

  int SendDirect8(const Bytes8& frame, uint32_t waitMs, bool requireAck, Bytes8& answer);
  int SendPolled8(const Bytes8& frame, uint32_t waitMs, bool requireAck, Bytes8& answer);
  int Send8(CommandGeneration gen, const Bytes8& frame, uint32_t waitMs, bool requireAck, Bytes8& answer);
  int ChecksumCommand(CommandGeneration gen, const Bytes8& frame, uint32_t waitMs, uint16_t& checksum);
  int GetCodeOptionParts(CommandGeneration gen, std::span<uint8_t> option);
  int Send64();

  bool SendFrame(const Bytes8& frame);
  bool ReadFrame(Bytes8& answer);

  hid::HidLink* m_link;
  // Zero before the first 64-byte command; never cleared afterwards.
  Report64 m_outputReport{};
  Report64 m_inputReport{};
  uint16_t m_wTargetPid = 0x7300;
  uint16_t m_wTargetVid = 0x0C45;
  int32_t m_nPollCount = 0;
};

}  // namespace zisp
