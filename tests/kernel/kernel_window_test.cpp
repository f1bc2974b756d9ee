// The window's Start over the hidraw backend and an emulated kernel: the
// package's firmware goes into a simulated chip through /dev/hidrawN.
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include "../ui/window_rig.h"
#include "emulated_kernel.h"
#include "hid/hid_platform.h"

using zisp::test::EmulatedKernel;
using zisp::uitest::WindowRig;

class KernelWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Drives the dialog end to end. A simulated chip is plugged in as a USB node of the emulated
  // kernel, and the hidraw platform is installed. Return is pressed to start, and then the chip's
  // memory, mode and report counts are checked against what went over the node.
  void packageRunProgramsTheChipThroughHidraw() {
    QVERIFY2(EmulatedKernel::preloaded(), "not running under the umockdev preload library");
    EmulatedKernel kernel;
    zisp::sim::BootloaderConfig config;
    config.familyCode = 11;
    auto chip = std::make_shared<zisp::sim::BootloaderModel>(config);
    // plug returns the hidraw node number, used later to read that node's counters and in the log
    // line.
    const int node = kernel.plug(zisp::test::UsbDeviceOf(chip));

    // The window on the platform a user's machine gives it.
    zisp::hid::ScopedPlatform hidraw(zisp::hid::makeHidrawPlatform());
    std::vector<QString> messages;
    // Any message box is treated as a failure. The handler records its text and answers Ok, so the
    // run never blocks on a dialog.
    zisp::ui::SetMessageBoxHandler([&](const zisp::ui::MessageRequest& r) {
      messages.push_back(r.text);
      return zisp::ui::MsgAnswer::Ok;
    });
    const auto image = WindowRig::ImageFor(*chip);
    {
      CKX6P7760_ISPDlg dlg;
      dlg.UsePackageResources(WindowRig::Built(WindowRig::PackageFor(*chip, "KX48P77x")));
      dlg.OnInitDialog();
      dlg.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dlg));
      QSignalSpy finished(&dlg, &CKX6P7760_ISPDlg::programmingFinished);
      // Return triggers Start; programmingFinished carries whether the run succeeded, and its
      // first argument must be true.
      QTest::keyClick(&dlg, Qt::Key_Return);
      QVERIFY(finished.wait(60000));

      QCOMPARE(finished.first().first().toBool(), true);
      auto* log = static_cast<QListWidget*>(dlg.GetDlgItem(1009));
      // The last line of the log list must be the success text.
      QCOMPARE(log->item(log->count() - 1)->text(), QStringLiteral("Program successfully"));
      QVERIFY(messages.empty());
      dlg.OnOK();
    }
    zisp::ui::SetMessageBoxHandler({});
    ZTR_Close_HID();

    // Only the first imageSize bytes of the chip's memory are compared with the image.
    const auto memory = chip->memory();
    const size_t size = chip->parameters().imageSize;
    QVERIFY(std::equal(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(size), image.begin()));
    QCOMPARE(chip->mode(), zisp::sim::DeviceMode::UserFirmware);
    // Counters are read only after settle succeeds. The node's set and get counts must then equal
    // the chip's own counts of reports it received.
    QVERIFY(kernel.settle());
    const auto c = kernel.counters(node);
    QCOMPARE(c.sets, chip->setCount());
    QCOMPARE(c.gets, chip->getCount());
    qInfo("window run: %d reports, %d opens of /dev/hidraw%d", c.sets + c.gets, c.opens, node);
  }
};

int main(int argc, char** argv) {
  EmulatedKernel::ensurePreloaded(argv);
  QApplication app(argc, argv);
  KernelWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "kernel_window_test.moc"
