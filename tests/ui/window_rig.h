#pragma once
// The main window over simulated devices: an in-process device link with
// boot-loader models, package resources built in memory, and every message
// box answered and recorded.
#include <QApplication>
#include <QListWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/text_utf16.h"
#include "hid/ztr_hid.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "package/package_container.h"
#include "sim/bootloader_model.h"
#include "sim/fake_hid_platform.h"
#include "support/fake_devices.h"
#include "support/firmware_files.h"
#include "ui/isp_dlg.h"
#include "ui/ui_seams.h"

namespace zisp::uitest {

struct Shown {
  QString text;
  QString caption;
  bool owned = false;  // shown over the main window (else no owner)
  bool onWindowThread = false;
};

class WindowRig {
 public:
  WindowRig() : platform_(std::make_shared<hid::FakeHidPlatform>()), scoped_(platform_) {
    // Tool mode remembers the chip and folder per user: each rig has a
    // settings folder of its own, never the user's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    ui::SetMessageBoxHandler([this](const ui::MessageRequest& r) {
      messages.push_back(
          {r.text, r.caption, r.parent != nullptr, QThread::currentThread() == qApp->thread()});
      return r.buttons == ui::MsgButtons::YesNo ? yesNoAnswer : ui::MsgAnswer::Ok;
    });
  }
  ~WindowRig() {
    dialog.reset();
    ui::SetMessageBoxHandler({});
    ui::SetOpenFileHandler({});
    ZTR_Close_HID();
  }

  // refuseOpen: the device is there but may not be opened (no permission).
  std::shared_ptr<sim::BootloaderModel> addDevice(sim::BootloaderConfig config, bool refuseOpen = false) {
    auto model = std::make_shared<sim::BootloaderModel>(config);
    hid::FakeDeviceSpec devSpec = test::FakeDeviceOf(model, "sim-" + std::to_string(devices.size()));
    devSpec.refuseOpen = refuseOpen;
    platform_->addDevice(devSpec);
    devices.push_back(model);
    return model;
  }

  // The bytes a package carries for this device: a pattern with the device's
  // resident words, version and (8-bit) code option, as a real image has them.
  static std::vector<uint8_t> ImageFor(const sim::BootloaderModel& model) {
    return model.is32Bit() ? test::PatternImage32(kCodeBuffer32Size) : test::PatternImage8(model);
  }

  static PackageResource Text(uint32_t id, const std::string& text) {
    const std::string utf16 = Utf8ToUtf16Le(text);
    return PackageResource{kResTypeRcData, id, std::vector<uint8_t>(utf16.begin(), utf16.end())};
  }

  static QString Hex4(uint16_t v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(); }

  // Resources of a package for the device's chip and ids.
  static std::vector<PackageResource> PackageFor(const sim::BootloaderModel& model, const std::string& chip) {
    return {
        PackageResource{kResTypeRcData, kResImage, ImageFor(model)},
        Text(kResPassword, "40917263"),
        Text(kResVid, Hex4(model.vid()).toStdString()),
        Text(kResPid, Hex4(model.pid()).toStdString()),
        Text(kResChipName, chip),
        PackageResource{kResTypeRcData, kResCodeSecurity, {0}},
    };
  }

  // An executable image with the resources appended, read back as the
  // window reads its own file.
  static PackageResources Built(const std::vector<PackageResource>& resources) {
    std::vector<uint8_t> file(4096, 0x7F);
    const auto container = BuildContainer(resources);
    file.insert(file.end(), container->begin(), container->end());
    return PackageResources::ParseFileImage(file);
  }

  // The installed program's resources: the tool marker.
  CKX6P7760_ISPDlg* openTool() { return open(ToolMarkerResources()); }

  CKX6P7760_ISPDlg* open(const std::vector<PackageResource>& resources) {
    dialog = std::make_unique<CKX6P7760_ISPDlg>();
    dialog->UsePackageResources(Built(resources));
    dialog->OnInitDialog();
    dialog->show();
    return dialog.get();
  }

  QStringList logLines() const {
    QStringList lines;
    auto* list = static_cast<QListWidget*>(dialog->GetDlgItem(1009));
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
  }

  hid::FakeHidPlatform& platform() { return *platform_; }
  QString settingsFolder() const { return settingsDir_.path(); }

  std::vector<Shown> messages;
  ui::MsgAnswer yesNoAnswer = ui::MsgAnswer::Yes;
  std::vector<std::shared_ptr<sim::BootloaderModel>> devices;
  std::unique_ptr<CKX6P7760_ISPDlg> dialog;

 private:
  QTemporaryDir settingsDir_;
  std::shared_ptr<hid::FakeHidPlatform> platform_;
  hid::ScopedPlatform scoped_;
};

// Runs `fn` on the modal dialog of type Dlg once it is up.
template <typename Dlg, typename Fn>
void WhenModal(Fn fn) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, fn] {
    if (auto* dlg = qobject_cast<Dlg*>(QApplication::activeModalWidget())) {
      poll->stop();
      poll->deleteLater();
      fn(dlg);
    }
  });
  poll->start(10);
}

}  // namespace zisp::uitest
