/*
 * Sends the boot loader's commands as HID feature reports and turns each outcome into one of the
 * RETURN_ codes. Each 8-byte command is built by Frame and handed to Send8. Send8 picks
 * SendDirect8, which reads once after a fixed wait, or SendPolled8, which waits and then lets
 * EnableCheckData repeat the status command while the device answers busy. Both paths then compare
 * the echoed first four bytes and, when asked, the acknowledge in bytes 4-7. The 64-byte commands
 * share the object's output and input reports instead, each overwriting only its own bytes.
 */
#include "isp/isp_command.h"

#include <algorithm>
#include <cstring>

#include "common/wait.h"
#include "hid/hid_link.h"

namespace zisp {
namespace {

using Bytes4 = ISP_Command::Bytes4;
using Bytes8 = ISP_Command::Bytes8;

// Milliseconds waited between sending a command and reading or polling its answer; kPollWaitMs
// also separates the repeated status reads in EnableCheckData.
constexpr uint32_t kCommandWaitMs = 5;
constexpr uint32_t kPollWaitMs = 10;
constexpr uint32_t kWait64Ms = 10;
constexpr uint32_t kCheckSumWaitMs = 150;
constexpr uint32_t kCheckSumPolledWaitMs = 80;
constexpr uint32_t kCodeOptionCommitWaitMs = 50;

constexpr uint8_t kStatusCommand = 0x2A;

// Arguments that are left out are zero, and commands without a part number send part 0:
// Frame(0x26, 0, 0x34, 0x12) gives {26, AA, 55, 00, 34, 12, 00, 00}.
Bytes8 Frame(uint8_t code, uint8_t part = 0, uint8_t a0 = 0, uint8_t a1 = 0, uint8_t a2 = 0, uint8_t a3 = 0) {
  return Bytes8{code, 0xAA, 0x55, part, a0, a1, a2, a3};
}

uint8_t Lo(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t Hi(uint32_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

// The four bytes compared are code, AA, 55 and part number, so an answer to another command, or to
// another part of the same one, fails here.
bool HeaderMatches(const uint8_t* sent, const uint8_t* answer) { return std::memcmp(sent, answer, 4) == 0; }

bool StatusIs(const uint8_t* answer, const Bytes4& pattern) {
  return std::equal(pattern.begin(), pattern.end(), answer + 4);
}

// Only Polled8 counts as polled; Direct64 takes the direct codes and the direct answer path.
bool IsPolled(CommandGeneration gen) { return gen == CommandGeneration::Polled8; }

// The polled generation shifts the direct codes up by 0x20.
uint8_t Code(CommandGeneration gen, uint8_t directCode) {
  // Example: 0x01 becomes 0x21 and 0x09 becomes 0x29 for Polled8, and both stay unchanged for the
  // other generations.
  return static_cast<uint8_t>(IsPolled(gen) ? directCode + 0x20 : directCode);
}

}  // namespace

// The call must be qualified: inside the class an unqualified PreciseWait would find this member
// again and recurse.
void ISP_Command::PreciseWait(uint32_t ms) { zisp::PreciseWait(ms); }

bool ISP_Command::SendFrame(const Bytes8& frame) {
  return m_link->setFeature(frame.data(), static_cast<int>(frame.size()));
}

bool ISP_Command::ReadFrame(Bytes8& answer) {
  return m_link->getFeature(answer.data(), static_cast<int>(answer.size()));
}

void ISP_Command::SetTargetIds(uint16_t vid, uint16_t pid) {
  m_wTargetVid = vid;
  m_wTargetPid = pid;
}

// --- 8-byte commands, both generations -----------------------------------

int ISP_Command::SendDirect8(const Bytes8& frame, uint32_t waitMs, bool requireAck, Bytes8& answer) {
  // The checks run in this order, so the code returned names the first step that failed; a waitMs
  // of 0 reads the answer straight after sending.
  if (!SendFrame(frame)) return RETURN_OUT_FAILED;
  if (waitMs > 0) PreciseWait(waitMs);
  if (!ReadFrame(answer)) return RETURN_IN_FAILED;
  if (!HeaderMatches(frame.data(), answer.data())) return RETURN_HEADER_FAILED;
  if (requireAck && !StatusIs(answer.data(), ISP_ACK)) return RETURN_ACK_FAILED;
  return RETURN_OK;
}

// The answer is fetched by EnableCheckData with the status command, yet its header is compared
// against this frame, so the device must echo the command that was polled for, not 0x2A.
int ISP_Command::SendPolled8(const Bytes8& frame, uint32_t waitMs, bool requireAck, Bytes8& answer) {
  if (!SendFrame(frame)) return RETURN_OUT_FAILED;
  if (waitMs > 0) PreciseWait(waitMs);
  const int rc = EnableCheckData(answer);
  if (rc != RETURN_OK) return rc;
  if (!HeaderMatches(frame.data(), answer.data())) return RETURN_HEADER_FAILED;
  if (requireAck && !StatusIs(answer.data(), ISP_ACK)) return RETURN_ACK_FAILED;
  return RETURN_OK;
}

int ISP_Command::Send8(CommandGeneration gen, const Bytes8& frame, uint32_t waitMs, bool requireAck,
                       Bytes8& answer) {
  return IsPolled(gen) ? SendPolled8(frame, waitMs, requireAck, answer)
                       : SendDirect8(frame, waitMs, requireAck, answer);
}

// No acknowledge is required because bytes 4-7 carry the version, not a status; version is written
// only on RETURN_OK.
int ISP_Command::GetFirmwareVersion(CommandGeneration gen, Bytes4& version) {
  Bytes8 answer{};
  const int rc = Send8(gen, Frame(Code(gen, 0x01)), kCommandWaitMs, false, answer);
  if (rc == RETURN_OK) std::copy_n(answer.begin() + 4, 4, version.begin());
  return rc;
}

int ISP_Command::CompareISPPassword(CommandGeneration gen, const Bytes4& password) {
  Bytes8 answer{};
  return Send8(gen, Frame(Code(gen, 0x02), 0, password[0], password[1], password[2], password[3]),
               kCommandWaitMs, true, answer);
}

int ISP_Command::SetEncryptionAlgorithm(CommandGeneration gen, uint8_t algorithm) {
  Bytes8 answer{};
  return Send8(gen, Frame(Code(gen, 0x03), 0, 0, 0, 0, algorithm), kCommandWaitMs, true, answer);
}

// Start goes little-endian into bytes 4-5 and count into byte 6; nothing is read, so RETURN_OK
// only means the report went out.
int ISP_Command::EnableErase(CommandGeneration gen, uint16_t start, uint8_t count) {
  // Erasing takes the device a while; its answer is collected by CheckEraseResult.
  return SendFrame(Frame(Code(gen, 0x04), 0, Lo(start), Hi(start), count, 0)) ? RETURN_OK : RETURN_OUT_FAILED;
}

// The direct branch reads at once with no wait of its own, so the time between EnableErase and
// this call is all the device gets; the polled branch waits inside EnableCheckData.
int ISP_Command::CheckEraseResult(CommandGeneration gen) {
  Bytes8 answer{};
  if (IsPolled(gen)) {
    const int rc = EnableCheckData(answer);
    if (rc != RETURN_OK) return rc;
  } else if (!ReadFrame(answer)) {
    return RETURN_IN_FAILED;
  }
  const Bytes8 expected = Frame(Code(gen, 0x04));
  if (!HeaderMatches(expected.data(), answer.data())) return RETURN_HEADER_FAILED;
  if (!StatusIs(answer.data(), ISP_ACK)) return RETURN_ACK_FAILED;
  return RETURN_OK;
}

// Both values are little-endian words: address 0x0100 with 32 reports puts 00 01 20 00 in bytes
// 4-7.
int ISP_Command::EnableProgram(CommandGeneration gen, uint16_t startWordAddr, uint16_t reports) {
  Bytes8 answer{};
  return Send8(gen, Frame(Code(gen, 0x05), 0, Lo(startWordAddr), Hi(startWordAddr), Lo(reports), Hi(reports)),
               kCommandWaitMs, true, answer);
}

// Example: the answer {06, AA, 55, 00, FA, FA, 34, 12} passes the header and half-acknowledge
// checks and yields 0x1234. Send8 is called without requireAck because bytes 6-7 hold the sum. On
// any failure checksum is left untouched.
int ISP_Command::ChecksumCommand(CommandGeneration gen, const Bytes8& frame, uint32_t waitMs,
                                 uint16_t& checksum) {
  Bytes8 answer{};
  const int rc = Send8(gen, frame, waitMs, false, answer);
  if (rc != RETURN_OK) return rc;
  // Bytes 4-5 carry the acknowledge half, bytes 6-7 the sum.
  if (answer[4] != 0xFA || answer[5] != 0xFA) return RETURN_ACK_FAILED;
  checksum = static_cast<uint16_t>(answer[6] | (answer[7] << 8));
  return RETURN_OK;
}

int ISP_Command::GetCheckSum(CommandGeneration gen, uint16_t address, uint16_t& checksum) {
  // The polled boot loader sums faster; its answer is polled for anyway.
  const uint32_t wait = IsPolled(gen) ? kCheckSumPolledWaitMs : kCheckSumWaitMs;
  return ChecksumCommand(gen, Frame(Code(gen, 0x06), 0, Lo(address), Hi(address)), wait, checksum);
}

// The same direct code 0x06 as GetCheckSum, but with part number 1, and always with the longer
// direct wait.
int ISP_Command::GetPageCheckSum(uint16_t address, uint16_t& checksum) {
  return ChecksumCommand(kDirect, Frame(0x06, 1, Lo(address), Hi(address)), kCheckSumWaitMs, checksum);
}

int ISP_Command::ReturnUserMode(CommandGeneration gen) {
  return SendFrame(Frame(Code(gen, 0x07))) ? RETURN_OK : RETURN_OUT_FAILED;
}

int ISP_Command::SetCodeOption(CommandGeneration gen, const Bytes8& option) {
  Bytes8 answer{};
  const uint8_t code = Code(gen, 0x08);
  const Bytes8 part0 = Frame(code, 0, option[0], option[1], option[2], option[3]);
  const Bytes8 part1 = Frame(code, 1, option[4], option[5], option[6], option[7]);
  // The second half (part number 1) commits the option; the device needs the
  // longer time for that.
  const uint32_t wait0 = IsPolled(gen) ? kCommandWaitMs : 0;
  // If the first half is not acknowledged, the second half is never sent. On the direct path wait0
  // is 0, so the first answer is read right after sending.
  const int rc = Send8(gen, part0, wait0, true, answer);
  if (rc != RETURN_OK) return rc;
  return Send8(gen, part1, kCodeOptionCommitWaitMs, true, answer);
}

// The answer bytes 4-7 of part i land at offset 4*i of collected, so Bytes8 asks for parts 0-1 and
// Bytes16 for parts 0-3. option is written only after every part succeeded, so a failure leaves
// its old contents.
int ISP_Command::GetCodeOptionParts(CommandGeneration gen, std::span<uint8_t> option) {
  const size_t parts = option.size() / 4;
  std::array<uint8_t, 16> collected{};
  const uint32_t wait = IsPolled(gen) ? kCommandWaitMs : 0;
  for (size_t part = 0; part < parts; ++part) {
    Bytes8 answer{};
    const int rc = Send8(gen, Frame(Code(gen, 0x09), static_cast<uint8_t>(part)), wait, false, answer);
    if (rc != RETURN_OK) return rc;
    std::copy_n(answer.begin() + 4, 4, collected.begin() + 4 * part);
  }
  std::copy_n(collected.begin(), option.size(), option.begin());
  return RETURN_OK;
}

int ISP_Command::GetCodeOption(CommandGeneration gen, Bytes8& option) {
  return GetCodeOptionParts(gen, option);
}

int ISP_Command::GetCodeOption16(Bytes16& option) { return GetCodeOptionParts(kDirect, option); }

// --- polled generation only -----------------------------------------------

int ISP_Command::EnableCheckData(Bytes8& answer) {
  if (!SendFrame(Frame(kStatusCommand))) return RETURN_OUT_FAILED;
  // The count is reset on each call, so pollCount reflects only this call: the number of busy
  // answers seen, at most kMaxPollReads.
  m_nPollCount = 0;
  PreciseWait(kPollWaitMs);
  if (!ReadFrame(answer)) return RETURN_IN_FAILED;
  // A device that stays busy is not waited for forever: after the last read the
  // busy answer is handed back and the caller's acknowledge check fails on it.
  while (StatusIs(answer.data(), ISP_BUSY)) {
    // Limit, traced: with kMaxPollReads at 50, a device that stays busy is read 50 times, 10 ms
    // apart. That is about 500 ms of waiting before RETURN_OK comes back with the busy answer.
    if (++m_nPollCount >= kMaxPollReads) break;
    PreciseWait(kPollWaitMs);
    if (!ReadFrame(answer)) return RETURN_IN_FAILED;
  }
  return RETURN_OK;
}

int ISP_Command::EnterISPMode() {
  Bytes8 answer{};
  const Bytes8 frame = Frame(0x20);
  // Code 0x20 always takes the polled path without an acknowledge check. Only a header mismatch is
  // retried, and only once; failed sends or reads return at once.
  int rc = SendPolled8(frame, kCommandWaitMs, false, answer);
  // The first answer after the switch may still be stale; one more try.
  if (rc == RETURN_HEADER_FAILED) rc = SendPolled8(frame, kCommandWaitMs, false, answer);
  return rc;
}

// --- direct generation, 64 bytes ------------------------------------------

int ISP_Command::Send64() {
  return m_link->setFeature(m_outputReport.data(), static_cast<int>(m_outputReport.size()))
             ? RETURN_OK
             : RETURN_OUT_FAILED;
}

namespace {
void PutHeader(ISP_Command::Report64& out, uint8_t code) {
  out[0] = code;
  out[1] = 0xAA;
  out[2] = 0x55;
  out[3] = 0x00;
}
}  // namespace

// The values sit after the status word, version in bytes 8-11 and the option word in 12-15. No
// acknowledge is checked, and neither output is written on failure.
int ISP_Command::GetFirmwareVersion64(Bytes4& version, Bytes4& optionWord) {
  PutHeader(m_outputReport, 0x01);
  if (Send64() != RETURN_OK) return RETURN_OUT_FAILED;
  PreciseWait(kWait64Ms);
  if (!m_link->getFeature(m_inputReport.data(), static_cast<int>(m_inputReport.size())))
    return RETURN_IN_FAILED;
  if (!HeaderMatches(m_outputReport.data(), m_inputReport.data())) return RETURN_HEADER_FAILED;
  std::copy_n(m_inputReport.begin() + 8, 4, version.begin());
  std::copy_n(m_inputReport.begin() + 12, 4, optionWord.begin());
  return RETURN_OK;
}

int ISP_Command::CompareISPPassword64() {
  PutHeader(m_outputReport, 0x02);
  // Bytes 6-9 are cleared while bytes 4-5 keep what the previous 64-byte command left there. The
  // two waits add 20 ms before sending, and no answer is read.
  std::fill_n(m_outputReport.begin() + 6, 4, 0);
  PreciseWait(kWait64Ms);
  PreciseWait(kWait64Ms);
  return Send64();
}

int ISP_Command::SetEncryptionAlgorithm64(const Bytes4& arguments) {
  PutHeader(m_outputReport, 0x03);
  std::copy(arguments.begin(), arguments.end(), m_outputReport.begin() + 4);
  std::fill_n(m_outputReport.begin() + 8, 5, 0);
  PreciseWait(kWait64Ms);
  PreciseWait(kWait64Ms);
  return Send64();
}

int ISP_Command::EnableErase64(uint16_t start, uint8_t count) {
  // Layout: start little-endian in bytes 4-5, bytes 6-7 zero, count in byte 8, byte 9 zero. The
  // wait comes before the send and no answer is read.
  PutHeader(m_outputReport, 0x04);
  m_outputReport[4] = Lo(start);
  m_outputReport[5] = Hi(start);
  m_outputReport[6] = 0;
  m_outputReport[7] = 0;
  m_outputReport[8] = count;
  m_outputReport[9] = 0;
  PreciseWait(kWait64Ms);
  return Send64();
}

int ISP_Command::EnableProgram64(uint32_t startAddr, uint16_t reports) {
  PutHeader(m_outputReport, 0x05);
  // The address is written as a full 32-bit little-endian value: 0x00012345 becomes 45 23 01 00 in
  // bytes 4-7.
  for (int i = 0; i < 4; ++i) m_outputReport[4 + i] = static_cast<uint8_t>(startAddr >> (8 * i));
  m_outputReport[8] = Lo(reports);
  m_outputReport[9] = Hi(reports);
  if (Send64() != RETURN_OK) return RETURN_OUT_FAILED;
  PreciseWait(kWait64Ms);
  if (!m_link->getFeature(m_inputReport.data(), static_cast<int>(m_inputReport.size())))
    return RETURN_IN_FAILED;
  if (!HeaderMatches(m_outputReport.data(), m_inputReport.data())) return RETURN_HEADER_FAILED;
  if (!StatusIs(m_inputReport.data(), ISP_ACK)) return RETURN_ACK_FAILED;
  return RETURN_OK;
}

// --- raw transfers --------------------------------------------------------

bool ISP_Command::WriteReport8(std::span<const uint8_t, 8> data) {
  // The fixed-extent spans fix the length at compile time, so the link always gets exactly 8 or 64
  // bytes.
  return m_link->setFeature(data.data(), 8);
}

bool ISP_Command::WriteReport64(std::span<const uint8_t, 64> data) {
  return m_link->setFeature(data.data(), 64);
}

bool ISP_Command::ReadReport8(std::span<uint8_t, 8> dest) { return m_link->getFeature(dest.data(), 8); }

bool ISP_Command::ReadReport64(std::span<uint8_t, 64> dest) { return m_link->getFeature(dest.data(), 64); }

}  // namespace zisp
