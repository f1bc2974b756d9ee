/*
 * Drives a device from the job's target ids to a chosen programming sequence, for two kinds of
 * boot loader. RunDeviceFlow and RunDeviceFlow32 share their opening steps: family rules, target
 * ids, boot-mode entry, lane confirmation, version read and family check. They record what they
 * learn in run.flow, and their own refusals go through a FailureNote into *why. RunDeviceFlow
 * compares the image's version word with the device's version and picks a sequence with
 * ChooseSequence8. RunDeviceFlow32 checks the option word's lock and security bytes and takes the
 * family's variant-0 sequence.
 */
#include "engine/device_flows.h"

#include <array>
#include <cstdio>
#include <string>

#include "common/trace.h"
#include "engine/front_end.h"
#include "engine/lane_identity.h"
#include "engine/reporting.h"
#include "engine/sequences.h"
#include "image/chip_catalogue.h"
#include "isp/boot_mode.h"
#include "isp/isp_command.h"

namespace zisp {

namespace {

uint32_t LittleEndian32(const uint8_t* b) {
  // Bytes 78 56 34 12 give 0x12345678.
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// The boot-mode entry of the job's device; a command that cannot be sent is
// shown by the job's front end.
bool EnterBootMode(RunContext& run, const FailureNote& note) {
  const ProgrammingJob& job = run.job;
  if (ReturnBootMode(run.link(), job.targetVid, job.targetPid, DefaultBootModeCommand(job.familyCode),
                     job.checkDeviceCmd, [&job] {
                       // A job without a front end skips the message; the failure is still
                       // recorded below.
                       if (job.frontEnd != nullptr) job.frontEnd->showReturnBootModeFailed();
                     })) {
    return true;
  }
  return note.fail(
      TransferFailure(FailureStep::BootModeEntry, RETURN_OUT_FAILED, "the boot-mode command was not sent"));
}

std::string VersionBytes(const std::array<uint8_t, 4>& v) {
  char text[16];
  // Eleven characters plus the terminator fit in 16.
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X", v[0], v[1], v[2], v[3]);
  return text;
}

std::string VersionBytes(uint32_t v) {
  // Lowest byte first, so a value made by LittleEndian32 prints in its original byte order:
  // 0x12345678 prints as 78 56 34 12.
  return VersionBytes({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                       static_cast<uint8_t>(v >> 24)});
}

FailureReason NotThisFamily(int family, const std::array<uint8_t, 4>& device,
                            const std::array<uint8_t, 4>& expected, int comparedBytes) {
  std::string wanted = VersionBytes(expected);
  // With two bytes compared the rest is masked: expected 12 34 56 78 shows as 12 34 xx xx.
  if (comparedBytes == 2) wanted = wanted.substr(0, 5) + " xx xx";
  return RuleFailure(FailureStep::FamilyCheck, "boot loader " + VersionBytes(device) +
                                                   " is not one of family " + std::to_string(family) + " (" +
                                                   wanted + ")");
}

// The rules of the job's family, once the run was started for that family:
// the profile is then the run's copy of the family's row
// (RunContext::startFamily). Otherwise nullptr, with the refusal noted.
const FamilyRules* StartedFamilyRules(const RunContext& run, const FailureNote& note) {
  const int family = run.job.familyCode;
  const FamilyRules* rules = FindFamilyRules(family);
  const FamilyProfile& row = run.profile;
  // A row whose params are null, or whose family differs from the job's, is refused like a family
  // without rules.
  if (rules != nullptr && row.params != nullptr && row.familyCode == family) return rules;
  note.fail(RuleFailure(FailureStep::DeviceFlow, "family " + std::to_string(family) + " has no device flow"));
  return nullptr;
}

}  // namespace

VersionMatch CompareVersions(uint32_t imageVersion, uint32_t deviceVersion) {
  VersionMatch m;
  m.equal = imageVersion == deviceVersion;
  // The low 16 bits are the first two version bytes, the ones the family check compares; e.g.
  // image 0x01003412 and device 0x02003412 are sameFamily but not equal.
  m.sameFamily = (imageVersion & 0xFFFF) == (deviceVersion & 0xFFFF);
  // An image version whose low three bytes are zero counts as built without a version.
  m.unversioned = (imageVersion & 0xFFFFFF) == 0;
  return m;
}

std::optional<SequenceId> ChooseSequence8(int familyCode, const VersionMatch& m, uint8_t d3) {
  const FamilyRules* rules = FindFamilyRules(familyCode);
  // Only Flow8 families have a rule here; any other family gets no sequence.
  if (rules == nullptr || rules->flow != DeviceFlowKind::Flow8) return std::nullopt;
  const SequenceRule& rule = rules->sequence;
  // The family's rule says whether the version must match exactly or only in its two family bytes.
  const bool passed = rule.test == VersionTest::Equal ? m.equal : m.sameFamily;
  SequenceId chosen = SequenceId::None;
  // A variant byte other than 0 or 1 matches no branch and gets no sequence.
  if (passed && d3 == 0) chosen = rule.variant0;
  else if (passed && d3 == 1) chosen = rule.variant1;
  // An image built without a version is taken by a variant-0 device whose
  // version it does not equal, where the family allows it.
  else if (!m.equal && d3 == 0 && m.unversioned) chosen = rule.unversioned0;
  if (chosen == SequenceId::None) return std::nullopt;
  return chosen;
}

FailureReason RefusedCase8(int familyCode, const VersionMatch& match, uint8_t d3, uint32_t imageVersion,
                           uint32_t deviceVersion) {
  // Another variant would have been taken with this image: the variant is
  // what the rule refused. Otherwise the image does not fit.
  for (const uint8_t other : {uint8_t{0}, uint8_t{1}}) {
    // For d3 0 this tries variant 1 and the reverse; any other d3 tries both.
    if (other != d3 && ChooseSequence8(familyCode, match, other)) {
      return RuleFailure(FailureStep::VariantCheck, "boot-loader variant " + std::to_string(d3) +
                                                        " is not accepted for family " +
                                                        std::to_string(familyCode));
    }
  }
  return RuleFailure(FailureStep::ImageVersion, "the image is built for boot loader " +
                                                    VersionBytes(imageVersion) + ", the device has " +
                                                    VersionBytes(deviceVersion));
}

// Maps each id to its sequence function, which gets the same run and why.
bool RunSequence(SequenceId id, RunContext& run, FailureReason* why) {
  switch (id) {
    case SequenceId::Basic: return SequenceBasic(run, why);
    case SequenceId::BasicEnc: return SequenceBasicEnc(run, why);
    case SequenceId::XtalCheck: return SequenceXtalCheck(run, why);
    case SequenceId::Polled: return SequencePolled(run, why);
    case SequenceId::NoOption: return SequenceNoOption(run, why);
    case SequenceId::OptionPages: return SequenceOptionPages(run, why);
    case SequenceId::OptionPages64: return SequenceOptionPages64(run, why);
    case SequenceId::Seq32: return Sequence32(run, why);
    case SequenceId::None: break;
  }
  // Reached only for None, since every other id returns above.
  return FailureNote(why).fail(RuleFailure(FailureStep::DeviceFlow, "no sequence was chosen"));
}

bool RunDeviceFlow(RunContext& run, FailureReason* why) {
  const FailureNote note(why, &run.link());
  const ProgrammingJob& job = run.job;
  FlowValues& flow = run.flow;
  // Values of an earlier run are cleared first, so a refusal leaves no stale version or sequence
  // behind.
  flow.deviceVersion = {};
  flow.imageVersion = 0;
  flow.chosenSequence = SequenceId::None;
  const int family = job.familyCode;
  FamilyProfile* row = &run.profile;
  const FamilyRules* rules = StartedFamilyRules(run, note);
  if (rules == nullptr) return false;
  ISP_Command& isp = run.isp;

  // Some boot loaders answer on a product id only to their own vendor id.
  if (rules->bootVidOnlyPid != 0 && job.targetVid != kBootVid && job.targetPid == rules->bootVidOnlyPid) {
    // Refused before any command is sent to the device.
    trace(TraceArea::Engine, "Device %04X:%04X refused for this chip", job.targetVid, job.targetPid);
    char ids[64];
    std::snprintf(ids, sizeof ids, "ids %04X:%04X are not accepted for this chip", job.targetVid,
                  job.targetPid);
    return note.fail(RuleFailure(FailureStep::VendorCheck, ids));
  }

  isp.SetTargetIds(job.targetVid, job.targetPid);
  // Lane confirmation runs only after the boot-mode entry succeeded.
  if (!EnterBootMode(run, note) || !ConfirmLaneUnit(run, note)) return false;

  ISP_Command::Bytes4 version{};
  // Polled8 boot loaders need an explicit ISP-mode entry and a polled version read; the others
  // answer GetFirmwareVersion directly.
  if (rules->generation == CommandGeneration::Polled8) {
    if (!note.command(FailureStep::IspModeEntry, isp.EnterISPMode(), isp_name::kEnterISPMode)) return false;
    if (!note.command(FailureStep::FirmwareVersion, isp.GetFirmwareVersion(rules->generation, version),
                      isp_name::kGetFirmwareVersionPolled))
      return false;
  } else if (!note.command(FailureStep::FirmwareVersion, isp.GetFirmwareVersion(version),
                           isp_name::kGetFirmwareVersion)) {
    return false;
  }
  flow.deviceVersion = version;
  trace(TraceArea::Engine, "Boot loader version %02X %02X %02X %02X", version[0], version[1], version[2],
        version[3]);

  // Only the first two bytes identify the family here; byte 3 is the variant that picks the
  // parameter row next.
  if (version[0] != row->bootVersion[0] || version[1] != row->bootVersion[1]) {
    trace(TraceArea::Engine, "Boot loader is not one of family %d", family);
    return note.fail(NotThisFamily(family, version, row->bootVersion, 2));
  }
  if (!SelectChipVariant(*row, version, version[3])) {
    trace(TraceArea::Engine, "Boot loader variant %u has no parameter row", version[3]);
    return note.fail(
        RuleFailure(FailureStep::VariantCheck,
                    "boot-loader variant " + std::to_string(version[3]) + " has no chip parameter row"));
  }

  // versionWordAddr counts 16-bit words, so the byte offset doubles it: word 0x1FFE lies at bytes
  // 0x3FFC..0x3FFF and needs an image of at least 0x4000 bytes. It is read after
  // SelectChipVariant, from the row that call left.
  const size_t at = 2 * size_t{row->params->versionWordAddr};
  if (at + 4 > row->image.size()) {
    // Only a variant that selects another family's row points there.
    return note.fail(RuleFailure(FailureStep::VariantCheck,
                                 "boot-loader variant " + std::to_string(version[3]) +
                                     " selects chip parameter row " + std::to_string(row->variantIndex) +
                                     ", whose version word lies outside the image"));
  }
  // Both versions are read little-endian, so their bytes compare in the same order.
  flow.imageVersion = LittleEndian32(row->image.data() + at);
  const uint32_t deviceVersion = LittleEndian32(version.data());

  const VersionMatch match = CompareVersions(flow.imageVersion, deviceVersion);
  const auto sequence = ChooseSequence8(family, match, version[3]);
  if (!sequence) {
    trace(TraceArea::Engine, "Image version %08X does not fit boot loader %08X", flow.imageVersion,
          deviceVersion);
    // RefusedCase8 separates a refused variant from an image that does not fit.
    return note.fail(RefusedCase8(family, match, version[3], flow.imageVersion, deviceVersion));
  }
  flow.chosenSequence = *sequence;
  return RunSequence(*sequence, run, why);
}

bool RunDeviceFlow32(RunContext& run, FailureReason* why) {
  const FailureNote note(why, &run.link());
  const ProgrammingJob& job = run.job;
  FlowValues& flow = run.flow;
  // Only the sequence is reset here; the version and option words are overwritten once read.
  flow.chosenSequence = SequenceId::None;
  const int family = job.familyCode;
  FamilyProfile* row = &run.profile;
  const FamilyRules* rules = StartedFamilyRules(run, note);
  if (rules == nullptr) return false;
  ISP_Command& isp = run.isp;

  isp.SetTargetIds(job.targetVid, job.targetPid);
  if (!EnterBootMode(run, note) || !ConfirmLaneUnit(run, note)) return false;

  ISP_Command::Bytes4 version{};
  ISP_Command::Bytes4 option{};
  if (!note.command(FailureStep::FirmwareVersion, isp.GetFirmwareVersion64(version, option),
                    isp_name::kGetFirmwareVersion))
    return false;
  flow.deviceVersion = version;
  flow.deviceOptionWord = option;
  trace(TraceArea::Engine, "Boot loader version %02X %02X %02X %02X, option %02X %02X %02X %02X", version[0],
        version[1], version[2], version[3], option[0], option[1], option[2], option[3]);

  // All four bytes must match here, not just the two that RunDeviceFlow compares.
  if (version != row->bootVersion) {
    trace(TraceArea::Engine, "Boot loader is not one of family %d", family);
    return note.fail(NotThisFamily(family, version, row->bootVersion, 4));
  }
  const uint8_t w2 = option[2];
  const uint8_t w3 = option[3];
  // Option bytes 2 and 3 hold the security state: 55 AA locked, 5A 5A level 1, A5 A5 level 2.
  if (w2 == 0x55 && w3 == 0xAA) {
    trace(TraceArea::Engine, "Device is locked");
    return note.fail(RuleFailure(FailureStep::SecurityCheck, "the device is locked (security bytes 55 AA)"));
  }

  // A write is assumed and dropped only when the device already holds the level asked for; an
  // unprotected device keeps the write.
  if (rules->security == SecurityMode::KeepLevel) {
    flow.securityWriteNeeded = true;
    const bool at1 = w2 == 0x5A && w3 == 0x5A;
    const bool at2 = w2 == 0xA5 && w3 == 0xA5;
    if ((job.securityLevel == 1 && at1) || (job.securityLevel == 2 && at2)) {
      flow.securityWriteNeeded = false;
    } else if (at1 || at2) {
      // A protected device is reprogrammed only at the level it already holds.
      trace(TraceArea::Engine, "Device is protected at another security level");
      isp.ReturnUserMode();
      return note.fail(RuleFailure(FailureStep::SecurityCheck,
                                   std::string("the device is protected at level ") + (at1 ? "1" : "2") +
                                       ", level " + std::to_string(job.securityLevel) +
                                       " was asked for; it was sent back to user mode"));
    }
  }

  if (rules->security == SecurityMode::BeforeProgram) {
    // The word's low byte goes into option byte 2 and its high byte into byte 3. The whole option
    // word is sent, so the stored word then holds the new security bytes.
    flow.securityWord = SecurityWordForLevel(job.securityLevel, family);
    flow.deviceOptionWord[2] = static_cast<uint8_t>(flow.securityWord & 0xFF);
    flow.deviceOptionWord[3] = static_cast<uint8_t>(flow.securityWord >> 8);
    if (!note.command(FailureStep::SecurityWord, isp.SetEncryptionAlgorithm64(flow.deviceOptionWord),
                      isp_name::kSetEncryptionAlgorithm))
      return false;
  }

  // The variant byte here is version[2], not version[3] as in RunDeviceFlow.
  if (!SelectChipVariant(*row, version, version[2])) {
    return note.fail(
        RuleFailure(FailureStep::VariantCheck,
                    "boot-loader variant " + std::to_string(version[2]) + " has no chip parameter row"));
  }
  // This flow takes the family's variant-0 sequence whatever the variant.
  flow.chosenSequence = rules->sequence.variant0;
  return RunSequence(flow.chosenSequence, run, why);
}

}  // namespace zisp
