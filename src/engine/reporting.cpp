#include "engine/reporting.h"

#include "common/trace.h"

namespace zisp {

const char* StageName(int stage) {
  switch (stage & 0x07) {
    case STAGE_CHIP_ERASING: return "Chip Erasing";
    case STAGE_PROGRAMMING: return "Programming";
    case STAGE_ISP_PROGRAM: return "ISP Program";
    case STAGE_DATA_VERIFYING: return "Data Verifying";
    default: return nullptr;
  }
}

std::string CommandResultLabel(int code) {
  switch (code) {
    case 0: return "Command Out :";
    case 1: return "Command In :";
    case 2: return "Command Header :";
    case 3: return "Command Sequence :";
    case 4: return "Command Response :";
    case 5: return "Command OK:";
    default: return "Command Result " + std::to_string(code) + ":";
  }
}

std::string ComposeCommandFailure(int code, std::string_view nameString) {
  std::string line = CommandResultLabel(code);
  line.append(nameString);
  line.append(" Failed!!");
  return line;
}

bool CheckCommandResult(int code, std::string_view nameString) {
  constexpr int kReturnOk = 5;
  if (code == kReturnOk) return true;
  // A warning: the caller decides what the failure means for the device,
  // and the worker traces a failed device as an error with its reason.
  traceAt(TraceArea::Engine, TraceLevel::Warn, "%s", ComposeCommandFailure(code, nameString).c_str());
  return false;
}

}  // namespace zisp
