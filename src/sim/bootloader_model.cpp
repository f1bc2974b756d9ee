/*
 * Simulates a chip that starts in user firmware and switches into an in-system-programming boot
 * loader, answering HID feature reports. setFeature routes each report by state: to user-firmware
 * handling, to data reports of a running program sequence, or to a command handler chosen by
 * family (handle64, handlePolled or handleDirect8). getFeature hands back the last answer_,
 * sometimes covered by a busy status. The constructor derives the memory size, the resident head,
 * the user area and the option area from the family's chip row. initMemory fills memory so that
 * erasing and checksums can be observed. Configured faults distort answers through answerCommand
 * and checksumAnswer, and every public method takes lock_.
 */
#include "sim/bootloader_model.h"

#include <algorithm>
#include <cstring>

#include "common/trace.h"

namespace zisp::sim {
namespace {

using Status = std::array<uint8_t, 4>;
// Status words fill bytes 4..7 of an answer, after the four command bytes that echo copies back.
constexpr Status kAck = {0xFA, 0xFA, 0xFA, 0xFA};
constexpr Status kBusy = {0xF0, 0xF0, 0xF0, 0xF0};
constexpr Status kRefused = {0x00, 0x00, 0x00, 0x00};

// The polled generation shifts the direct codes up by this much; 0x20 itself
// is the entry into ISP mode and 0x2A fetches a polled answer.
constexpr uint8_t kPolledBase = 0x20;
constexpr uint8_t kPolledEnter = 0x20;
constexpr uint8_t kPolledFetch = 0x2A;

// Memory size of the 32-bit families; the 8-bit families derive theirs from the chip row.
constexpr size_t kFlash32Bytes = 0x10000;
constexpr size_t kOptionPageBytes = 512;
constexpr size_t kCodeOptionBytes = 8;

// How the simulated boot loader of each family behaves, by family code: the
// device side of the catalogue's family rules, kept apart from them so that
// the simulator checks the program instead of echoing it. Adding a family to
// the catalogue needs a row here too (the size check below says so).
struct SimFamily {
  bool polled;           // answers only through the status command 0x2A
  bool optionPage;       // code option kept in a 512-byte page at the top of memory
  uint8_t headBytes;     // resident boot-loader bytes at the bottom of memory
  uint8_t programStart;  // first byte the program command writes
  bool family6Command;   // its user firmware answers to the ...8F 81 boot-mode command
};

// 8-bit families keep 16 resident bytes and program from byte 16; 32-bit families have neither.
constexpr SimFamily k8Bit = {false, false, 16, 16, false};
constexpr SimFamily k32Bit = {false, false, 0, 0, false};
constexpr std::array<SimFamily, kFamilyCount> kSimFamilies = {{
    k8Bit,
    k8Bit,
    k8Bit,
    k8Bit,
    k8Bit,
    k8Bit,
    {true, false, 8, 8, true},  // 6: polled
    k8Bit,
    {false, true, 16, 16, false},  // 8: option page
    k32Bit,
    k32Bit,
    k32Bit,
    {false, true, 16, 0, false},  // 12: option page, programmed from byte 0 in 64-byte reports
    k32Bit,
    k32Bit,
}};
static_assert(kSimFamilies.size() == FamilyRuleTable.size(), "one simulator row per family");

// A frame matches when its first eight bytes equal the command; shorter frames never match.
bool Matches(const std::vector<uint8_t>& p, const std::array<uint8_t, 8>& command) {
  return p.size() >= 8 && std::equal(command.begin(), command.end(), p.begin());
}

// Little-endian 16-bit value from p[at] and p[at + 1].
uint16_t Le16(const std::vector<uint8_t>& p, size_t at) {
  return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}

}  // namespace

BootloaderModel::BootloaderModel(BootloaderConfig config) : config_(config) {
  // A family code out of range falls back to family 0, so the table lookups below stay in range.
  family_ = (config_.familyCode >= 0 && config_.familyCode < kFamilyCount) ? config_.familyCode : 0;
  const FamilyProfile& profile = FamilyProfileTable[family_];
  const SimFamily& kind = kSimFamilies[static_cast<size_t>(family_)];
  is32_ = IsFamily32(family_);
  polled_ = kind.polled;
  optionPage_ = kind.optionPage;
  payload_ = ReportLengthForFamily(family_);
  vid_ = config_.vid ? config_.vid : profile.bootVid;
  pid_ = config_.pid ? config_.pid : profile.bootPid;

  const int wanted = profile.firstVariant + config_.variant;
  // variant counts rows from the family's first row, e.g. a first row of 5 and variant 3 give row
  // 8; an index past the table falls back to the family's first row.
  rowIndex_ = wanted < kChipParametersCount ? wanted : profile.firstVariant;
  row_ = &ChipParametersTable[rowIndex_];

  // 32-bit families put the variant into version byte 2; 8-bit families put version2 into byte 2
  // and the variant into byte 3.
  version_ = profile.bootVersion;
  if (is32_) {
    version_[2] = config_.variant;
  } else {
    version_[2] = config_.versionByte2;
    version_[3] = config_.variant;
  }

  if (config_.bootModeCommand) {
    bootCommand_ = *config_.bootModeCommand;
  } else {
    // Without an override, the firmware of a family6Command family answers its own boot-mode
    // command.
    bootCommand_ = kind.family6Command ? kBootModeCommandFamily6 : kBootModeCommand;
  }

  if (is32_) {
    memBytes_ = kFlash32Bytes;
    headBytes_ = 0;
    programStart_ = 0;
    userEnd_ = memBytes_;
    optionStart_ = memBytes_;
    pageBytes_ = 1024;
  } else {
    // Image size minus 256 bytes, but at least two option pages, so the option area always fits.
    // Example: imageSize 4352 gives 4096 bytes; the option then starts at 3584 with an option page
    // and at 4088 without.
    memBytes_ = row_->imageSize > 256 ? row_->imageSize - 256 : 0;
    memBytes_ = std::max(memBytes_, kOptionPageBytes * 2);
    headBytes_ = kind.headBytes;
    programStart_ = kind.programStart;
    optionStart_ = memBytes_ - (optionPage_ ? kOptionPageBytes : kCodeOptionBytes);
    // Clamped so that headBytes_ <= userEnd_ <= optionStart_ holds whatever user size the row
    // gives.
    userEnd_ = std::clamp<size_t>(row_->userCodeBytes, headBytes_, optionStart_);
    pageBytes_ = optionPage_ ? 1024 : 256;
  }

  optionWord_ = config_.optionWord;
  // Until the first command, reads answer zeros of the payload length.
  answer_.assign(payload_, 0);
  initMemory();
  // The locked and protected faults may overwrite option word bytes 2 and 3 here.
  setFaults(config_.faults);
  mode_ = config_.startMode;
  if (mode_ == DeviceMode::BootLoader) optionWordInEffect_ = optionWord_;
}

void BootloaderModel::initMemory() {
  memory_.assign(memBytes_, 0xFF);
  // Whatever firmware the chip ran before: anything but the erased state, so
  // that a missing erase shows in the blank check.
  for (size_t i = headBytes_; i < userEnd_; ++i) memory_[i] = static_cast<uint8_t>(i * 37u + 11u);
  // 32-bit families stop here: no head, version or code-option area is laid out for them.
  if (is32_) return;

  // The resident boot-loader words at the bottom of memory are chosen so that
  // the erased user area sums to the row's blank checksum.
  const uint32_t erased = static_cast<uint32_t>((userEnd_ - headBytes_) * 0xFFu) & 0xFFFFu;
  // Example: if the erased user area sums to 0x1F00 and blankCheckSum is 0x1F28, rest is 40; each
  // of 16 head bytes gets 40 / 16 = 2, and the first 40 % 16 = 8 get one more, 8*3 + 8*2 = 40.
  // When rest exceeds headBytes_ * 0xFF, the head stays 0xFF.
  const uint32_t rest = (row_->blankCheckSum - erased) & 0xFFFFu;
  if (rest <= headBytes_ * 0xFFu) {
    for (size_t i = 0; i < headBytes_; ++i) {
      memory_[i] = static_cast<uint8_t>(rest / headBytes_ + (i < rest % headBytes_ ? 1 : 0));
    }
  }

  // The boot loader's own area carries its version where the KX6 image keeps it.
  const size_t versionAt = size_t{2} * row_->versionWordAddr;
  // The version is written only when all four of its bytes lie between the user area and the
  // option area.
  if (versionAt >= userEnd_ && versionAt + 4 <= optionStart_) {
    std::copy(version_.begin(), version_.end(), memory_.begin() + static_cast<std::ptrdiff_t>(versionAt));
  }
  if (optionPage_) {
    // The option page also gets a pattern other than 0xFF, so erasing it changes it.
    for (size_t i = optionStart_; i < memBytes_; ++i) memory_[i] = static_cast<uint8_t>(i * 13u + 5u);
  }
  // The configured code option always takes the last eight bytes, inside the option page too.
  std::copy(config_.codeOption.begin(), config_.codeOption.end(),
            memory_.end() - static_cast<std::ptrdiff_t>(kCodeOptionBytes));
}

void BootloaderModel::setFaults(const BootloaderFaults& faults) {
  std::lock_guard<std::mutex> lock(lock_);
  config_.faults = faults;
  // Clears the per-fault use counters, so a new fault set starts counting from zero.
  wrongHeaderUsed_ = missingAckUsed_ = busyUsed_ = 0;
  // locked32 takes precedence over protected32; optionWordInEffect_ follows at once, so both apply
  // even before any boot-loader entry.
  if (faults.locked32) {
    optionWord_[2] = 0x55;
    optionWord_[3] = 0xAA;
  } else if (faults.protected32 == 1 || faults.protected32 == 2) {
    optionWord_[2] = optionWord_[3] = faults.protected32 == 1 ? 0x5A : 0xA5;
  }
  optionWordInEffect_ = optionWord_;
}

bool BootloaderModel::vanished() const {
  // vanishAfter counts set and get transfers together; after that many transfers the device
  // answers nothing.
  return config_.faults.vanishAfter > 0 && transfers_ > config_.faults.vanishAfter;
}

bool BootloaderModel::setFeature(std::span<const uint8_t> report) {
  std::lock_guard<std::mutex> lock(lock_);
  ++transfers_;
  if (vanished()) return false;
  ++sets_;
  // Counted from 1, so a failSetAt of 0 never matches and any other value fails exactly one set.
  if (sets_ == config_.faults.failSetAt) return false;
  // Byte 0 must be report ID 0; the payload follows it.
  if (report.empty() || report[0] != 0) return false;

  Frame p(payload_, 0);
  // Short reports are padded with zeros to the payload length, and longer ones are cut.
  std::copy_n(report.begin() + 1, std::min<size_t>(report.size() - 1, p.size()), p.begin());
  // In boot-loader mode a running program sequence takes every report as data, even one that looks
  // like a command.
  if (mode_ == DeviceMode::UserFirmware) {
    handleUserFirmware(p);
  } else if (programActive_) {
    takeDataReport(p);
  } else {
    handleCommand(p);
  }
  return true;
}

int BootloaderModel::getFeature(uint8_t reportId, std::span<uint8_t> out) {
  std::lock_guard<std::mutex> lock(lock_);
  ++transfers_;
  if (vanished()) return -1;
  ++gets_;
  // Same rule as failSetAt, counted over gets.
  if (gets_ == config_.faults.failGetAt) return -1;
  if (reportId != 0 || out.empty()) return -1;

  Frame a = answer_;
  // Each busy read writes the busy status over bytes 4..7 of a copy; answer_ itself is kept for
  // the read after it.
  if (busyReadsLeft_ > 0) {
    --busyReadsLeft_;
    std::copy(kBusy.begin(), kBusy.end(), a.begin() + 4);
  }
  out[0] = 0;
  // n counts the report ID byte, so a payload of 8 and an out buffer of 65 give n = 9; a smaller
  // buffer gets a cut answer.
  const size_t n = std::min(out.size(), a.size() + 1);
  std::copy_n(a.begin(), n - 1, out.begin() + 1);
  return static_cast<int>(n);
}

void BootloaderModel::handleUserFirmware(const Frame& p) {
  // The device-information command answers the revision in byte 0; any other report clears the
  // answer.
  if (Matches(p, kDeviceInfoCommand)) {
    answer_.assign(payload_, 0);
    answer_[0] = config_.revision;
  } else if (Matches(p, bootCommand_)) {
    enterBootLoader();
  } else {
    answer_.assign(payload_, 0);
  }
}

void BootloaderModel::enterBootLoader() {
  mode_ = DeviceMode::BootLoader;
  ++bootEntries_;
  // Entering drops the password unlock, any unfinished program and any staged option, so each
  // session starts locked.
  unlocked_ = false;
  programActive_ = programArmed_ = false;
  pendingPolled_.reset();
  busyReadsLeft_ = 0;
  stagedOption_.reset();
  erasedLast_ = false;
  answer_.assign(payload_, 0);
  // Option bytes take effect when the boot loader starts, not when written.
  optionWordInEffect_ = optionWord_;
  trace(TraceArea::Sim, "family %d device enters its boot loader\n", family_);
}

void BootloaderModel::handleCommand(const Frame& p) {
  // Anything without the command frame (the boot-mode command sent to a
  // device that already runs its boot loader, for one) is ignored.
  if (p[1] != 0xAA || p[2] != 0x55) return;
  // Only framed commands are logged, by their code.
  commandLog_.push_back(p[0]);
  if (is32_) {
    handle64(p);
  } else if (polled_) {
    handlePolled(p);
  } else {
    handleDirect8(p);
  }
}

bool BootloaderModel::faultApplies(const CommandFault& fault, int& used, uint8_t code) {
  // A command code of 0 disables the fault; times 0 means every matching command, otherwise only
  // the first times matches. Example: no-ack=05:2 refuses the first two 0x05 commands, then they
  // are answered normally.
  if (fault.command == 0 || fault.command != code) return false;
  if (fault.times > 0 && used >= fault.times) return false;
  ++used;
  return true;
}

BootloaderModel::Frame BootloaderModel::echo(const Frame& p, const Status& status) const {
  Frame a(payload_, 0);
  std::copy_n(p.begin(), 4, a.begin());
  std::copy(status.begin(), status.end(), a.begin() + 4);
  return a;
}

template <typename Run>
std::optional<BootloaderModel::Frame> BootloaderModel::answerCommand(const Frame& p, Run run) {
  const uint8_t code = p[0];
  std::optional<Frame> a;
  if (faultApplies(config_.faults.missingAck, missingAckUsed_, code)) {
    // The refusal replaces run entirely, so the command changes no state.
    a = echo(p, kRefused);
  } else {
    a = run();
  }
  // Flips answer byte 2, inside the echoed header, after the answer is built; a nullopt answer
  // from the return to user firmware is left alone.
  if (a && faultApplies(config_.faults.wrongHeader, wrongHeaderUsed_, code)) (*a)[2] ^= 0xFF;
  return a;
}

void BootloaderModel::handleDirect8(const Frame& p) {
  const uint8_t code = p[0];
  std::optional<Frame> a = answerCommand(p, [&]() -> std::optional<Frame> {
    if (code >= 0x01 && code <= 0x09) return runOperation8(code, p);
    return echo(p, kRefused);
  });
  // On nullopt answer_ stays as the 0x07 operation already cleared it.
  if (a) answer_ = std::move(*a);
}

void BootloaderModel::handlePolled(const Frame& p) {
  const uint8_t code = p[0];
  // The stored answer is delivered once along with its busy reads; a second fetch without a new
  // command reads the same answer_ again.
  if (code == kPolledFetch) {
    if (pendingPolled_) {
      answer_ = std::move(*pendingPolled_);
      busyReadsLeft_ = pendingBusy_;
      pendingPolled_.reset();
    }
    // A program command only armed the sequence; the fetch makes it active, so the next set is
    // taken as data.
    programActive_ = programArmed_;
    programArmed_ = false;
    return;
  }
  // Any other command cancels an armed program.
  programArmed_ = false;
  std::optional<Frame> a = answerCommand(p, [&]() -> std::optional<Frame> {
    if (code == kPolledEnter) return echo(p, kAck);
    // Codes 0x21..0x29 map to operations 0x01..0x09.
    if (code > kPolledBase && code < kPolledFetch) return runOperation8(code - kPolledBase, p);
    return echo(p, kRefused);
  });
  if (!a) return;
  // The answer waits for the fetch; busyPolls applies to every command, and the busy fault
  // replaces it for the matching code.
  pendingPolled_ = std::move(*a);
  pendingBusy_ = config_.busyPolls;
  if (faultApplies(config_.faults.busy, busyUsed_, code)) pendingBusy_ = config_.faults.busyPolls;
}

std::optional<BootloaderModel::Frame> BootloaderModel::runOperation8(uint8_t op, const Frame& p) {
  switch (op) {
    case 0x01: return echo(p, version_);
    case 0x02:
      // Compares the four bytes at p[4..7] with the configured BCD password; a wrong password also
      // clears an earlier unlock.
      unlocked_ = std::equal(config_.password.begin(), config_.password.end(), p.begin() + 4);
      return echo(p, unlocked_ ? kAck : kRefused);
    case 0x03:
      // No cipher is modelled: only the plain transfer (0) is accepted.
      return echo(p, p[7] == 0 ? kAck : kRefused);
    // Needs the unlock; the start word address is in bytes 4-5 and the page count in byte 6.
    case 0x04: return echo(p, unlocked_ && erase8(Le16(p, 4), p[6]) ? kAck : kRefused);
    case 0x05: {
      // Addresses count 16-bit words, so word 8 is byte 16; with 8-byte reports, 4 reports from
      // there cover bytes 16..47, which must end within memBytes_.
      const size_t start = size_t{2} * Le16(p, 4);
      const int reports = Le16(p, 6);
      if (!unlocked_ || start + size_t(reports) * payload_ > memBytes_) return echo(p, kRefused);
      programHeader_.assign(p.begin(), p.begin() + 4);
      programStartAddr_ = programNext_ = start;
      programLeft_ = reports;
      // The polled host fetches the acknowledge before the first data report,
      // so the data starts only after that fetch.
      programActive_ = reports > 0 && !polled_;
      programArmed_ = reports > 0 && polled_;
      programPolled_ = polled_;
      return echo(p, kAck);
    }
    case 0x06: {
      const size_t from = size_t{2} * Le16(p, 4);
      uint16_t sum = 0;
      // p[3] selects the range: 0 sums from the address to the end of the user area, 1 sums one
      // option page.
      if (p[3] == 0) {
        sum = byteSum(from, userEnd_);
      } else if (p[3] == 1) {
        sum = byteSum(from, std::min(from + kOptionPageBytes, memBytes_));
      } else {
        return echo(p, kRefused);
      }
      sum = checksumAnswer(sum, p[3] == 1);
      // The 16-bit sum follows two acknowledge bytes, low byte first.
      return echo(p, {0xFA, 0xFA, static_cast<uint8_t>(sum & 0xFF), static_cast<uint8_t>(sum >> 8)});
    }
    case 0x07:
      mode_ = DeviceMode::UserFirmware;
      ++userReturns_;
      answer_.assign(payload_, 0);
      trace(TraceArea::Sim, "family %d device returns to its user firmware\n", family_);
      // No answer is built: answer_ stays cleared and the caller keeps it.
      return std::nullopt;
    case 0x08: {
      const Status bytes = {p[4], p[5], p[6], p[7]};
      // The eight code-option bytes come in two commands: p[3] 0 stages the first four, and p[3] 1
      // writes them together with the second four, but only when unlocked and when the current
      // code option is not secured. The staged half is dropped either way.
      if (p[3] == 0) {
        stagedOption_ = bytes;
        return echo(p, kAck);
      }
      const bool ok = p[3] == 1 && stagedOption_ && unlocked_ && !securedCodeOption();
      if (ok) {
        auto at = memory_.end() - static_cast<std::ptrdiff_t>(kCodeOptionBytes);
        at = std::copy(stagedOption_->begin(), stagedOption_->end(), at);
        std::copy(bytes.begin(), bytes.end(), at);
      }
      stagedOption_.reset();
      return echo(p, ok ? kAck : kRefused);
    }
    case 0x09: {
      // Families with an option page show the last 16 bytes in four parts,
      // the others the 8 code-option bytes in two.
      const size_t viewBytes = optionPage_ ? 16 : kCodeOptionBytes;
      // p[3] picks a four-byte part: 0..3 of a 16-byte view, 0..1 of an 8-byte one; anything
      // larger is refused.
      if (p[3] >= viewBytes / 4) return echo(p, kRefused);
      const size_t at = memBytes_ - viewBytes + size_t{4} * p[3];
      return echo(p, {memory_[at], memory_[at + 1], memory_[at + 2], memory_[at + 3]});
    }
    default: return echo(p, kRefused);
  }
}

void BootloaderModel::handle64(const Frame& p) {
  std::optional<Frame> a = answerCommand(p, [&] { return runOperation64(p); });
  if (a) answer_ = std::move(*a);
}

std::optional<BootloaderModel::Frame> BootloaderModel::runOperation64(const Frame& p) {
  switch (p[0]) {
    // The version goes into bytes 8..11 and the stored option word into bytes 12..15.
    case 0x01: {
      Frame a = echo(p, kAck);
      std::copy(version_.begin(), version_.end(), a.begin() + 8);
      std::copy(optionWord_.begin(), optionWord_.end(), a.begin() + 12);
      return a;
    }
    case 0x02:
      // The 64-byte password command carries no password bytes: taking it is all.
      unlocked_ = true;
      return echo(p, kAck);
    // Stores the new option word; it takes effect through optionWordInEffect_ only at the next
    // boot-loader entry.
    case 0x03: std::copy_n(p.begin() + 4, 4, optionWord_.begin()); return echo(p, kAck);
    case 0x04: {
      // Checks the word in effect, not one written during this session.
      if (locked32()) return echo(p, kRefused);
      // Here the start is a byte address and byte 8 the page count, 0 meaning 256; with 1024-byte
      // pages, start 0 and count 4 erase bytes 0..4095.
      const size_t start = Le16(p, 4);
      const size_t count = p[8] ? p[8] : 256;
      const size_t end = std::min(start + count * pageBytes_, memBytes_);
      if (start >= end) return echo(p, kRefused);
      std::fill(memory_.begin() + static_cast<std::ptrdiff_t>(start),
                memory_.begin() + static_cast<std::ptrdiff_t>(end), 0xFF);
      erasedLast_ = true;
      Frame a = echo(p, kAck);
      // Bytes 8-9 carry the 16-bit word sum of the erased range.
      const uint16_t sum = checksumAnswer(wordSum(start, end));
      a[8] = static_cast<uint8_t>(sum & 0xFF);
      a[9] = static_cast<uint8_t>(sum >> 8);
      return a;
    }
    case 0x05: {
      // A 32-bit little-endian byte address in bytes 4..7; the report count is in bytes 8-9.
      const size_t start =
          static_cast<size_t>(p[4]) | (size_t{p[5]} << 8) | (size_t{p[6]} << 16) | (size_t{p[7]} << 24);
      const int reports = Le16(p, 8);
      if (locked32() || start + size_t(reports) * payload_ > memBytes_) return echo(p, kRefused);
      programHeader_.assign(p.begin(), p.begin() + 4);
      programStartAddr_ = programNext_ = start;
      programLeft_ = reports;
      programActive_ = reports > 0;
      programPolled_ = false;
      return echo(p, kAck);
    }
    // Returning to user firmware works as in the 8-bit set.
    case 0x07: return runOperation8(0x07, p);
    default: return echo(p, kRefused);
  }
}

void BootloaderModel::takeDataReport(const Frame& p) {
  // dataReports_ counts over every program sequence, so fault number N means the N-th data report
  // since the model was made.
  const int number = ++dataReports_;
  // A dropped report is neither stored nor counted against programLeft_, so the sequence waits for
  // one more report.
  if (number == config_.faults.dropDataReport) return;
  for (size_t i = 0; i < p.size(); ++i) {
    const size_t addr = programNext_ + i;
    // Bytes past memory or outside the writable areas are skipped, yet programNext_ still advances
    // by the whole report.
    if (addr < memBytes_ && writable(addr)) memory_[addr] = p[i];
  }
  programNext_ += p.size();
  erasedLast_ = false;
  // Each data report of a polled sequence gets its own answer; late-ack=N:R makes report N read
  // busy R - 1 times first.
  if (programPolled_) {
    const bool acked = number != config_.faults.unackedDataReport;
    answer_ = echo(programHeader_, acked ? kAck : kRefused);
    busyReadsLeft_ =
        number == config_.faults.lateAckDataReport ? std::max(config_.faults.lateAckReads - 1, 0) : 0;
  }
  // After the last report the sequence ends, and later sets are commands again.
  if (--programLeft_ > 0) return;
  programActive_ = false;
  if (is32_) {
    // The 32-bit boot loader answers the checksum of what it just wrote.
    answer_ = echo(programHeader_, kAck);
    const uint16_t sum = checksumAnswer(wordSum(programStartAddr_, programNext_));
    answer_[8] = static_cast<uint8_t>(sum & 0xFF);
    answer_[9] = static_cast<uint8_t>(sum >> 8);
  }
}

bool BootloaderModel::erase8(uint32_t startWord, uint8_t count) {
  const size_t start = size_t{2} * startWord;
  // count 0 stands for 256 pages.
  const size_t span = size_t{count ? count : 256u} * pageBytes_;
  size_t from = 0, to = 0;
  if (start < userEnd_) {
    // An erase of the user area never reaches into the boot loader's own area.
    from = std::max(start, headBytes_);
    to = std::min(start + span, userEnd_);
  } else if (optionPage_ && start >= optionStart_ && start < memBytes_) {
    from = start;
    to = std::min(start + span, memBytes_);
  } else {
    return false;
  }
  if (from < to) {
    std::fill(memory_.begin() + static_cast<std::ptrdiff_t>(from),
              memory_.begin() + static_cast<std::ptrdiff_t>(to), 0xFF);
  }
  // Makes the next checksum use the blank-check fault switches.
  erasedLast_ = true;
  return true;
}

bool BootloaderModel::writable(size_t addr) const {
  if (is32_) return true;
  // For 8-bit families the head is read-only to data reports, and so is the code-option area of
  // families without an option page.
  return (addr >= headBytes_ && addr < userEnd_) || (optionPage_ && addr >= optionStart_);
}

uint16_t BootloaderModel::byteSum(size_t from, size_t to) const {
  uint32_t sum = 0;
  // Byte sum kept to 16 bits.
  for (size_t i = from; i < std::min(to, memBytes_); ++i) sum += memory_[i];
  return static_cast<uint16_t>(sum);
}

uint16_t BootloaderModel::wordSum(size_t from, size_t to) const {
  const size_t end = std::min(to, memBytes_);
  uint32_t sum = 0;
  // Little-endian 16-bit words; an odd trailing byte is left out.
  for (size_t i = from; i + 2 <= end; i += 2) sum += memory_[i] | (memory_[i + 1] << 8);
  return static_cast<uint16_t>(sum);
}

uint16_t BootloaderModel::checksumAnswer(uint16_t sum, bool page) const {
  const BootloaderFaults& f = config_.faults;
  // The wrong-checksum faults add 1 to the answered sum: the blank switch after an erase, the
  // verify switch after programming, and for page sums the page switches too.
  bool off = erasedLast_ ? f.wrongBlankCheckSum : f.wrongVerifyCheckSum;
  if (page) off = off || (erasedLast_ ? f.wrongPageBlankSum : f.wrongPageVerifySum);
  return off ? static_cast<uint16_t>(sum + 1) : sum;
}

bool BootloaderModel::securedCodeOption() const {
  // Byte 6 of the code option, second from the end of memory; the option counts as secured when
  // any bit of the row's securityMask is clear.
  const uint8_t c6 = memory_[memBytes_ - 2];
  return (c6 & row_->securityMask) != row_->securityMask;
}

bool BootloaderModel::locked32() const {
  // The same pattern in option word bytes 2 and 3 that the locked fault writes.
  return optionWordInEffect_[2] == 0x55 && optionWordInEffect_[3] == 0xAA;
}

void BootloaderModel::prepareImage(std::span<uint8_t> image) const {
  if (is32_) return;
  std::lock_guard<std::mutex> lock(lock_);
  // Writes the simulated head over the image's first bytes and the version at the same word
  // address as in memory; 32-bit families leave the image unchanged.
  std::copy_n(memory_.begin(), std::min(headBytes_, image.size()), image.begin());
  const size_t versionAt = size_t{2} * row_->versionWordAddr;
  if (versionAt + 4 <= image.size())
    std::copy(version_.begin(), version_.end(), image.begin() + static_cast<std::ptrdiff_t>(versionAt));
}

DeviceMode BootloaderModel::mode() const {
  std::lock_guard<std::mutex> lock(lock_);
  return mode_;
}

std::vector<uint8_t> BootloaderModel::memory() const {
  std::lock_guard<std::mutex> lock(lock_);
  // Each accessor returns a copy taken under the lock.
  return memory_;
}

std::array<uint8_t, 8> BootloaderModel::codeOption() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::array<uint8_t, 8> c{};
  std::copy(memory_.end() - static_cast<std::ptrdiff_t>(kCodeOptionBytes), memory_.end(), c.begin());
  return c;
}

std::array<uint8_t, 4> BootloaderModel::optionWord() const {
  std::lock_guard<std::mutex> lock(lock_);
  return optionWord_;
}

bool BootloaderModel::passwordAccepted() const {
  std::lock_guard<std::mutex> lock(lock_);
  return unlocked_;
}

std::vector<uint8_t> BootloaderModel::commandLog() const {
  std::lock_guard<std::mutex> lock(lock_);
  return commandLog_;
}

int BootloaderModel::dataReportCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return dataReports_;
}

int BootloaderModel::setCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return sets_;
}

int BootloaderModel::getCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return gets_;
}

int BootloaderModel::bootEntries() const {
  std::lock_guard<std::mutex> lock(lock_);
  return bootEntries_;
}

int BootloaderModel::userModeReturns() const {
  std::lock_guard<std::mutex> lock(lock_);
  return userReturns_;
}

}  // namespace zisp::sim
