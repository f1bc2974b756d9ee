#pragma once
// The main window: one caption-less dialog that owns every control the user
// sees and the shared state of a run (zisp::DialogState), and turns the
// core's answers into message boxes, log lines and control states.
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QUrl>
#include <array>
#include <map>
#include <memory>
#include <optional>

#include "chip_list.h"
#include "device_list.h"
#include "dialog_state.h"
#include "engine/device_lookup.h"
#include "image/firmware_image.h"
#include "isp/isp_command.h"
#include "package/package_container.h"
#include "package/package_files.h"
#include "package/package_settings.h"

namespace zisp {
class RunControl;
struct RunRequest;
}  // namespace zisp

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class CButtonST;
class CColorStatic;
class CLabelEx;
class CTransparentStatic;

namespace zisp::ui {
class DeviceWatch;
class LoadedImageView;
class QtEngineFrontEnd;
class QtWindowHost;
}  // namespace zisp::ui

class CKX6P7760_ISPDlg : public QDialog {
  Q_OBJECT

 public:
  // The system-menu command of the About box.
  static constexpr int IDM_ABOUTBOX = 0x0010;
  static constexpr int SC_CLOSE = 0xF060;

  explicit CKX6P7760_ISPDlg(QWidget* parent = nullptr);
  ~CKX6P7760_ISPDlg() override;

  // Builds the controls and runs the initialisation steps (done once, before
  // the window is first shown; exec() calls it when nobody did).
  bool OnInitDialog();
  // The package resources to read at initialisation instead of the
  // executable's own (a package file built elsewhere, for instance).
  void UsePackageResources(zisp::PackageResources resources);
  int exec() override;

  // Handlers, public so that the keyboard filter, the menus and tests reach
  // them the way a click does.
  void StartProgramming();
  void OnProgrammingDone();
  void OnBtnLoadFile();
  void OnBtnSetRolling();
  void OnBtnDeviceInfo();
  void OnBtnTest();
  void OnRadioIspDevice();
  void OnRadioCustomerDevice();
  void OnRadioCodeSecurity(int level);
  void OnOK();
  void OnSysCommand(int nID);

  // Reporting, window thread.
  void ApplyControlState();
  void AppendLogLine(const QString& text);
  bool CheckPassword();
  void MakeVersionText();
  void ApplyPackageMode();

  // Tool mode: Load File with a file dropped on the window in place of the
  // open-file dialog (the CHIP LIST first unless the chosen chip suits the
  // file), and the drop itself; false when the drop was refused.
  void LoadFirmware(const std::optional<QString>& droppedPath);
  bool DropFiles(const QList<QUrl>& urls);
  zisp::ui::LoadedImageView* ImageView() const { return m_viewImage; }
  QLabel* DeviceCountLabel() const { return m_lblDevices; }
  zisp::ui::DeviceWatch* DeviceWatcher() const { return m_watch; }
  // The chip of the next Load File: the last one chosen, or the remembered one.
  const QString& ChosenChip() const { return m_strChosenChip; }

  QWidget* GetDlgItem(int id) const;
  zisp::DialogState& State() { return m_state; }
  zisp::FirmwareImage& Image() { return m_image; }
  // The package's skin pictures, by SkinPicture (empty = none).
  const std::array<std::string, zisp::kSkinPictureCount>& SkinPicturePaths() const {
    return m_skinPicturePaths;
  }
  bool IsRunning() const { return m_state.m_bRunning; }
  const QImage& BackgroundImage() const { return m_imgBackground; }

 signals:
  // A run has ended and the window is idle again.
  void programmingFinished(bool succeeded);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void done(int result) override;

 private:
  friend class zisp::ui::QtEngineFrontEnd;
  friend class zisp::ui::QtWindowHost;

