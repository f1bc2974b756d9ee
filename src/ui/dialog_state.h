#pragma once
// The main window's state, kept apart from any widget. The window mirrors
// its input controls into the `edit...`/`check...` fields, builds the core's
// request records from this state, and keeps here what the core's answers
// tell it. The loaded-image members (selected chip, file paths, image kind
// and length, rolling-code file) live in FirmwareImage beside this record.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/reporting.h"
#include "engine/special_pid_entry.h"

namespace zisp {

struct DialogState {
  uint8_t m_byPassword[4] = {};            // packed BCD, written by CheckPassword
  int32_t m_nCodeSecurity = 0;             // 0..3
  uint8_t m_byUiFlags = UI_FLAGS_INITIAL;  // control-state byte, bits in engine/reporting.h
  bool m_bTargetReady = false;
  uint16_t m_wTargetVid = 0;
  uint16_t m_wTargetPid = 0;
  bool m_bPackage = false;
  bool m_bRunning = false;

  std::string m_strVersion;
  std::string m_strChipName;
  std::string m_strTitle;        // ISPTitle: title label and window text
  bool m_bSettingsRead = false;  // a settings file was read: its texts replace the defaults
  std::string m_strStartMsg = "Start program";
  std::string m_strSuccessMsg = "Program successfully";
  std::string m_strFailMsg = "Program fail";
  std::string m_strStartButton = "Start";
  std::string m_strDeviceButton = "Get Device Info";
  std::string m_strCheckDeviceCmd;
  bool m_bCheckBootLoaderId = true;
  std::vector<SpecialPidEntry> m_SpecialPids;

  int32_t m_nRollingAddress = 0;
  int32_t m_nRollingWordLength = 0;
  std::string m_strRollingValue;
  std::string m_strRollingStep;

  std::string m_strDevVid;  // device information fields
  std::string m_strDevPid;
  std::string m_strDevRev;

  // Texts of the hidden informational statics (chip name, checksum, build time).
  std::string m_strChipNameText;
  std::string m_strCheckSumText;
  std::string m_strBuildTimeText;

  // Mirrors of input controls.
  std::string editPassword;
  std::string editVid;
  std::string editPid;
  bool checkRollingCode = false;  // "Enable Rolling Code"
};

}  // namespace zisp
