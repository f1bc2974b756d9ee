// Tool mode's additions to the main window: the view of the loaded image, a
// file dropped on the window, Ctrl+O, the chip and folder remembered between
// starts, the live count of attached devices, and the keyboard order and
// accessible names of the controls. Package mode keeps none of them but the
// keyboard order and the names, which change nothing it shows.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPalette>
#include <QProgressBar>
#include <QShortcut>
#include <iterator>

#include "button_st.h"
#include "device_watch.h"
#include "dialog_template.h"
#include "engine/device_presence.h"
#include "file_drop.h"
#include "hid/access_advice.h"
#include "image/chip_catalogue.h"
#include "image/image_summary.h"
#include "isp_dlg.h"
#include "loaded_image_view.h"
#include "tool_settings.h"
#include "ui_seams.h"

using namespace zisp::ui;

namespace {

// Free space of the template in tool mode: right of the device information
// fields and below the password edit, above the progress bar; and the line
// below the device information fields. Neither covers a control.
const QRect kImageViewRect(436, 84, 158, 104);
const QRect kDeviceCountRect(30, 166, 398, 22);

QString IdsText(const zisp::DeviceIds& ids) {
  return QStringLiteral("%1:%2")
      .arg(ids.vid, 4, 16, QLatin1Char('0'))
      .arg(ids.pid, 4, 16, QLatin1Char('0'))
      .toUpper();
}

}  // namespace

void CKX6P7760_ISPDlg::SetUpToolMode() {
  if (m_state.m_bPackage) return;

  m_viewImage = new LoadedImageView(this);
  m_viewImage->setGeometry(kImageViewRect);
  m_viewImage->show();

  m_lblDevices = new QLabel(this);
  m_lblDevices->setObjectName(QStringLiteral("deviceCount"));
  m_lblDevices->setGeometry(kDeviceCountRect);
  m_lblDevices->setAccessibleName(QStringLiteral("Attached devices"));
  m_lblDevices->show();

  m_watch = new DeviceWatch(
      this,
      [this] {
        // The ids Start would look for now: the VID/PID edits and the chosen
        // chip's boot-loader ids.
        zisp::LookupRequest probe;
        probe.vid = m_edtVid->text().toStdString();
        probe.pid = m_edtPid->text().toStdString();
        probe.chipName = m_strChosenChip.toStdString();
        probe.checkBootLoaderId = m_state.m_bCheckBootLoaderId;
        return zisp::WatchedDeviceIds(probe);
      },
      [this] {
        // The window itself runs modally; a dialog over it stops the count.
        const QWidget* modal = QApplication::activeModalWidget();
        return !m_state.m_bRunning && (modal == nullptr || modal == this);
      });
  connect(m_watch, &DeviceWatch::changed, this, &CKX6P7760_ISPDlg::ShowDeviceCount);

  m_strChosenChip = ToolSettings::Chip();
  setAcceptDrops(true);
  auto* open = new QShortcut(QKeySequence::Open, this);
  connect(open, &QShortcut::activated, this, [this] {
    if (!m_state.m_bRunning && m_btnLoadFile->isEnabled()) OnBtnLoadFile();
  });
  m_btnLoadFile->setToolTip(QStringLiteral(
      "Choose the chip and the firmware file (Ctrl+O), or drop a .KX6, .hex or .bin file on the window"));
  RefreshToolView();
}

void CKX6P7760_ISPDlg::SetUpKeyboard() {
  // The visible controls in reading order; hidden ones are passed over.
  QWidget* const order[] = {m_btnLoadFile, m_btnStart,  m_btnDevice, m_edtPassword,
                            m_edtDevVid,   m_edtDevPid, m_edtDevRev, m_btnExit};
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

  // Picture buttons carry no text a screen reader could take (Exit has none
  // at all, the others draw theirs over a picture).
  m_btnLoadFile->setAccessibleName(QStringLiteral("Load File"));
  m_btnStart->setAccessibleName(m_btnStart->text());
  m_btnDevice->setAccessibleName(m_btnDevice->text());
  m_btnExit->setAccessibleName(QStringLiteral("Exit"));
  m_btnSetRolling->setAccessibleName(QStringLiteral("Set Rolling Code"));
  m_edtPassword->setAccessibleName(QStringLiteral("ISP password"));
  m_edtDevVid->setAccessibleName(QStringLiteral("Device VID"));
  m_edtDevPid->setAccessibleName(QStringLiteral("Device PID"));
  m_edtDevRev->setAccessibleName(QStringLiteral("Device revision"));
  m_prgProgress->setAccessibleName(QStringLiteral("Progress"));
  m_lstLog->setAccessibleName(QStringLiteral("Log"));
}