  void CreateControls();
  QWidget* CreateControl(int id);
  void LoadSkin();
  void ShowTitle(const QString& title);
  void PushDeviceInfo();
  void MirrorInputsToState();
  void ShowLoadResult(const zisp::LoadResult& result);
  void RemovePackageFiles();
  // The request records of the core, from the window's state.
  zisp::LookupRequest MakeLookupRequest() const;
  zisp::RunRequest MakeRunRequest() const;
  // Keeps what a look-up found: the target ids, the target-ready flag and a
  // special entry's chip and code-security level.
  void KeepLookup(const zisp::LookupResult& found);
  // Log lines and message boxes the core returned, in their order.
  void ShowNotices(const std::vector<zisp::UserNotice>& notices);
  void ApplySettings(zisp::PackageSettings settings);
  // Tool mode's additions, made once the package read has decided the mode.
  void SetUpToolMode();
  void SetUpKeyboard();
  bool ChooseChipFor(const std::optional<QString>& droppedPath);
  void AfterLoad(const std::optional<QString>& path);
  void RefreshToolView();
  void ShowDeviceCount();
  // Worker side: called on the window thread through blocking queued calls.
  void SetProgressFromWorker(int percent);
  void SetStageFromWorker(int stage);

  zisp::DialogState m_state;
  zisp::FirmwareImage m_image;
  std::array<std::string, zisp::kSkinPictureCount> m_skinPicturePaths;

  // Members in declaration order.
  CButtonST* m_btnLoadFile = nullptr;
  CButtonST* m_btnStart = nullptr;
  QFont m_fontStatus;
  QFont m_fontLabel;
  CLabelEx* m_lblVersion = nullptr;
  CColorStatic* m_stcStatus = nullptr;
  Chip_List* m_dlgChipList = nullptr;
  CDevice_List* m_dlgDeviceList = nullptr;
  QCheckBox* m_chkEncryption = nullptr;
  QLineEdit* m_edtPassword = nullptr;
  QLineEdit* m_edtVid = nullptr;
  QProgressBar* m_prgProgress = nullptr;
  QListWidget* m_lstLog = nullptr;
  QLineEdit* m_edtPid = nullptr;
  QPushButton* m_btnTest = nullptr;
  QIcon m_hIcon;
  QLabel* m_stcChipName = nullptr;
  QLabel* m_stcCheckSum = nullptr;
  QLabel* m_stcBuildTime = nullptr;
  QLabel* m_stcPasswordLabel = nullptr;
  QImage m_imgBackground, m_imgStart, m_imgStartHover, m_imgDevice, m_imgDeviceHover, m_imgExit,
      m_imgExitHover;
  QCheckBox* m_chkRollingCode = nullptr;
  CButtonST* m_btnSetRolling = nullptr;
  CButtonST* m_btnDevice = nullptr;
  CButtonST* m_btnExit = nullptr;
  CTransparentStatic* m_lblDevVid = nullptr;
  CTransparentStatic* m_lblDevPid = nullptr;
  CTransparentStatic* m_lblDevRev = nullptr;
  QFont m_fontInfo;
  QLineEdit* m_edtDevVid = nullptr;
  QLineEdit* m_edtDevPid = nullptr;
  QLineEdit* m_edtDevRev = nullptr;
  CTransparentStatic* m_lblTitle = nullptr;

  std::map<int, QWidget*> m_controls;
  bool m_bInitialised = false;
  // Dragging by the body when the window system cannot move the window itself.
  bool m_bDragging = false;
  QPoint m_ptDragOffset;

  std::unique_ptr<zisp::ui::QtEngineFrontEnd> m_frontEnd;
  std::unique_ptr<zisp::ui::QtWindowHost> m_host;
  std::unique_ptr<zisp::RunControl> m_run;
  zisp::PackageTempFolder m_tempFolder;
  std::optional<zisp::PackageResources> m_packageResources;

  // Tool mode only (null in package mode).
  zisp::ui::LoadedImageView* m_viewImage = nullptr;
  QLabel* m_lblDevices = nullptr;
  zisp::ui::DeviceWatch* m_watch = nullptr;
  QString m_strChosenChip;
};
