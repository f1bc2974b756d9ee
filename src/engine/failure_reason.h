#pragma once
// Why a device failed, as data: the step it stopped at, the ISP command and
// its result code when a command was involved, the values a checksum step
// compared, and the link's errno when a transfer failed. The engine fills it
// where a flow or sequence gives up; front ends show FailureReasonText or
// lay the fields out themselves (the command line's JSON).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zisp {
namespace hid {
class HidLink;
}  // namespace hid

// The step a device flow or sequence was in when it gave up.
enum class FailureStep {
  None,             // no failure
  DeviceFlow,       // the job's family has no device flow
  VendorCheck,      // the family-6 loader's vendor rule refused the ids
  BootModeEntry,    // the boot-mode command did not go out
  IspModeEntry,     // the polled loader's Enter ISP Mode
  FirmwareVersion,  // the version command
  FamilyCheck,      // the boot loader is not one of the job's family
  VariantCheck,     // the loader's variant has no row, or the family rule does not take it
  ImageVersion,     // the image was built for another boot loader
  SecurityCheck,    // a 32-bit device locked, or protected at another level
  SecurityWord,     // the 32-bit security command
  ImageBuffer,      // the image buffer is smaller than the chip row needs
  Password,
  Encryption,  // Set Encryption Algorithm before the erase
  CodeOption,  // reading the code option before the erase
  XtalCheck,   // the oscillator question was answered No
  Erase,
  BlankCheck,
  Program,
  CodeOptionUpdate,  // reading or writing the code option after programming
  Verify,
  OptionPageErase,
  OptionPageBlankCheck,
  OptionPageVerify,
  ReturnUserMode,  // the polled sequence's last command
};

// The step's name as the user reads it ("Blank Check", "Password", ...).
const char* FailureStepName(FailureStep step);

// "RETURN_OUT_FAILED" ... "RETURN_OK"; "RESULT <n>" for codes outside 0..5.
std::string ResultCodeName(int code);

struct FailureReason {
  FailureStep step = FailureStep::None;
  // The ISP command's name string when a command was involved (also when it
  // succeeded and the values it returned were wrong), else empty.
  std::string command;
  // That command's result code, or of a raw transfer; nothing when no
  // transfer was involved (a version rule, a declined question).
  std::optional<int> resultCode;
  // Checksum steps: the value the device returned and the one it should have.
  std::optional<uint32_t> received;
  std::optional<uint32_t> expected;
  // errno of the failed link transfer; 0 when none was reported.
  int linkErrno = 0;
  // Further words on the cause ("data report 40 of 2046 was not sent",
  // "boot loader 00 07 00 00 is not one of family 4").
  std::string detail;

  bool failed() const { return step != FailureStep::None; }
};

// One line: "<step>: <what went wrong>", for example
// "Blank Check: checksum 0000, expected FFFF" or
// "Erase: Enable Erase (0x04) answered without acknowledge (RETURN_ACK_FAILED)".
std::string FailureReasonText(const FailureReason& reason);

// A command that returned something other than RETURN_OK at that step. A
// transfer failure (RETURN_OUT_FAILED, RETURN_IN_FAILED) gets the errno of
// the run's link when it is noted (FailureNote).
FailureReason CommandFailure(FailureStep step, std::string_view command, int resultCode);

// A checksum that came back different from the one expected.
FailureReason ChecksumMismatch(FailureStep step, std::string_view command, uint32_t received,
                               uint32_t expected);

// A raw data report that could not be sent or read back (resultCode
// RETURN_OUT_FAILED or RETURN_IN_FAILED); the errno as above.
FailureReason TransferFailure(FailureStep step, int resultCode, std::string detail);

// A rule or an answer that ends the device without a failed transfer.
FailureReason RuleFailure(FailureStep step, std::string detail);

// RETURN_OUT_FAILED or RETURN_IN_FAILED: the link has an errno to tell.
bool IsTransferFailure(const FailureReason& reason);

// What a link errno tells the user. Access: no permission on the device
// (EACCES, EPERM); Unplugged: the device is gone (ENODEV, ENOENT, ESHUTDOWN);
// Busy: held by another program (EBUSY); IoError: the transfer failed in the
// kernel or on the wire (EIO, EPIPE); Other: any other errno; None: 0.
enum class LinkErrorKind { None, Access, Unplugged, Busy, IoError, Other };
LinkErrorKind ClassifyLinkErrno(int error);
// One sentence for the kinds that have their own (Access, Unplugged, Busy,
// IoError), ending in a full stop; empty for the others.
std::string LinkErrorSentence(LinkErrorKind kind);
// The first failed device's reason whose errno has a sentence of its own;
// nullptr when none has.
const FailureReason* FirstLinkFailure(std::span<const FailureReason> failures, uint32_t failedMask);

// Where a flow or sequence writes why it gave up. The caller may pass none
// (a test that only wants the answer). Every method answers false, so a
// failing step reads `return note.fail(...)`. With the run's link, a
// transfer failure takes that link's errno along.
class FailureNote {
 public:
  explicit FailureNote(FailureReason* into, const hid::HidLink* link = nullptr) : into_(into), link_(link) {}

  bool fail(FailureReason reason) const;
  // CheckCommandResult with the step: true for RETURN_OK, otherwise the
  // failure is traced and noted and the answer is false.
  bool command(FailureStep step, int resultCode, std::string_view name) const;

  FailureReason* target() const { return into_; }

 private:
  FailureReason* into_;
  const hid::HidLink* link_;
};

}  // namespace zisp
