#include "engine/device_flows.h"

#include <array>

#include "common/trace.h"
#include "engine/front_end.h"
#include "engine/reporting.h"
#include "engine/sequences.h"
#include "image/chip_catalogue.h"
#include "isp/boot_mode.h"
#include "isp/isp_command.h"

namespace zisp {

namespace {

uint32_t LittleEndian32(const uint8_t* b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// The boot-mode entry of the job's device; a command that cannot be sent is
// shown by the job's front end.
bool EnterBootMode(const ProgrammingJob& job) {
  return ReturnBootMode(job.targetVid, job.targetPid, job.familyCode, job.checkDeviceCmd, [&job] {
    if (job.frontEnd != nullptr) job.frontEnd->showReturnBootModeFailed();
  });
}

}  // namespace

VersionMatch CompareVersions(uint32_t imageVersion, uint32_t deviceVersion) {
  VersionMatch m;
  m.equal = imageVersion == deviceVersion;
  m.sameFamily = (imageVersion & 0xFFFF) == (deviceVersion & 0xFFFF);
  m.unversioned = (imageVersion & 0xFFFFFF) == 0;
  return m;
}

std::optional<SequenceId> ChooseSequence8(int familyCode, const VersionMatch& m, uint8_t d3) {
  const bool unversionedOther = !m.equal && d3 == 0 && m.unversioned;
  switch (familyCode) {
    case 0:
      if ((m.equal && d3 <= 1) || unversionedOther) return SequenceId::XtalCheck;
      break;
    case 1:
      if (m.equal && d3 == 0) return SequenceId::BasicEnc;
      if (m.equal && d3 == 1) return SequenceId::Basic;
      if (unversionedOther) return SequenceId::BasicEnc;
      break;
    case 2:
    case 5:
      if (m.equal && d3 == 0) return SequenceId::XtalCheck;
      break;
    case 3:
      if ((m.equal && d3 == 0) || unversionedOther) return SequenceId::XtalCheck;
      break;
    case 4:
    case 7:
      if (m.equal && d3 == 0) return SequenceId::Basic;
      if (unversionedOther) return SequenceId::BasicEnc;
      break;
    case 6:
      if (m.equal && d3 == 0) return SequenceId::Polled;
      break;
    case 8:
      if (m.sameFamily && d3 == 0) return SequenceId::NoOption;
      if (m.sameFamily && d3 == 1) return SequenceId::OptionPages;
      break;
    case 12:
      if (m.sameFamily && d3 == 0) return SequenceId::OptionPages64;
      break;
    default:
      break;
  }
  return std::nullopt;
}

bool RunSequence(SequenceId id, ProgrammingJob& job) {
  switch (id) {
    case SequenceId::Basic: return SequenceBasic(job);
    case SequenceId::BasicEnc: return SequenceBasicEnc(job);
    case SequenceId::XtalCheck: return SequenceXtalCheck(job);
    case SequenceId::Polled: return SequencePolled(job);
    case SequenceId::NoOption: return SequenceNoOption(job);
    case SequenceId::OptionPages: return SequenceOptionPages(job);
    case SequenceId::OptionPages64: return SequenceOptionPages64(job);
    case SequenceId::Seq32: return Sequence32(job);
    case SequenceId::None: break;
  }
  return false;
}

bool RunDeviceFlow(ProgrammingJob& job) {
  FlowValues& flow = EngineFlowValues();
  flow.deviceVersion = {};
  flow.imageVersion = 0;
  flow.chosenSequence = SequenceId::None;
  const int family = job.familyCode;
  FamilyProfile* row = FindFamilyProfile(family);
  if (row == nullptr || job.isp == nullptr) return false;
  ISP_Command& isp = *job.isp;

  // The family-6 loader answers only to its own vendor id on this product id.
  if (family == 6 && job.targetVid != 0x0C45 && job.targetPid == 0x7509) {
    trace(TraceArea::Engine, "Device %04X:%04X refused for this chip", job.targetVid, job.targetPid);
    return false;
  }

  isp.SetTargetIds(job.targetVid, job.targetPid);
  if (!EnterBootMode(job)) return false;

  ISP_Command::Bytes4 version{};
  if (family == 6) {
    if (!CheckCommandResult(isp.EnterISPMode(), isp_name::kEnterISPMode)) return false;
    if (!CheckCommandResult(isp.GetFirmwareVersionPolled(version), isp_name::kGetFirmwareVersionPolled))
      return false;
  } else if (!CheckCommandResult(isp.GetFirmwareVersion(version), isp_name::kGetFirmwareVersion)) {
    return false;
  }
  flow.deviceVersion = version;
  trace(TraceArea::Engine, "Boot loader version %02X %02X %02X %02X", version[0], version[1],
        version[2], version[3]);

  if (version[0] != row->bootVersion[0] || version[1] != row->bootVersion[1]) {
    trace(TraceArea::Engine, "Boot loader is not one of family %d", family);
    return false;
  }
  if (!SelectChipVariant(family, version, version[3])) {
    trace(TraceArea::Engine, "Boot loader variant %u has no parameter row", version[3]);
    return false;
  }

  const size_t at = 2 * size_t{row->params->versionWordAddr};
  if (at + 4 > row->image.size()) return false;
  flow.imageVersion = LittleEndian32(row->image.data() + at);
  const uint32_t deviceVersion = LittleEndian32(version.data());

  const auto sequence = ChooseSequence8(family, CompareVersions(flow.imageVersion, deviceVersion),
                                        version[3]);
  if (!sequence) {
    trace(TraceArea::Engine, "Image version %08X does not fit boot loader %08X", flow.imageVersion,
          deviceVersion);
    return false;
  }
  flow.chosenSequence = *sequence;
  return RunSequence(*sequence, job);
}

bool RunDeviceFlow32(ProgrammingJob& job) {
  FlowValues& flow = EngineFlowValues();
  flow.chosenSequence = SequenceId::None;
  const int family = job.familyCode;
  FamilyProfile* row = FindFamilyProfile(family);
  if (row == nullptr || job.isp == nullptr) return false;
  ISP_Command& isp = *job.isp;

  isp.SetTargetIds(job.targetVid, job.targetPid);
  if (!EnterBootMode(job)) return false;

  ISP_Command::Bytes4 version{};
  ISP_Command::Bytes4 option{};
  if (!CheckCommandResult(isp.GetFirmwareVersion64(version, option), isp_name::kGetFirmwareVersion))
    return false;
  flow.deviceVersion = version;
  flow.deviceOptionWord = option;
  trace(TraceArea::Engine, "Boot loader version %02X %02X %02X %02X, option %02X %02X %02X %02X",
        version[0], version[1], version[2], version[3], option[0], option[1], option[2], option[3]);

  if (version != row->bootVersion) {
    trace(TraceArea::Engine, "Boot loader is not one of family %d", family);
    return false;
  }
  const uint8_t w2 = option[2];
  const uint8_t w3 = option[3];
  if (w2 == 0x55 && w3 == 0xAA) {
    trace(TraceArea::Engine, "Device is locked");
    return false;
  }

  if (family == 13) {
    flow.securityWriteNeeded = true;
    const bool at1 = w2 == 0x5A && w3 == 0x5A;
    const bool at2 = w2 == 0xA5 && w3 == 0xA5;
    if ((job.securityLevel == 1 && at1) || (job.securityLevel == 2 && at2)) {
      flow.securityWriteNeeded = false;
    } else if (at1 || at2) {
      // A protected device is reprogrammed only at the level it already holds.
      trace(TraceArea::Engine, "Device is protected at another security level");
      isp.ReturnUserMode();
      return false;
    }
  }

  if (family == 14) {
    flow.securityWord = SecurityWordForLevel(job.securityLevel, family);
    flow.deviceOptionWord[2] = static_cast<uint8_t>(flow.securityWord & 0xFF);
    flow.deviceOptionWord[3] = static_cast<uint8_t>(flow.securityWord >> 8);
    if (!CheckCommandResult(isp.SetEncryptionAlgorithm64(flow.deviceOptionWord),
                            isp_name::kSetEncryptionAlgorithm))
      return false;
  }

  if (!SelectChipVariant(family, version, version[2])) return false;
  flow.chosenSequence = SequenceId::Seq32;
  return Sequence32(job);
}

}  // namespace zisp
