// The main window's handlers that reach the core: the package read, the
// password check, the device look-up buttons, Start and the end of a run.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "button_st.h"
#include "dialog_template.h"
#include "engine/device_lookup.h"
#include "engine/reporting.h"
#include "engine/run_control.h"
#include "isp_dlg.h"
#include "package/package_reader.h"
#include "qt_front_end.h"
#include "static_controls.h"
#include "ui_seams.h"

using namespace zisp::ui;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// Stores resources handed in from outside; ApplyPackageMode reads from these and calls
// ReadFromSelf only when none were stored.
void CKX6P7760_ISPDlg::UsePackageResources(zisp::PackageResources resources) {
  m_packageResources = std::move(resources);
}

// Notices are handled in the order the reader produced them: LogLine notices go to the log list,
// and every other kind opens a message box with its caption.
void CKX6P7760_ISPDlg::ShowNotices(const std::vector<zisp::UserNotice>& notices) {
  for (const zisp::UserNotice& notice : notices) {
    if (notice.kind == zisp::UserNotice::Kind::LogLine) AppendLogLine(Q(notice.text));
    else ShowMessage(this, Q(notice.text), Q(notice.caption));
  }
}

// The edits are copied into the state first, so any field the package does not set keeps what the
// user typed; the result is then written back into the edits.
void CKX6P7760_ISPDlg::ApplyPackageMode() {
  MirrorInputsToState();
  if (!m_packageResources) m_packageResources = zisp::PackageResources::ReadFromSelf();
  zisp::PackageContents package = zisp::ReadPackageResources(m_image, *m_packageResources, m_tempFolder);
  ShowNotices(package.notices);

  // The chip name is taken whenever the reader found one, even outside package mode; code
  // security, password, VID, PID and settings are taken only in package mode, where they overwrite
  // what MirrorInputsToState stored.
  m_state.m_bPackage = package.packageMode;
  if (package.chipName) m_state.m_strChipName = *package.chipName;
  if (package.packageMode) {
    if (package.codeSecurity) m_state.m_nCodeSecurity = *package.codeSecurity;
    m_state.editPassword = package.password;
    m_state.editVid = package.vid;
    m_state.editPid = package.pid;
    if (package.settings) ApplySettings(std::move(*package.settings));
    // The image-present bit is set in the flags before ApplyControlState below applies them.
    m_state.m_byUiFlags |= zisp::UI_FLAG_IMAGE_PRESENT;
  }

  m_edtPassword->setText(Q(m_state.editPassword));
  m_edtVid->setText(Q(m_state.editVid));
  m_edtPid->setText(Q(m_state.editPid));
  // Once a package's settings were read their title stands, even an empty
  // one; without settings the program's own name stays.
  if (m_state.m_bSettingsRead) ShowTitle(Q(m_state.m_strTitle));
  ApplyControlState();

  // The Load File button is hidden only in package mode, while the chip name, checksum and
  // build-time labels are hidden in both modes.
  if (m_state.m_bPackage) m_btnLoadFile->hide();
  m_stcChipName->hide();
  m_stcCheckSum->hide();
  m_stcBuildTime->hide();
}

// Settings are taken by value and their texts are moved out of it; m_bSettingsRead lets
// ApplyPackageMode show the package title even when that title is empty.
void CKX6P7760_ISPDlg::ApplySettings(zisp::PackageSettings settings) {
  m_state.m_bSettingsRead = true;
  m_state.m_strTitle = std::move(settings.title);
  m_state.m_strStartMsg = std::move(settings.startMsg);
  m_state.m_strSuccessMsg = std::move(settings.successMsg);
  m_state.m_strFailMsg = std::move(settings.failMsg);
  m_state.m_strStartButton = std::move(settings.startButton);
  m_state.m_strDeviceButton = std::move(settings.deviceButton);
  m_state.m_strCheckDeviceCmd = std::move(settings.checkDeviceCmd);
  m_state.m_bCheckBootLoaderId = settings.checkBootLoaderId;
  m_state.m_SpecialPids = std::move(settings.specialPids);
  m_skinPicturePaths = std::move(settings.skinPicturePaths);
}

// Clears the special PIDs and skin picture paths, deletes the files in the temporary folder, and
// resets every skin image to a null QImage.
void CKX6P7760_ISPDlg::RemovePackageFiles() {
  m_state.m_SpecialPids.clear();
  for (auto& picture : m_skinPicturePaths) picture.clear();
  zisp::RemovePackageFiles(m_tempFolder);
  m_imgBackground = m_imgStart = m_imgStartHover = m_imgDevice = m_imgDeviceHover = m_imgExit =
      m_imgExitHover = QImage();
}

// The typed text is checked against the stored password bytes; any result other than Ok shows its
// own message and returns false so the caller stops.
bool CKX6P7760_ISPDlg::CheckPassword() {
  const zisp::PasswordCheck result =
      zisp::CheckPassword(m_edtPassword->text().toStdString(), m_state.m_byPassword);
  if (result == zisp::PasswordCheck::Ok) return true;
  ShowMessage(this, QString::fromLatin1(zisp::PasswordCheckMessage(result)));
  return false;
}

// The request is built from m_state, so callers run MirrorInputsToState first for the edits'
// current text to count.
zisp::LookupRequest CKX6P7760_ISPDlg::MakeLookupRequest() const {
  zisp::LookupRequest request;
  request.vid = m_state.editVid;
  request.pid = m_state.editPid;
  request.chipName = m_state.m_strChipName;
  request.checkBootLoaderId = m_state.m_bCheckBootLoaderId;
  request.specialPids = m_state.m_SpecialPids;
  return request;
}

