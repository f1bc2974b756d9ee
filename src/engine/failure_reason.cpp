/*
 * Builds FailureReason records for the kinds of failure the engine notes and turns them into the
 * user's text. The builders fill different fields, and FailureReasonText picks its wording by
 * which fields are set. FailureNote hands a built reason to the caller's slot, adding the run
 * link's errno to a transfer failure. RunFailureSummary joins the text of every failed device and
 * ends with at most one link-error sentence, chosen by FirstLinkFailure.
 */
#include "engine/failure_reason.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/trace.h"
#include "engine/front_end.h"
#include "engine/reporting.h"
#include "hid/hid_link.h"
#include "isp/isp_command.h"

namespace zisp {

namespace {

// At least four uppercase digits, with no prefix; a wider value prints in full.
std::string Hex4(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// What a result code means, in the words of the command that returned it.
const char* ResultMeaning(int code) {
  switch (code) {
    case RETURN_OUT_FAILED: return "was not sent";
    case RETURN_IN_FAILED: return "got no answer";
    case RETURN_HEADER_FAILED: return "was answered with a wrong header";
    case RETURN_ACK_FAILED: return "answered without acknowledge";
    case RETURN_OK: return "succeeded";
    default: return "returned an unknown result";
  }
}

}  // namespace

// Only these two codes mean the link itself failed; header and acknowledge failures got an answer.
bool IsTransferFailure(const FailureReason& reason) {
  return reason.resultCode == RETURN_OUT_FAILED || reason.resultCode == RETURN_IN_FAILED;
}

LinkErrorKind ClassifyLinkErrno(int error) {
  switch (error) {
    case 0: return LinkErrorKind::None;
    case EACCES:
    case EPERM: return LinkErrorKind::Access;
    case ENODEV:
    case ENOENT:
    case ESHUTDOWN: return LinkErrorKind::Unplugged;
    case EBUSY: return LinkErrorKind::Busy;
    case EIO:
    case EPIPE: return LinkErrorKind::IoError;
    default: return LinkErrorKind::Other;
  }
}

std::string LinkErrorSentence(LinkErrorKind kind) {
  switch (kind) {
    case LinkErrorKind::Access:
      return "Access denied: this user may not open the device; install the device access rules.";
    case LinkErrorKind::Unplugged:
      return "The device is gone: it was unplugged or reset. Plug it in again, then start again.";
    case LinkErrorKind::Busy:
      return "The device is busy: another program holds it open. Close that program, then start again.";
    case LinkErrorKind::IoError:
      return "The USB transfer failed (I/O error or stalled request). Check the cable and the port, then "
             "start "
             "again.";
    default: return {};
  }
}

const FailureReason* FirstLinkFailure(std::span<const FailureReason> failures, uint32_t failedMask) {
  // The mask has 32 bits, so no more reasons are looked at; a failure whose errno is 0 or of kind
  // Other is passed over.
  for (size_t i = 0; i < failures.size() && i < 32; ++i) {
    if ((failedMask >> i & 1u) && !LinkErrorSentence(ClassifyLinkErrno(failures[i].linkErrno)).empty()) {
      return &failures[i];
    }
  }
  return nullptr;
}

const char* FailureStepName(FailureStep step) {
  switch (step) {
    case FailureStep::None: return "None";
    case FailureStep::DeviceFlow: return "Device Flow";
    case FailureStep::VendorCheck: return "Vendor Check";
    case FailureStep::BootModeEntry: return "Boot-Mode Entry";
    case FailureStep::IspModeEntry: return "ISP Mode Entry";
    case FailureStep::FirmwareVersion: return "Firmware Version";
    case FailureStep::FamilyCheck: return "Family Check";
    case FailureStep::VariantCheck: return "Variant Check";
    case FailureStep::ImageVersion: return "Image Version";
    case FailureStep::SecurityCheck: return "Security Check";
    case FailureStep::SecurityWord: return "Security Word";
    case FailureStep::ImageBuffer: return "Image Buffer";
    case FailureStep::Password: return "Password";
    case FailureStep::Encryption: return "Encryption";
    case FailureStep::CodeOption: return "Code Option";
    case FailureStep::XtalCheck: return "X'tal Check";
    case FailureStep::Erase: return "Erase";
    case FailureStep::BlankCheck: return "Blank Check";
    case FailureStep::Program: return "Program";
    case FailureStep::CodeOptionUpdate: return "Code Option Update";
    case FailureStep::Verify: return "Verify";
    case FailureStep::OptionPageErase: return "Option Page Erase";
    case FailureStep::OptionPageBlankCheck: return "Option Page Blank Check";
    case FailureStep::OptionPageVerify: return "Option Page Verify";
    case FailureStep::ReturnUserMode: return "Return User Mode";
  }
  return "Unknown";
}

std::string ResultCodeName(int code) {
  switch (code) {
    case RETURN_OUT_FAILED: return "RETURN_OUT_FAILED";
    case RETURN_IN_FAILED: return "RETURN_IN_FAILED";
    case RETURN_HEADER_FAILED: return "RETURN_HEADER_FAILED";
    case RETURN_ACK_FAILED: return "RETURN_ACK_FAILED";
    case RETURN_OK: return "RETURN_OK";
    default: return "RESULT " + std::to_string(code);
  }
}

std::string FailureReasonText(const FailureReason& r) {
  std::string text = FailureStepName(r.step);
  std::string what;
  const auto add = [&what](const std::string& part) {
    if (part.empty()) return;
    if (!what.empty()) what += ", ";
    what += part;
  };
  // Precedence: the checksum pair, else the command with its result, else a bare non-OK code; the
  // detail and errno always follow. ChecksumMismatch with 0x0000 and 0xFFFF at Blank Check reads
  // "Blank Check: checksum 0000, expected FFFF".
  if (r.received && r.expected) {
    add("checksum " + Hex4(*r.received) + ", expected " + Hex4(*r.expected));
  } else if (!r.command.empty() && r.resultCode) {
    add(r.command + " " + ResultMeaning(*r.resultCode) + " (" + ResultCodeName(*r.resultCode) + ")");
  } else if (r.resultCode && *r.resultCode != RETURN_OK && r.detail.empty()) {
    add(ResultCodeName(*r.resultCode));
  }
  add(r.detail);
  if (r.linkErrno != 0) {
    add("errno " + std::to_string(r.linkErrno) + " (" + std::strerror(r.linkErrno) + ")");
  }
  if (!what.empty()) text += ": " + what;
  return text;
}

std::string RunFailureSummary(const RunOutcome& outcome) {
  if (outcome.succeeded) return {};
  // A run that tried no device gets this line whatever the failure records hold.
  if (outcome.attemptedMask == 0) return "No device was selected.";
  std::string line;
  for (int index = 0; index < static_cast<int>(outcome.failures.size()); ++index) {
    if ((outcome.failedMask & (1u << index)) == 0) continue;
    if (!line.empty()) line += "; ";
    line += "Device " + std::to_string(index) + " failed";
    const FailureReason& reason = outcome.failures[static_cast<size_t>(index)];
    // A device that failed without a noted reason shows only "Device n failed".
    if (reason.failed()) line += " at " + FailureReasonText(reason);
  }
  if (const FailureReason* link = FirstLinkFailure(outcome.failures, outcome.failedMask)) {
    // One sentence at most, even when several devices failed with link errors.
    line += ". " + LinkErrorSentence(ClassifyLinkErrno(link->linkErrno));
  }
  return line;
}

FailureReason CommandFailure(FailureStep step, std::string_view command, int resultCode) {
  FailureReason r;
  r.step = step;
  // Some name strings end in a space, which the trace line keeps.
  while (!command.empty() && command.back() == ' ') command.remove_suffix(1);
  // After the trim, a name such as "Enable Erase " is stored as "Enable Erase".
  r.command = std::string(command);
  r.resultCode = resultCode;
  return r;
}

FailureReason ChecksumMismatch(FailureStep step, std::string_view command, uint32_t received,
                               uint32_t expected) {
  FailureReason r;
  r.step = step;
  r.command = std::string(command);
  // The command itself succeeded; the values it returned are what failed.
  r.resultCode = RETURN_OK;
  r.received = received;
  r.expected = expected;
  return r;
}

FailureReason TransferFailure(FailureStep step, int resultCode, std::string detail) {
  FailureReason r;
  r.step = step;
  r.resultCode = resultCode;
  // TransferFailure at Program with RETURN_OUT_FAILED and "data report 40 of 2046 was not sent"
  // stores "data report 40 of 2046 was not sent (RETURN_OUT_FAILED)".
  r.detail = std::move(detail) + " (" + ResultCodeName(resultCode) + ")";
  return r;
}

FailureReason RuleFailure(FailureStep step, std::string detail) {
  FailureReason r;
  r.step = step;
  r.detail = std::move(detail);
  return r;
}

bool FailureNote::fail(FailureReason reason) const {
  // The errno is read here, right after the failed transfer, from the link
  // the run used: another run's link (a gang, a station's lanes) or the
  // default one knows nothing of this transfer.
  if (link_ != nullptr && IsTransferFailure(reason) && reason.linkErrno == 0)
    reason.linkErrno = link_->lastErrno();
  // An errno the reason already carries is kept; with no slot the reason is dropped, and the
  // answer is false either way.
  if (into_ != nullptr) *into_ = std::move(reason);
  return false;
}

bool FailureNote::command(FailureStep step, int resultCode, std::string_view name) const {
  // Only a result CheckCommandResult refuses builds a reason, so a passing command costs no
  // record.
  if (CheckCommandResult(resultCode, name)) return true;
  return fail(CommandFailure(step, name, resultCode));
}

}  // namespace zisp
