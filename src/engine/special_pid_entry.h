#pragma once
// One special VID/PID entry of a package's settings: a device id with a chip
// name and a firmware file of its own.
#include <cstdint>
#include <string>

namespace zisp {

class SpecialPidEntry {
 public:
  SpecialPidEntry() = default;

  void Set(std::string vid, std::string pid, std::string chipName, std::string fwPath, std::string fwType,
           int32_t codeSecurity) {
    m_strVID = std::move(vid);
    m_strPID = std::move(pid);
    m_strChipName = std::move(chipName);
    m_strFWPath = std::move(fwPath);
    m_strFWType = std::move(fwType);
    m_nCodeSecurity = codeSecurity;
  }

  const std::string& GetVID() const { return m_strVID; }
  const std::string& GetPID() const { return m_strPID; }
  const std::string& GetChipName() const { return m_strChipName; }
  const std::string& GetFWPath() const { return m_strFWPath; }
  const std::string& GetFWType() const { return m_strFWType; }
  int32_t GetCodeSecurity() const { return m_nCodeSecurity; }

 private:
  std::string m_strVID;
  std::string m_strPID;
  std::string m_strChipName;
  std::string m_strFWPath;
  std::string m_strFWType;
  int32_t m_nCodeSecurity = 0;
};

}  // namespace zisp
