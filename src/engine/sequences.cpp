/*
 * Runs the ISP programming sequences of the chip families over a run's context: erase and blank
 * check, the main program area, the code option or option pages, the verify and the return to user
 * mode. Each Sequence function builds a Ctx from the run's profile, which first checks that the
 * image buffer holds every byte the sequence will read, then chains step helpers that return false
 * at the first failing command and record why in the FailureNote. Commands go out in the direct or
 * polled 8-byte generation, or through the 64-byte calls. Progress and stage go to the front end,
 * and the stage also goes into the saved control-state byte.
 */
#include "engine/sequences.h"

#include <algorithm>
#include <optional>
#include <span>

#include "common/pacing.h"
#include "common/trace.h"
#include "engine/front_end.h"
#include "engine/reporting.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "isp/isp_command.h"

namespace zisp {

namespace {

using Bytes4 = ISP_Command::Bytes4;
using Bytes8 = ISP_Command::Bytes8;
using Bytes16 = ISP_Command::Bytes16;

// Fixed-extent views of one report's bytes; the caller keeps at+8 or at+64 inside the buffer,
// which MakeCtx's size check backs.
std::span<const uint8_t, 8> Report8(const uint8_t* at) { return std::span<const uint8_t, 8>(at, 8); }
std::span<const uint8_t, 64> Report64(const uint8_t* at) { return std::span<const uint8_t, 64>(at, 64); }

// The sequences' step outcomes; why a device failed is traced as an error
// by the worker, with the whole reason.
void Trace(const char* text) { traceAt(TraceArea::Engine, TraceLevel::Info, "%s", text); }
// A step that did not do all it should and yet lets the device succeed.
void TraceWarning(const char* text) { traceAt(TraceArea::Engine, TraceLevel::Warn, "%s", text); }

// Everything a sequence works on, gathered once from the run.
struct Ctx {
  RunContext& run;
  const ProgrammingJob& job;
  ISP_Command& isp;
  // The chip parameters of the run's profile row; the reference stays valid as long as the run.
  const ChipParameters& B;
  // The run's own buffer for the family, taken from the profile; some steps write the code option
  // into it.
  std::span<uint8_t> image;
  FailureNote note;
  // Direct8 unless a polled skeleton sets Polled8; the option-page and 64-byte commands ignore it.
  CommandGeneration gen = CommandGeneration::Direct8;

  bool polled() const { return gen == CommandGeneration::Polled8; }
  // The name a failed command is traced and reported under, by generation.
  const char* name(const char* direct, const char* polledName) const {
    return polled() ? polledName : direct;
  }

  // A command's result at a step: true for RETURN_OK, else noted.
  bool check(FailureStep step, int code, std::string_view name) const {
    return note.command(step, code, name);
  }
  bool fail(FailureReason reason) const { return note.fail(std::move(reason)); }

