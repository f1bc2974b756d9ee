/*
 * Maps each SequenceId to a fixed text name, giving "none" both for None and for any value outside
 * the listed cases.
 */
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
  // Reached only by a value that matches no case, such as one cast from an integer.
  return "none";
}

}  // namespace zisp
