#include "engine/flow_state.h"

namespace zisp {

const char* SequenceName(SequenceId id) {
  switch (id) {
    case SequenceId::None: return "none";
    case SequenceId::Basic: return "SequenceBasic";
    case SequenceId::BasicEnc: return "SequenceBasicEnc";
    case SequenceId::XtalCheck: return "SequenceXtalCheck";
    case SequenceId::Polled: return "SequencePolled";
    case SequenceId::NoOption: return "SequenceNoOption";
    case SequenceId::OptionPages: return "SequenceOptionPages";
    case SequenceId::OptionPages64: return "SequenceOptionPages64";
    case SequenceId::Seq32: return "Sequence32";
  }
  return "none";
}

FlowValues& EngineFlowValues() {
  static FlowValues values;
  return values;
}

std::array<uint8_t, 64>& Sequence32AnswerBuffer() {
  static std::array<uint8_t, 64> buffer{};
  return buffer;
}

}  // namespace zisp
