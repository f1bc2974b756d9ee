#pragma once
// The state of one programming run, owned by the run and handed down to the
// worker, the device flows and the sequences: the device link and the command
// set bound to it, the run's own copy of the code bytes, its copy of the
// family's catalogue row (which the flows complete with the variant the
// device reports), the flow values and the answer buffers. Nothing of a run
// lives anywhere else, so two runs with two contexts on two links can go on
// side by side on two threads.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/flow_state.h"
#include "engine/lane_identity.h"
#include "engine/programming_job.h"
#include "hid/hid_link.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "isp/isp_command.h"

namespace zisp {

class RunContext {
 public:
  // The run talks over link; by default the one behind the ZTR_ functions.
  explicit RunContext(hid::HidLink& link = hid::defaultLink());
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  hid::HidLink& link() const { return isp.link(); }

  // Starts a run of a family: the profile becomes a fresh copy of the
  // family's catalogue row whose image is this run's buffer for the family,
  // and the flow values and answer buffers start over. False for a code
  // outside 0..14 (the profile is then empty and every flow refuses).
  bool startFamily(int familyCode);

  // Selects device index of the link's table for the flows that follow.
  void selectDevice(int index);
  int selectedDevice() const { return selectedDevice_; }

  // The run's settings: device mask, family, pacing, password, front end.
  ProgrammingJob job;
  ISP_Command isp;
  // The code bytes this run programs; a run copies them in before it starts
  // and nothing else writes to them while it runs.
  CodeImage image;
  // This run's copy of its family's row of FamilyProfileTable.
  FamilyProfile profile{};
  FlowValues flow;
  // The 64-byte answer buffer of the 32-bit sequence, kept for the whole
  // run: a read that fails leaves the previous answer in it.
  std::array<uint8_t, 64> answer64{};
  // The 512-byte option page written by SequenceOptionPages: the fixed part
  // and a tail rebuilt for every device.
  std::array<uint8_t, kOptionPageSize> optionPage{};
  // Set for a run on one lane (ProgramOneDevice): the unit it programs, which
  // it confirms after the boot-mode entry (ConfirmLaneUnit).
  std::optional<LaneUnit> lane;

 private:
  int selectedDevice_ = 0;
};

}  // namespace zisp