  void progress(int percent) const {
    if (job.frontEnd != nullptr) job.frontEnd->setProgress(percent);
  }
  void stage(int s) const {
    // Writes the stage into the byte the window restores at the end; WithStage keeps only the low
    // two bits of s.
    if (job.savedUiFlags != nullptr) *job.savedUiFlags = WithStage(*job.savedUiFlags, s);
    if (job.frontEnd != nullptr) job.frontEnd->setStage(s);
  }
  // The code-option address is in words, so the byte offset doubles it: word 0x1FF8 gives byte
  // 0x3FF0.
  uint32_t optionOffset() const { return 2 * B.codeOptionAddr; }
};

// Builds the context; nothing when the family has no selected row, or the
// image is too small for what the row asks (a buffer that Start never set
// must not turn into reads past its end).
std::optional<Ctx> MakeCtx(RunContext& run, size_t neededBytes, FailureReason* why) {
  const FailureNote note(why, &run.link());
  const FamilyProfile* row = &run.profile;
  if (row->params == nullptr) {
    note.fail(RuleFailure(FailureStep::ImageBuffer, "no chip parameters were selected"));
    return std::nullopt;
  }
  // Rejects a buffer shorter than the sequence needs before any command is sent, so no later step
  // reads past its end.
  if (row->image.size() < neededBytes) {
    trace(TraceArea::Engine, "Image buffer too small: %s bytes, %s needed",
          std::to_string(row->image.size()).c_str(), std::to_string(neededBytes).c_str());
    note.fail(RuleFailure(FailureStep::ImageBuffer, "the image buffer holds " +
                                                        std::to_string(row->image.size()) + " bytes, " +
                                                        std::to_string(neededBytes) + " needed"));
    return std::nullopt;
  }
  // Ctx holds references into run, so it must not outlive the run.
  return Ctx{run, run.job, run.isp, *row->params, row->image, note};
}

Bytes4 Password(const Ctx& c) {
  Bytes4 password{};
  if (c.job.passwordBytes != nullptr) std::copy_n(c.job.passwordBytes, 4, password.begin());
  return password;
}

// A chip row that the flow never selected (a sequence called on its own).
bool NoParameters(FailureReason* why) {
  return FailureNote(why).fail(RuleFailure(FailureStep::ImageBuffer, "no chip parameters were selected"));
}

// k is zero-based and the message counts from one: k 0 of n 64 reads "data report 1 of 64".
FailureReason DataReportNotSent(uint32_t k, uint32_t n) {
  return TransferFailure(
      FailureStep::Program, RETURN_OUT_FAILED,
      "data report " + std::to_string(k + 1) + " of " + std::to_string(n) + " was not sent");
}

// The commands of the sequence's generation, each through the result check.
bool CmdPassword(Ctx& c) {
  return c.check(FailureStep::Password, c.isp.CompareISPPassword(c.gen, Password(c)),
                 c.name(isp_name::kCompareISPPassword, isp_name::kCompareISPPasswordPolled));
}

bool CmdEncryption0(Ctx& c) {
  return c.check(FailureStep::Encryption, c.isp.SetEncryptionAlgorithm(c.gen, 0),
                 c.name(isp_name::kSetEncryptionAlgorithm, isp_name::kSetEncryptionAlgorithmPolled));
}

bool CmdGetCodeOption(Ctx& c, FailureStep step, Bytes8& out) {
  return c.check(step, c.isp.GetCodeOption(c.gen, out),
                 c.name(isp_name::kGetCodeOption, isp_name::kGetCodeOptionPolled));
}

bool CmdSetCodeOption(Ctx& c, const Bytes8& in) {
  return c.check(FailureStep::CodeOptionUpdate, c.isp.SetCodeOption(c.gen, in),
                 c.name(isp_name::kSetCodeOption, isp_name::kSetCodeOptionPolled));
}

// The name string of the checksum command of the sequence's generation.
const char* CheckSumName(const Ctx& c) {
  return c.name(isp_name::kGetCheckSum, isp_name::kGetCheckSumPolled);
}

bool CmdCheckSum(Ctx& c, FailureStep step, uint16_t& sum) {
  return c.check(step, c.isp.GetCheckSum(c.gen, 0, sum), CheckSumName(c));
}

// Steps before the erase that some sequences add after the password.
enum class PreErase { None, Encryption, XtalThenEncryption };

// Password, the pre-erase steps, the chip erase with its paced progress, the
// blank check, and the entry into the programming stage.
bool EraseAndBlankCheck(Ctx& c, PreErase pre) {
  if (!CmdPassword(c)) return false;
  // Only this variant reads the device's code option before the erase and asks about a differing
  // X'tal setting.
  if (pre == PreErase::XtalThenEncryption) {
    Bytes8 option{};
    if (!CmdGetCodeOption(c, FailureStep::CodeOption, option)) return false;
    if (!CheckXtalOption(c.run, option.data())) {
      return c.fail(RuleFailure(FailureStep::XtalCheck,
                                "the X'tal bits of the device's code option differ from the "
                                "image's and the user did not confirm"));
    }
  }
  // Both non-None variants send the encryption command after the password.
  if (pre != PreErase::None && !CmdEncryption0(c)) return false;

  c.stage(STAGE_CHIP_ERASING);
  c.progress(0);
  // The command takes a 16-bit start and an 8-bit page count, so the row's values are cut to those
  // widths.
  const uint16_t start = static_cast<uint16_t>(c.B.eraseStartAddr);
  const uint8_t pages = static_cast<uint8_t>(c.B.erasePageCount);
  const char* eraseName = c.name(isp_name::kEnableErase, isp_name::kEnableErasePolled);
  if (!c.check(FailureStep::Erase, c.isp.EnableErase(c.gen, start, pages), eraseName)) return false;
  // The erase runs in the device meanwhile; this is its whole wait.
  for (int i = 1; i <= 100; ++i) {
    c.progress(i);
    PacingWait(static_cast<uint32_t>(c.job.eraseStepDelayMs));
  }
  if (!c.check(FailureStep::Erase, c.isp.CheckEraseResult(c.gen), eraseName)) return false;
  Trace("Chip Erase OK!!");

  uint16_t sum = 0;
  if (!CmdCheckSum(c, FailureStep::BlankCheck, sum)) return false;
  // A blank device must return the row's blank checksum; any other value fails the sequence before
  // programming.
  if (sum != c.B.blankCheckSum) {
    Trace("Blank Check Failed!!");
    return c.fail(ChecksumMismatch(FailureStep::BlankCheck, CheckSumName(c), sum, c.B.blankCheckSum));
  }
  Trace("Blank Check OK!!");

  c.stage(STAGE_PROGRAMMING);
  c.progress(0);
  return true;
}

// Writes the main program area in 8-byte reports from startWord.
bool ProgramMain8(Ctx& c, uint16_t startWord) {
  const uint16_t n = static_cast<uint16_t>(c.B.programBlockCount);
  if (!c.check(FailureStep::Program, c.isp.EnableProgram(c.gen, startWord, n),
               c.name(isp_name::kEnableProgram, isp_name::kEnableProgramPolled)))
    return false;
  // startWord is in words; report k starts at byte 2*startWord + 8k, e.g. word 8 puts report 0 at
  // byte 16.
  const size_t base = 2u * startWord;
  for (uint32_t k = 0; k < n; ++k) {
    if (!c.isp.WriteReport8(Report8(c.image.data() + base + 8 * k))) {
      Trace("Program Failed!!");
      return c.fail(DataReportNotSent(k, n));
    }
    c.run.flow.imageDataSent = true;
    // Only the direct generation waits the write delay; the polled generation waits for an
    // acknowledgement instead.
    if (!c.polled()) PacingWait(static_cast<uint32_t>(c.job.writeDelayMs));
    // Progress runs 1..100: with n 200, k 0 gives 1 and k 199 gives 99 + 1 = 100.
    c.progress(static_cast<int>(100 * k / n) + 1);
    PacingWait(static_cast<uint32_t>(c.job.progressDelayMs));
    if (c.polled()) {
      // Each report is acknowledged by the device; give it three reads.
      bool acknowledged = false;
      bool lastReadFailed = false;
      // Up to three reads; an answer counts only when its byte 4 is 0xFA.
      for (int read = 0; read < 3 && !acknowledged; ++read) {
        std::array<uint8_t, 8> answer{};
        lastReadFailed = !c.isp.ReadReport8(answer);
        acknowledged = !lastReadFailed && answer[4] == 0xFA;
      }
      if (!acknowledged) {
        // The code tells a failed last read from answers that came without the acknowledgement.
        return c.fail(TransferFailure(FailureStep::Program,
                                      lastReadFailed ? RETURN_IN_FAILED : RETURN_ACK_FAILED,
                                      "data report " + std::to_string(k + 1) + " of " + std::to_string(n) +
                                          " was not acknowledged within 3 reads"));
      }
    }
  }
  return true;
}

// Keeps the device's first code-option word and writes the rest of the
// image's code option, unless the device's security bits forbid it.
bool UpdateCodeOptionInPlace(Ctx& c) {
  Bytes8 device{};
  if (!CmdGetCodeOption(c, FailureStep::CodeOptionUpdate, device)) return false;
  // Updating needs every security-mask bit set in the device's byte 6; with mask 0x0C, 0x08 skips
  // the update and the device still succeeds.
  if ((device[6] & c.B.securityMask) != c.B.securityMask) {
    TraceWarning("Security bit is Enabled. Code Option can not be updated!!");
    return true;
  }
  uint8_t* inImage = c.image.data() + c.optionOffset();
  // The device's first word is written into the image buffer itself, so the option sent and any
  // later read of the buffer carry it.
  inImage[0] = device[0];
  inImage[1] = device[1];
  Bytes8 option{};
  std::copy_n(inImage, 8, option.begin());
  if (!CmdSetCodeOption(c, option)) return false;
  Bytes8 readBack{};
  if (!CmdGetCodeOption(c, FailureStep::CodeOptionUpdate, readBack)) return false;
  // A read-back that differs is only a warning; the device can still succeed.
  if (readBack != option) TraceWarning("Update Code Option failed!!");
  return true;
}

bool VerifyUserCode(Ctx& c) {
  uint16_t sum = 0;
  if (!CmdCheckSum(c, FailureStep::Verify, sum)) return false;
  // The expected value is the 16-bit byte sum of the first userCodeBytes bytes of the image
  // buffer.
  const uint16_t expected = ByteSum16(c.image.first(c.B.userCodeBytes));
  if (sum != expected) {
    Trace("Data Verify Failed!!");
    return c.fail(ChecksumMismatch(FailureStep::Verify, CheckSumName(c), sum, expected));
  }
  return true;
}

size_t Needed8(const ChipParameters& B, uint32_t firstByte, uint32_t reportBytes) {
  // The bytes a skeleton reads: the program reports, the user code for the checksum, and the code
  // option plus 16; e.g. option word 0x1FF8 needs 0x3FF0 + 16 = 0x4000.
  const size_t program = firstByte + size_t{reportBytes} * (B.programBlockCount & 0xFFFF);
  return std::max({program, size_t{B.userCodeBytes}, size_t{2} * B.codeOptionAddr + 16});
}

enum class CodeOption { InPlace, None };

// The skeleton shared by the sequences that program from word 8 (or word 4
// when polled) and treat the code option in place.
bool RunSkeleton(RunContext& run, bool polled, PreErase pre, CodeOption option, FailureReason* why) {
  const FamilyProfile* row = &run.profile;
  if (row->params == nullptr) return NoParameters(why);
  // Polled chips program from word 4 (byte 8), the others from word 8 (byte 16).
  const uint16_t startWord = polled ? 4 : 8;
  auto ctx = MakeCtx(run, Needed8(*row->params, 2u * startWord, 8), why);
  if (!ctx) return false;
  Ctx& c = *ctx;
  c.gen = polled ? CommandGeneration::Polled8 : CommandGeneration::Direct8;

  if (!EraseAndBlankCheck(c, pre)) return false;
  if (!ProgramMain8(c, startWord)) return false;
  Trace("Program OK!!");
  c.progress(100);
  if (option == CodeOption::InPlace && !UpdateCodeOptionInPlace(c)) return false;
  if (!VerifyUserCode(c)) return false;
  Trace("Data Verify OK!!");
  // Only the polled return to user mode is checked; the direct one's result is not read.
  if (polled) {
    return c.check(FailureStep::ReturnUserMode, c.isp.ReturnUserModePolled(),
                   isp_name::kReturnUserModePolled);
  }
  c.isp.ReturnUserMode();
  return true;
}

// Erases and blank-checks one option page of 512 bytes at pageWord.
bool EraseOptionPage(Ctx& c, uint16_t pageWord) {
  // The option page uses the direct commands on one page, whatever the sequence's generation.
  if (!c.check(FailureStep::OptionPageErase, c.isp.EnableErase(pageWord, 1), isp_name::kEnableErase))
    return false;
  // Ten erase-step waits make the whole wait for the one page.
  for (int i = 0; i < 10; ++i) PacingWait(static_cast<uint32_t>(c.job.eraseStepDelayMs));
  uint16_t sum = 0;
  if (!c.check(FailureStep::OptionPageBlankCheck, c.isp.GetPageCheckSum(pageWord, sum),
               isp_name::kGetCheckSum))
    return false;
  constexpr uint16_t kBlankPageSum = 0xFE00;
  // A blank page must sum to this fixed value; anything else fails before the page is written.
  if (sum != kBlankPageSum) {
    Trace("Code Option Blank Check Failed!!");
    return c.fail(
        ChecksumMismatch(FailureStep::OptionPageBlankCheck, isp_name::kGetCheckSum, sum, kBlankPageSum));
  }
  Trace("Code Option Blank Check OK!!");
  return true;
}

bool VerifyOptionPage(Ctx& c, uint16_t pageWord, std::span<const uint8_t> page) {
  uint16_t sum = 0;
  if (!c.check(FailureStep::OptionPageVerify, c.isp.GetPageCheckSum(pageWord, sum), isp_name::kGetCheckSum))
    return false;
  const uint16_t expected = ByteSum16(page);
  if (sum != expected) {
    Trace("Code Option Data Verify Failed!!");
    return c.fail(ChecksumMismatch(FailureStep::OptionPageVerify, isp_name::kGetCheckSum, sum, expected));
  }
  Trace("Code Option Data Verify OK!!");
  return true;
}

// Reads the four code-option parts; false on a failed command. `proceed` is
// cleared when the device's security forbids touching the option page.
bool ReadOptionForPage(Ctx& c, Bytes16& option, bool& proceed) {
  if (!c.check(FailureStep::CodeOptionUpdate, c.isp.GetCodeOption16(option), isp_name::kGetCodeOption))
    return false;
  // Unlike UpdateCodeOptionInPlace, this reads byte 14 and any one set mask bit is enough: with
  // mask 0x0C, 0x08 proceeds.
  proceed = (option[14] & c.B.securityMask) != 0;
  Trace(proceed ? "Security bit is disable. Code Option will be updated!!"
                : "Security bit is Enabled. Code Option can not be updated!!");
  return true;
}

// The option page at word F00 of the chips with two option pages.
bool OptionPageProcedure(Ctx& c) {
  constexpr uint16_t kPageWord = 0xF00;
  Bytes16 co{};
  bool proceed = false;
  if (!ReadOptionForPage(c, co, proceed)) return false;
  if (!proceed) return true;
  if (!EraseOptionPage(c, kPageWord)) return false;

  auto& page = c.run.optionPage;
  const uint8_t* img = c.image.data();
  // The page's first 0x1F0 bytes stay the fixed content copied in when the context was built; only
  // the tail is rebuilt per device.
  for (int i = 0; i < 8; ++i) page[0x1F0 + i] = co[i];
  page[0x1F8] = img[0x1FF8];
  page[0x1F9] = img[0x1FF9];
  page[0x1FA] = co[10];
  // All bits but bit 0 come from the image; bit 0 keeps the device's value.
  page[0x1FB] = static_cast<uint8_t>((img[0x1FFB] & ~0x01) | (co[11] & 0x01));
  page[0x1FC] = img[0x1FFC];
  page[0x1FD] = img[0x1FFD];
  // Bits 0-4 come from the image with bit 4 forced on, bits 5-6 from the device, bit 7 only when
  // both have it: image 0x8A and device 0x60 give 0x7A.
  page[0x1FE] =
      static_cast<uint8_t>((img[0x1FFE] & 0x1F) | 0x10 | (co[14] & 0x60) | (img[0x1FFE] & co[14] & 0x80));
  page[0x1FF] = img[0x1FFF];

  // The page's last report goes first, then the rest of the page.
  if (!c.check(FailureStep::CodeOptionUpdate, c.isp.EnableProgram(0xFFC, 1), isp_name::kEnableProgram))
    return false;
  if (c.isp.WriteReport8(Report8(page.data() + 0x1F8))) {
    PacingWait(static_cast<uint32_t>(c.job.writeDelayMs));
    PacingWait(static_cast<uint32_t>(c.job.progressDelayMs));
    // 63 reports of 8 bytes cover page bytes 0..0x1F7, the part before the tail already written.
    if (!c.check(FailureStep::CodeOptionUpdate, c.isp.EnableProgram(kPageWord, 63), isp_name::kEnableProgram))
      return false;
  }
  for (int b = 0; b < 63; ++b) {
    if (!c.isp.WriteReport8(Report8(page.data() + 8 * b))) {
      TraceWarning("Code Option Program Failed!!");
      // A failed write stops the loop with only a warning; the page checksum that follows decides.
      break;
    }
    PacingWait(static_cast<uint32_t>(c.job.writeDelayMs));
    PacingWait(static_cast<uint32_t>(c.job.progressDelayMs));
  }
  return VerifyOptionPage(c, kPageWord, page);
}

// The option page at word 3F00, taken from the image's own bytes 7E00..7FFF.
bool OptionPage64Procedure(Ctx& c) {
  constexpr uint16_t kPageWord = 0x3F00;
  constexpr size_t kPageByte = 0x7E00;
  Bytes16 co{};
  bool proceed = false;
  if (!ReadOptionForPage(c, co, proceed)) return false;
  if (!proceed) return true;
  if (!EraseOptionPage(c, kPageWord)) return false;

  uint8_t* img = c.image.data();
  // Device option bytes 0..10 go to image bytes 0x7FF0..0x7FFA; the image buffer itself is
  // changed.
  for (int i = 0; i <= 10; ++i) img[0x7FF0 + i] = co[i];
  // Bits 2-7 stay the image's, bits 0-1 come from the device.
  img[0x7FFB] = static_cast<uint8_t>((img[0x7FFB] & 0xFC) | (co[11] & 0x03));
  img[0x7FFC] = co[12];
  img[0x7FFD] = co[13];

  // Eight reports of 64 bytes: 512 bytes from byte 0x7E00, which is word 0x3F00.
  if (!c.check(FailureStep::CodeOptionUpdate, c.isp.EnableProgram(kPageWord, 8), isp_name::kEnableProgram))
    return false;
  for (int b = 0; b < 8; ++b) {
    if (!c.isp.WriteReport64(Report64(img + kPageByte + 64 * b))) {
      TraceWarning("Code Option Program Failed!!");
      break;
    }
    PacingWait(static_cast<uint32_t>(c.job.writeDelayMs));
    PacingWait(static_cast<uint32_t>(c.job.progressDelayMs));
  }
  return VerifyOptionPage(c, kPageWord, c.image.subspan(kPageByte, kOptionPageSize));
}

// The 32-bit sequence's checksums come in a plain 64-byte read whose own
// success is not tested: the value decides, and a read that failed leaves
// the previous answer in the buffer, which the reason says.
FailureReason Answer64Mismatch(FailureStep step, bool read, uint16_t received, uint16_t expected) {
  FailureReason r = ChecksumMismatch(step, "", received, expected);
  // RETURN_OK marks a read that worked, so the reason is a value mismatch; otherwise the answer
  // read is reported as failed.
  r.resultCode = read ? RETURN_OK : RETURN_IN_FAILED;
  if (!read) {
    r.detail = "the answer could not be read";
  }
  return r;
}

// The 32-bit erase: the password, the erase of the row's pages with its
// paced progress, and the blank check, whose read is judged by the value alone.
bool EraseAndBlankCheck32(Ctx& c, std::array<uint8_t, 64>& answer) {
  const ChipParameters& B = c.B;
  if (!c.check(FailureStep::Password, c.isp.CompareISPPassword64(), isp_name::kCompareISPPassword))
    return false;
  c.stage(STAGE_CHIP_ERASING);
  c.progress(0);
  if (!c.check(FailureStep::Erase,
               c.isp.EnableErase64(static_cast<uint16_t>(B.eraseStartAddr),
                                   static_cast<uint8_t>(B.erasePageCount)),
               isp_name::kEnableErase))
    return false;
  // Each of the 100 progress steps waits this many erase steps, e.g. 3 gives 300 waits in all.
  const uint32_t waitsPerStep = B.eraseWaitFactor & 0xFFFF;
  for (int i = 1; i <= 100; ++i) {
    c.progress(i);
    for (uint32_t w = 0; w < waitsPerStep; ++w) PacingWait(static_cast<uint32_t>(c.job.eraseStepDelayMs));
  }
  const bool blankRead = c.isp.ReadReport64(answer);
  // The checksum is little-endian in bytes 8 and 9: 0x34 then 0x12 gives 0x1234, judged even when
  // the read failed.
  const uint16_t blank = static_cast<uint16_t>(answer[8] | (answer[9] << 8));
  if (blank != B.blankCheckSum) {
    Trace("Blank Check Failed!!");
    return c.fail(Answer64Mismatch(FailureStep::BlankCheck, blankRead, blank, B.blankCheckSum));
  }
  Trace("Blank Check OK!!");
  return true;
}

// The image's n data reports of 64 bytes, paced, with the progress after each.
bool SendImage32(Ctx& c, uint16_t n) {
  for (uint32_t k = 0; k < n; ++k) {
    if (!c.isp.WriteReport64(Report64(c.image.data() + 64 * k))) {
      Trace("Program Failed!!");
      return c.fail(DataReportNotSent(k, n));
    }
    c.run.flow.imageDataSent = true;
    PacingWait(static_cast<uint32_t>(c.job.writeDelayMs));
    c.progress(static_cast<int>(100 * k / n) + 1);
    PacingWait(static_cast<uint32_t>(c.job.progressDelayMs));
  }
  Trace("Program OK!!");
  return true;
}

}  // namespace

bool CheckXtalOption(RunContext& run, const uint8_t deviceOption[8]) {
  const FamilyProfile* row = &run.profile;
  if (row->params == nullptr) return false;
  const ChipParameters& B = *row->params;
  // Byte 6 of the image's code option; an image too short for it counts as a mismatch and no
  // question is asked.
  const size_t at = 2 * size_t{B.codeOptionAddr} + 6;
  if (at >= row->image.size()) return false;
  const uint16_t m = B.xtalMask;
  if ((deviceOption[6] & m) == (row->image[at] & m)) return true;
  // Without a front end nobody can confirm, so a mismatch refuses.
  if (run.job.frontEnd == nullptr) return false;
  return run.job.frontEnd->askXtalQuestion(kXtalMismatchQuestion);
}

bool SequenceBasic(RunContext& run, FailureReason* why) {
  return RunSkeleton(run, false, PreErase::None, CodeOption::InPlace, why);
}

bool SequenceBasicEnc(RunContext& run, FailureReason* why) {
  return RunSkeleton(run, false, PreErase::Encryption, CodeOption::InPlace, why);
}

bool SequenceXtalCheck(RunContext& run, FailureReason* why) {
  return RunSkeleton(run, false, PreErase::XtalThenEncryption, CodeOption::InPlace, why);
}

bool SequencePolled(RunContext& run, FailureReason* why) {
  return RunSkeleton(run, true, PreErase::XtalThenEncryption, CodeOption::InPlace, why);
}

bool SequenceNoOption(RunContext& run, FailureReason* why) {
  return RunSkeleton(run, false, PreErase::None, CodeOption::None, why);
}

bool SequenceOptionPages(RunContext& run, FailureReason* why) {
  const FamilyProfile* row = &run.profile;
  if (row->params == nullptr) return NoParameters(why);
  // At least 0x2000 bytes, because the option-page tail reads image bytes up to 0x1FFF.
  auto ctx = MakeCtx(run, std::max(Needed8(*row->params, 16, 8), size_t{0x2000}), why);
  if (!ctx) return false;
  Ctx& c = *ctx;

  if (!EraseAndBlankCheck(c, PreErase::None)) return false;
  // Unlike the skeletons, the main-area verify comes before the option page and the code option is
  // not updated in place.
  if (!ProgramMain8(c, 8)) return false;
  Trace("Program OK!!");
  if (!VerifyUserCode(c)) return false;
  if (!OptionPageProcedure(c)) return false;
  Trace("Data Verify OK!!");
  c.progress(100);
  c.isp.ReturnUserMode();
  return true;
}

bool SequenceOptionPages64(RunContext& run, FailureReason* why) {
  const ProgrammingJob& job = run.job;
  const FamilyProfile* row = &run.profile;
  if (row->params == nullptr) return NoParameters(why);
  // Reports of 64 bytes from byte 0, and at least 0x8000 bytes for the option page at
  // 0x7E00..0x7FFF.
  auto ctx = MakeCtx(run, std::max(Needed8(*row->params, 0, 64), size_t{0x8000}), why);
  if (!ctx) return false;
  Ctx& c = *ctx;

  if (!EraseAndBlankCheck(c, PreErase::None)) return false;
  const uint16_t n = static_cast<uint16_t>(c.B.programBlockCount);
  if (!c.check(FailureStep::Program, c.isp.EnableProgram(0, n), isp_name::kEnableProgram)) return false;
  for (uint32_t k = 0; k < n; ++k) {
    if (!c.isp.WriteReport64(Report64(c.image.data() + 64 * k))) {
      Trace("Program Failed!!");
      return c.fail(DataReportNotSent(k, n));
    }
    run.flow.imageDataSent = true;
    PacingWait(static_cast<uint32_t>(job.writeDelayMs));
    // Progress tops out at 95 here, e.g. n 100 and k 99 give 94 + 1; the 100 comes after the
    // option page.
    c.progress(static_cast<int>(95 * k / n) + 1);
    PacingWait(static_cast<uint32_t>(job.progressDelayMs));
    // Each report waits the progress delay twice.
    PacingWait(static_cast<uint32_t>(job.progressDelayMs));
  }
  Trace("Program OK!!");
  if (!VerifyUserCode(c)) return false;
  if (!OptionPage64Procedure(c)) return false;
  Trace("Data Verify OK!!");
  c.progress(100);
  c.isp.ReturnUserMode();
  return true;
}

uint16_t SecurityWordForLevel(int securityLevel, int familyCode) {
  switch (securityLevel) {
    // Level 0 takes the family's own word, or 0xFFFF for a family without rules; any level other
    // than 0..2 gets the last word.
    case 0: {
      const FamilyRules* rules = FindFamilyRules(familyCode);
      return rules != nullptr ? rules->securityWordLevel0 : 0xFFFF;
    }
    case 1: return 0x5A5A;
    case 2: return 0xA5A5;
    default: return 0x55AA;
  }
}

bool Sequence32(RunContext& run, FailureReason* why) {
  const ProgrammingJob& job = run.job;
  const FamilyProfile* row = &run.profile;
  if (row->params == nullptr) return NoParameters(why);
  const ChipParameters& B = *row->params;
  const uint16_t n = static_cast<uint16_t>(B.programBlockCount);
  // The buffer must hold both the n 64-byte reports and imageSize bytes for the verify sum.
  auto ctx = MakeCtx(run, std::max(size_t{64} * n, size_t{B.imageSize}), why);
  if (!ctx) return false;
  Ctx& c = *ctx;
  FlowValues& flow = run.flow;
  auto& answer = run.answer64;
  const int family = job.familyCode;
  const FamilyRules* rules = FindFamilyRules(family);
  if (rules == nullptr) {
    return c.fail(RuleFailure(FailureStep::DeviceFlow, "family " + std::to_string(family) + " has no rules"));
  }
  // Families that do not erase skip the password, erase and blank check and go straight to the
  // programming stage.
  const bool noErase = !rules->erasesBeforeProgram;

  flow.securityWord = SecurityWordForLevel(job.securityLevel, family);

  if (!noErase && !EraseAndBlankCheck32(c, answer)) return false;

  c.stage(STAGE_PROGRAMMING);
  c.progress(0);
  if (!c.check(FailureStep::Program, c.isp.EnableProgram64(0, n), isp_name::kEnableProgram)) return false;
  if (rules->programSettleMs != 0) PacingWait(rules->programSettleMs);
  if (!SendImage32(c, n)) return false;
  c.progress(100);

  const bool verifyRead = c.isp.ReadReport64(answer);
  const uint16_t verify = static_cast<uint16_t>(answer[8] | (answer[9] << 8));
  // The 32-bit verify compares a 16-bit word sum over imageSize bytes, not the byte sum of the
  // 8-bit sequences.
  const uint16_t expected = WordSum16(c.image.first(B.imageSize));
  if (verify != expected) {
    Trace("Data Verify Failed!!");
    return c.fail(Answer64Mismatch(FailureStep::Verify, verifyRead, verify, expected));
  }
  Trace("Data Verify OK!!");

  // The security word goes out low byte first, in bytes 2 and 3 of the option word.
  flow.deviceOptionWord[2] = static_cast<uint8_t>(flow.securityWord & 0xFF);
  flow.deviceOptionWord[3] = static_cast<uint8_t>(flow.securityWord >> 8);
  // The word goes out after the verify unless the flow wrote it already or
  // the device holds the requested level.
  const bool writeSecurity = rules->security != SecurityMode::BeforeProgram &&
                             !(rules->security == SecurityMode::KeepLevel && !flow.securityWriteNeeded);
  if (writeSecurity &&
      !c.check(FailureStep::SecurityWord, c.isp.SetEncryptionAlgorithm64(flow.deviceOptionWord),
               isp_name::kSetEncryptionAlgorithm))
    return false;
  // The return to user mode is sent without checking its result.
  c.isp.ReturnUserMode();
  return true;
}

}  // namespace zisp