// Bundles what the engine needs for a run; its look-up part is the same request the two look-up
// buttons send.
zisp::RunRequest CKX6P7760_ISPDlg::MakeRunRequest() const {
  zisp::RunRequest request;
  request.packageMode = m_state.m_bPackage;
  request.password = m_state.editPassword;
  request.lookup = MakeLookupRequest();
  request.codeSecurity = m_state.m_nCodeSecurity;
  request.checkDeviceCmd = m_state.m_strCheckDeviceCmd;
  request.rollingCode = m_state.checkRollingCode;
  request.uiFlags = m_state.m_byUiFlags;
  request.startMsg = m_state.m_strStartMsg;
  request.successMsg = m_state.m_strSuccessMsg;
  request.failMsg = m_state.m_strFailMsg;
  return request;
}

// targetReady is kept only when the look-up reported it, and the ids only when a device or a
// special PID matched; a special PID also replaces the chip name and, if it gives one, the code
// security.
void CKX6P7760_ISPDlg::KeepLookup(const zisp::LookupResult& found) {
  if (found.targetReady) m_state.m_bTargetReady = *found.targetReady;
  if (found.found || found.special) {
    m_state.m_wTargetVid = found.vid;
    m_state.m_wTargetPid = found.pid;
  }
  if (found.special) {
    m_state.m_strChipName = found.special->chipName;
    if (found.special->codeSecurity) m_state.m_nCodeSecurity = *found.special->codeSecurity;
  }
}

// The device link belongs to the worker while a run is in progress: a look-up
// from the window thread would interleave its reports with the worker's and
// select another device under it. Both look-up buttons wait for the run's end.
void CKX6P7760_ISPDlg::OnBtnTest() {
  if (m_state.m_bRunning) return;
  MirrorInputsToState();
  KeepLookup(m_run->TestButton(MakeLookupRequest()));
}

// Device information is offered only in package mode.
void CKX6P7760_ISPDlg::OnBtnDeviceInfo() {
  if (!m_state.m_bPackage || m_state.m_bRunning) return;
  MirrorInputsToState();
  const zisp::DeviceInformationResult result =
      m_run->DeviceInformation(m_state.m_bPackage, MakeLookupRequest());
  KeepLookup(result.lookup);
  // The device's VID, PID and revision are kept as text and then pushed to the device information
  // fields.
  m_state.m_strDevVid = result.info.vid;
  m_state.m_strDevPid = result.info.pid;
  m_state.m_strDevRev = result.info.rev;
  PushDeviceInfo();
}

void CKX6P7760_ISPDlg::StartProgramming() {
  if (m_state.m_bRunning) return;
  MirrorInputsToState();
  const zisp::StartResult result = m_run->StartProgramming(MakeRunRequest());
  if (result == zisp::StartResult::AlreadyRunning) return;
  // The engine's report is read back for every result except AlreadyRunning, so the look-up, chip
  // name and code security it resolved are kept even when the start fails.
  const zisp::StartReport& start = m_run->lastStart();
  KeepLookup(start.lookup);
  m_state.m_strChipName = start.chipName;
  m_state.m_nCodeSecurity = start.codeSecurity;
  // The password bytes are copied only when the password was accepted, so a wrong entry leaves the
  // previous bytes in place.
  if (result != zisp::StartResult::BadPassword)
    std::copy(std::begin(start.passwordBytes), std::end(start.passwordBytes), m_state.m_byPassword);
  if (start.rolling) {
    m_state.m_nRollingAddress = start.rolling->address;
    m_state.m_nRollingWordLength = start.rolling->wordLength;
    m_state.m_strRollingValue = start.rolling->value;
    m_state.m_strRollingStep = start.rolling->step;
  }
  // The running flag follows the engine rather than being set to true, so a start that launched
  // nothing leaves the window usable.
  m_state.m_bRunning = m_run->running();
  RefreshToolView();  // a failed reload shows the image absent; a run stops the device count
}

// Runs on the window thread through the queued call the front end posts in runFinished, which
// stores the outcome just before calling this.
void CKX6P7760_ISPDlg::OnProgrammingDone() {
  const zisp::RunOutcome& outcome = m_frontEnd->LastOutcome();
  // The engine handles the outcome before the running flag is cleared, so no new look-up or Start
  // can begin while it is still finishing the run.
  m_run->OnProgrammingDone(outcome);
  m_state.m_bRunning = false;
  // Under the failure message, one line that says why the devices failed.
  if (!outcome.succeeded) AppendLogLine(Q(zisp::RunFailureSummary(outcome)));
  RefreshToolView();
  // Listeners learn only whether the run succeeded; the details stay in the front end's last
  // outcome.
  emit programmingFinished(outcome.succeeded);
}

// Both setters are reached from the worker through a blocking queued call, so they always run on
// the window thread.
void CKX6P7760_ISPDlg::SetProgressFromWorker(int percent) { m_prgProgress->setValue(percent); }

void CKX6P7760_ISPDlg::SetStageFromWorker(int stage) {
  // A stage that StageName does not name, which returns null, leaves the status text as it was.
  if (const char* name = zisp::StageName(stage)) m_stcStatus->setText(QString::fromLatin1(name));
}