bool CKX6P7760_ISPDlg::ChooseChipFor(const std::optional<QString>& droppedPath) {
  // A dropped file goes straight to the chosen chip when it is of the chip's
  // kind (KX6 for the 8-bit chips, HEX or BIN for the 32-bit ones).
  if (droppedPath && !m_strChosenChip.isEmpty()) {
    const DroppedKind kind = ClassifyDrop({QUrl::fromLocalFile(*droppedPath)}).kind;
    const bool wide = zisp::IsFamily32(zisp::LookupFamilyCode(m_strChosenChip.toStdString()));
    if (kind != DroppedKind::Refused && IsKind32(kind) == wide) {
      m_image.m_strSelChip = m_strChosenChip.toStdString();
      return true;
    }
  }
  m_dlgChipList->Preselect(m_strChosenChip);
  if (m_dlgChipList->exec() != QDialog::Accepted) return false;
  m_image.m_strSelChip = m_dlgChipList->SelectedChip().toStdString();
  if (!m_state.m_bPackage) {
    m_strChosenChip = m_dlgChipList->SelectedChip();
    ToolSettings::SetChip(m_strChosenChip);
  }
  return true;
}

void CKX6P7760_ISPDlg::AfterLoad(const std::optional<QString>& path) {
  if (m_state.m_bPackage) return;
  if (path && m_image.m_bImagePresent) ToolSettings::SetFolderOf(*path);
  RefreshToolView();
}

void CKX6P7760_ISPDlg::RefreshToolView() {
  if (!m_viewImage) return;
  m_viewImage->Show(zisp::SummariseLoadedImage(m_image));
  // The device link belongs to the worker during a run: no counting then.
  m_lblDevices->setEnabled(!m_state.m_bRunning);
  if (m_state.m_bRunning) m_watch->Stop();
  else if (!m_watch->Active()) m_watch->Start();
  else m_watch->Poll();
}

void CKX6P7760_ISPDlg::ShowDeviceCount() {
  const zisp::AttachedDevices& attached = m_watch->Last();
  const auto& ids = m_watch->LastIds();
  m_lblDevices->setText(QString::fromStdString(zisp::AttachedDevicesText(attached)));
  QStringList names;
  for (const auto& id : ids) names << IdsText(id);
  QString tip = QStringLiteral("Devices with the ids %1, counted twice a second while no run is going on.")
                    .arg(names.join(QStringLiteral(" or ")));
  QPalette palette = this->palette();
  if (attached.accessDenied > 0 && !ids.empty()) {
    tip += QLatin1Char('\n') + QString::fromStdString(zisp::hid::accessDeniedAdvice(ids[0].vid, ids[0].pid));
    palette.setColor(QPalette::WindowText, QColor(176, 0, 0));
  }
  m_lblDevices->setPalette(palette);
  m_lblDevices->setToolTip(tip.trimmed());
}

bool CKX6P7760_ISPDlg::DropFiles(const QList<QUrl>& urls) {
  // Nothing is loaded during a run, nor in package mode.
  if (m_state.m_bPackage || m_state.m_bRunning || !m_btnLoadFile->isEnabled()) return false;
  const DroppedFile dropped = ClassifyDrop(urls);
  if (dropped.kind == DroppedKind::Refused) {
    ShowMessage(this, dropped.message);
    return false;
  }
  LoadFirmware(dropped.path);
  return true;
}

void CKX6P7760_ISPDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (!m_state.m_bPackage && !m_state.m_bRunning && m_btnLoadFile->isEnabled() &&
      event->mimeData()->hasUrls())
    event->acceptProposedAction();
  else event->ignore();
}

void CKX6P7760_ISPDlg::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  event->acceptProposedAction();
  DropFiles(urls);
}
