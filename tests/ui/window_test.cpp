// The main window end to end: start-up, keyboard, Load File, Start and the
// end of a run, against boot-loader models behind the in-process device link.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <set>

#include <filesystem>
#include "common/ini_profile.h"
#include "engine/reporting.h"
#include "image/chip_catalogue.h"
#include "pack/zip_writer.h"
#include "ui/about_dlg.h"
#include "ui/chip_list.h"
#include "ui/device_list.h"
#include "ui/dialog_template.h"
#include "ui/rolling_code_dlg.h"
#include "window_rig.h"
#include "window_steps.h"

using namespace zisp;
using namespace zisp::ui;
using namespace zisp::uitest;

namespace {

// What the window showed while the worker was reporting progress.
struct DuringRun {
  // Counts every valueChanged of the progress bar, so a run that never reports progress leaves it
  // at 0. Each default below is the opposite of what a whole run expects, so a snapshot that is
  // never taken fails the checks instead of passing them.
  int progressCalls = 0;
  uint8_t uiFlags = 0xFF;
  bool loadFileEnabled = true;
  bool startEnabled = false;
  bool running = false;
};

// Samples the window once, at the first progress report, which is the earliest point where the
// worker is known to be running. The connection uses dlg as its context, so it ends with the
// dialog. The caller must keep `seen` alive for as long as the dialog can report progress, because
// it is captured as a raw pointer.
void WatchRun(CKX6P7760_ISPDlg* dlg, DuringRun* seen, std::function<void()> onFirst = {}) {
  // The control is looked up by id and cast without a check, so IDC_PROGRESS must be a
  // QProgressBar.
  auto* progress = static_cast<QProgressBar*>(dlg->GetDlgItem(IDC_PROGRESS));
  QObject::connect(progress, &QProgressBar::valueChanged, dlg, [=] {
    // The post-increment lets only the call that sees 0 take the snapshot. Later calls still raise
    // the count, which is what `progressCalls > 0` checks.
    if (seen->progressCalls++ > 0) return;
    // The state is read inside the signal handler, on the window thread, while the run is still
    // going.
    seen->uiFlags = dlg->State().m_byUiFlags;
    seen->loadFileEnabled = dlg->GetDlgItem(IDC_BTN_LOADFILE)->isEnabled();
    seen->startEnabled = dlg->GetDlgItem(IDC_BTN_START)->isEnabled();
    seen->running = dlg->IsRunning();
    // onFirst runs after the snapshot, so anything it does to the window cannot alter the recorded
    // values.
    if (onFirst) onFirst();
  });
}

}  // namespace

// Each slot builds its own WindowRig. That gives every case a fresh fake device link, its own
// settings folder and its own message-box handler, and nothing carries over between cases.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void layoutAndVisibilityAfterInitialisation() {
    WindowRig rig;
    // The raw pointer stays valid because the rig's `devices` vector holds the shared model until
    // the rig is destroyed.
    auto* dev = rig.addDevice(Family(0)).get();
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "KX6P7764"));
    // Visibility and geometry are only meaningful once the window has been shown and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    QCOMPARE(dlg->size(), QSize(600, 408));
    QVERIFY(dlg->windowFlags() & Qt::FramelessWindowHint);

    // Ids of the controls that must be visible after start-up. Every other control in
    // kMainControls must exist but stay hidden.
    const std::set<int> shown = {1002, 1008, 1009, 1011, 1, 1050, 1051, 1047, 1048, 1052, 1049, 1053};
    for (const auto& c : kMainControls) {
      QWidget* w = dlg->GetDlgItem(c.id);
      QVERIFY2(w, qPrintable(QString::number(c.id)));
      // `count` returns 1 or 0, so this compares the control's visibility with its membership in
      // `shown`.
      QCOMPARE(w->isVisible(), shown.count(c.id) == 1);
      // These three ids are not held to their template rectangle. Every other control must sit
      // exactly at its dialog-unit rectangle mapped through MapDialogRect.
      if (c.id != 1002 && c.id != 1011 && c.id != 1)
        QCOMPARE(w->geometry(), MapDialogRect(c.x, c.y, c.cx, c.cy));
    }
    // Start, Get Device Info and IDOK are checked against fixed pixel rectangles instead of
    // template units.
    QCOMPARE(dlg->GetDlgItem(IDC_BTN_START)->geometry(), QRect(30, 55, 128, 35));
    QCOMPARE(dlg->GetDlgItem(IDC_BTN_DEVICE)->geometry(), QRect(30, 112, 128, 35));
    QCOMPARE(dlg->GetDlgItem(IDOK)->geometry(), QRect(573, 5, 20, 20));
    QCOMPARE(static_cast<QPushButton*>(dlg->GetDlgItem(IDC_BTN_START))->text(), QStringLiteral("Start"));
    QCOMPARE(static_cast<QPushButton*>(dlg->GetDlgItem(IDC_BTN_DEVICE))->text(),
             QStringLiteral("Get Device Info"));
    // The rolling-code controls start disabled in this package window, which has no rolling-code
    // INI.
    QVERIFY(!dlg->GetDlgItem(IDC_CHECK_ROLLING)->isEnabled());
    QVERIFY(!dlg->GetDlgItem(IDC_BTN_SET_ROLLING)->isEnabled());
    // The expected version string is "Version " followed by ZISP_VERSION with ".0" appended.
    QCOMPARE(dlg->State().m_strVersion, std::string("Version ") + ZISP_VERSION + ".0");
  }

  // Each half has its own scope, so the first rig (fake platform, settings folder, handlers) is
  // torn down before the second is built.
  void packageModeAndToolModeFromABuiltPackage() {
    {
      WindowRig rig;
      auto dev = rig.addDevice(Family(9));
      // A chip name the catalogue knows makes the window take package mode.
      CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "KX48P72x"));
      QVERIFY(dlg->State().m_bPackage);
      QVERIFY(!dlg->GetDlgItem(IDC_BTN_LOADFILE)->isVisible());
      // Package-mode start-up flags. The same value is expected again after runs that never begin
      // a sequence.
      QCOMPARE(dlg->State().m_byUiFlags, uint8_t(0xFA));
      // The VID edit shows the package's VID as Hex4 formats it: four uppercase hex digits,
      // zero-padded.
      QCOMPARE(static_cast<QLineEdit*>(dlg->GetDlgItem(IDC_EDIT_VID))->text(), WindowRig::Hex4(dev->vid()));
      // Package mode logs exactly one line at start-up, the checksum.
      QCOMPARE(rig.logLines().size(), 1);
      QVERIFY(rig.logLines().first().startsWith(QStringLiteral("Checksum : ")));
    }
    {
      WindowRig rig;
      auto dev = rig.addDevice(Family(0));
      // An unknown chip name drops the window into tool mode, although every other package
      // resource is present.
      CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "NOT-A-CHIP"));
      QVERIFY(!dlg->State().m_bPackage);
      QVERIFY(dlg->GetDlgItem(IDC_BTN_LOADFILE)->isVisible());
      QCOMPARE(dlg->State().m_byUiFlags, uint8_t(0xF2));
      // In tool mode the ids come from the tool defaults, the same values AtToolIds gives a
      // device, not from the package's VID and PID.
      QCOMPARE(static_cast<QLineEdit*>(dlg->GetDlgItem(IDC_EDIT_VID))->text(), QStringLiteral("0C45"));
      QCOMPARE(static_cast<QLineEdit*>(dlg->GetDlgItem(IDC_EDIT_PID))->text(), QStringLiteral("7903"));
      QCOMPARE(static_cast<QLineEdit*>(dlg->GetDlgItem(IDC_EDIT_PASSWORD))->text(),
               QStringLiteral("40917263"));
      // Tool mode writes no checksum line.
      QVERIFY(rig.logLines().isEmpty());
    }
  }

  // Two rows: family 0 with an 8-bit chip and family 9 with a 32-bit one.
  void wholeRunFromTheEnterKey_data() { OneChipOfEachWidth(); }

  void wholeRunFromTheEnterKey() {
    QFETCH(int, family);
    QFETCH(QString, chip);
    WindowRig rig;
    auto dev = rig.addDevice(Family(family));
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, chip.toStdString()));
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    // The window must be idle in package mode before Enter is pressed.
    QCOMPARE(dlg->State().m_byUiFlags, uint8_t(0xFA));

    DuringRun seen;
    int logLinesDuring = -1;
    // Every action in this lambda runs while the worker holds the device link. The checks after
    // the run prove each one was ignored.
    WatchRun(dlg, &seen, [&] {
      // Start, Exit, closing and a device look-up during the run change
      // nothing (the device link is the worker's).
      static_cast<QPushButton*>(dlg->GetDlgItem(IDC_BTN_DEVICE))->click();
      // The test button, a second StartProgramming, Enter, Exit and close are all tried in turn
      // during the run.
      dlg->OnBtnTest();
      dlg->StartProgramming();
      QTest::keyClick(dlg, Qt::Key_Return);
      dlg->OnOK();
      dlg->close();
      // The log size is captured right after these attempts. A second start would have added a
      // line beyond the checksum and start lines.
      logLinesDuring = static_cast<int>(rig.logLines().size());
    });
    // The spy is created before the key press, so a run that finishes quickly cannot emit its
    // signal unobserved.
    QSignalSpy finished(dlg, &CKX6P7760_ISPDlg::programmingFinished);
    // Enter starts the run, and the key click returns while the run goes on. That is why IsRunning
    // is already true on the next line.
    QTest::keyClick(dlg, Qt::Key_Return);
    QVERIFY(dlg->IsRunning());
    // While the spy waits, it runs the event loop, which delivers the worker's progress signals to
    // WatchRun.
    QVERIFY(finished.wait(kRunTimeoutMs));

    QVERIFY(seen.progressCalls > 0);
    // During the run every UI flag is cleared. Load File is disabled, but Start stays enabled;
    // pressing it only has no effect.
    QCOMPARE(seen.uiFlags, uint8_t(0x00));
    QVERIFY(!seen.loadFileEnabled);
    QVERIFY(seen.startEnabled);
    QVERIFY(seen.running);
    QCOMPARE(logLinesDuring, 2);  // checksum and start lines, no second start
    QVERIFY(rig.messages.empty());
    // The Device button click during the run left the revision field empty, so no device look-up
    // took place.
    QCOMPARE(static_cast<QLineEdit*>(dlg->GetDlgItem(IDC_EDIT_DEV_REV))->text(), QString());
    // close() during the run was refused.
    QVERIFY(dlg->isVisible());

    // The first argument of programmingFinished reports success.
    QCOMPARE(finished.first().first().toBool(), true);
    const QStringList lines = rig.logLines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[1], QStringLiteral("Start program"));
    QCOMPARE(lines[2], QStringLiteral("Program successfully"));
    QVERIFY(!dlg->IsRunning());
    // Restored, with the last stage reached kept in the stage bits.
    QCOMPARE(dlg->State().m_byUiFlags, uint8_t(0xF8 | zisp::STAGE_PROGRAMMING));
    // The status label names the last stage reached.
    QCOMPARE(static_cast<QLabel*>(dlg->GetDlgItem(IDC_STATIC_STATUS))->text(), QStringLiteral("Programming"));
    QCOMPARE(static_cast<QProgressBar*>(dlg->GetDlgItem(IDC_PROGRESS))->value(), 100);
    QVERIFY(rig.messages.empty());
    // After programming, the model is back in user firmware, returned there exactly once.
    QCOMPARE(dev->mode(), sim::DeviceMode::UserFirmware);
    QCOMPARE(dev->userModeReturns(), 1);

    // Exit is honoured once the run is over.
    dlg->OnOK();
    // Once idle, OnOK hides the window and accepts the dialog, unlike the OnOK call made during
    // the run.
    QVERIFY(!dlg->isVisible());
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
  }

  // Each row pairs an invalid password with the first message it must raise: empty, too short (7
  // of 8 digits), or containing a non-digit.
  void passwordMessages_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QString() << QStringLiteral("Password should be entered!!");
    QTest::newRow("seven digits") << QStringLiteral("1234567")
                                  << QStringLiteral("Password should be 8 characters!!");
    QTest::newRow("letter") << QStringLiteral("1234567a") << QStringLiteral("Only 0 ~ 9 can be filled!!");
  }

  void passwordMessages() {
    QFETCH(QString, password);
    QFETCH(QString, message);
    WindowRig rig;
    auto dev = rig.addDevice(Family(0));
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "KX6P7764"));
    // The package password is replaced directly, without typing, before Start is clicked.
    static_cast<QLineEdit*>(dlg->GetDlgItem(IDC_EDIT_PASSWORD))->setText(password);
    QTest::mouseClick(static_cast<QPushButton*>(dlg->GetDlgItem(IDC_BTN_START)), Qt::LeftButton);
    QVERIFY(!dlg->IsRunning());
    // Each invalid form produces two boxes: the specific reason under the application title, then
    // a generic "Wrong Password Format!!" under "Error".
    QCOMPARE(rig.messages.size(), size_t{2});
    QCOMPARE(rig.messages[0].text, message);
    QCOMPARE(rig.messages[0].caption, QString::fromLatin1(kAppTitle));
    QCOMPARE(rig.messages[1].text, QStringLiteral("Wrong Password Format!!"));
    QCOMPARE(rig.messages[1].caption, QStringLiteral("Error"));
    QCOMPARE(rig.logLines().size(), 1);  // only the checksum line
    // The model counts no set requests, so the password was refused before the device was
    // addressed.
    QCOMPARE(dev->setCount(), 0);
  }

  // Two devices of the same family: with more than one present, Start goes through the device
  // list.
  void twoDevicesWithTheDeviceList() {
    WindowRig rig;
    auto first = rig.addDevice(Family(0));
    auto second = rig.addDevice(Family(0));
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*first, "KX6P7764"));
    auto* start = static_cast<QPushButton*>(dlg->GetDlgItem(IDC_BTN_START));

    // Opened with both rows ticked; Select All unticks them; Cancel ends
    // Start without a word.
    bool checked = false;
    // The handler is installed before the click, because the click blocks inside the list's modal
    // loop. The 10 ms poll fires from within that loop and finds the list.
    WhenModal<CDevice_List>([&](CDevice_List* list) {
      QCOMPARE(list->List()->topLevelItemCount(), 2);
      QCOMPARE(list->List()->topLevelItem(0)->checkState(0), Qt::Checked);
      QCOMPARE(list->List()->topLevelItem(1)->checkState(0), Qt::Checked);
      QTest::mouseClick(list->SelectAllButton(), Qt::LeftButton);
      QCOMPARE(list->List()->topLevelItem(0)->checkState(0), Qt::Unchecked);
      QCOMPARE(list->List()->topLevelItem(1)->checkState(0), Qt::Unchecked);
      checked = true;
      // Cancel is clicked after Select All, so nothing is selected and the run must not start.
      QTest::mouseClick(list->CancelButton(), Qt::LeftButton);
    });
    QTest::mouseClick(start, Qt::LeftButton);
    // `checked` proves the modal handler actually ran; a list that never opened would leave it
    // false.
    QVERIFY(checked);
    QVERIFY(!dlg->IsRunning());
    QVERIFY(rig.messages.empty());
    QCOMPARE(rig.logLines().size(), 1);
    // After the cancel, the flags are the same idle package-mode value they were before Start.
    QCOMPARE(dlg->State().m_byUiFlags, uint8_t(0xFA));

    // OK with both rows ticked programs both.
    WhenModal<CDevice_List>([](CDevice_List* list) { QTest::mouseClick(list->OkButton(), Qt::LeftButton); });
    QSignalSpy finished(dlg, &CKX6P7760_ISPDlg::programmingFinished);
    QTest::mouseClick(start, Qt::LeftButton);
    // The second Start reopens the list. The new WhenModal clicks OK with both rows still ticked.
    QVERIFY(finished.wait(kRunTimeoutMs));
    QCOMPARE(rig.logLines().last(), QStringLiteral("Program successfully"));
    // Each device returned to user firmware once, so both were programmed.
    QCOMPARE(first->userModeReturns(), 1);
    QCOMPARE(second->userModeReturns(), 1);
  }

  // Tool mode, because NOT-A-CHIP is unknown, so Load File and CHIP LIST are available.
  void loadFileRefusesAKx6FileOfAnotherChip() {
    WindowRig rig;
    auto dev = rig.addDevice(Family(0));
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "NOT-A-CHIP"));
    QTemporaryDir dir;
    // The KX6 header names KX6P7733, while CHIP LIST is answered with KX6P7764.
    const QString file =
        WriteFile(dir.path(), QStringLiteral("other.KX6"), Kx6("KX6P7733", std::vector<uint8_t>(1024, 0xAA)));
    // LoadFile also asserts that CHIP LIST opened exactly once.
    LoadFile(dlg, QStringLiteral("KX6P7764"), file);
    QCOMPARE(rig.messages.size(), size_t{1});
    QCOMPARE(rig.messages[0].text, QStringLiteral("Not a valid KX6 file!!"));
    // After the refusal the image path remains "None", so no image was taken.
    QCOMPARE(dlg->Image().m_strFilePath, std::string("None"));
    QCOMPARE(dlg->State().m_byUiFlags & zisp::UI_FLAG_IMAGE_PRESENT, 0);
    // The password controls stay visible, as they do for an 8-bit chip.
    QVERIFY(dlg->GetDlgItem(IDC_EDIT_PASSWORD)->isVisible());
    QVERIFY(dlg->GetDlgItem(IDC_STATIC_PASSWORD)->isVisible());

    // The same file for its own chip is taken.
    rig.messages.clear();
    // The same file succeeds when the chip selected in CHIP LIST matches the name in the header.
    LoadFile(dlg, QStringLiteral("KX6P7733"), file);
    QVERIFY(rig.messages.empty());
    QCOMPARE(dlg->Image().m_strSelChip, std::string("KX6P7733"));
    QCOMPARE(dlg->State().m_byUiFlags & zisp::UI_FLAG_IMAGE_PRESENT, int(zisp::UI_FLAG_IMAGE_PRESENT));
  }

  void failedReloadLeavesTheWindowIdle() {
    WindowRig rig;
    // AtToolIds puts the device at the ids a tool-mode window searches for.
    auto dev = rig.addDevice(AtToolIds(0));
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "NOT-A-CHIP"));
    QTemporaryDir dir;
    const QString file =
        WriteFile(dir.path(), QStringLiteral("fw.KX6"), Kx6("KX6P7764", WindowRig::ImageFor(*dev)));
    // The load succeeds at first, and the image-present flag is set.
    LoadFile(dlg, QStringLiteral("KX6P7764"), file);
    QVERIFY(rig.messages.empty());
    QVERIFY(dlg->State().m_byUiFlags & zisp::UI_FLAG_IMAGE_PRESENT);

    // The file is deleted after loading, so the load that Start performs fails.
    QFile::remove(file);
    QTest::mouseClick(static_cast<QPushButton*>(dlg->GetDlgItem(IDC_BTN_START)), Qt::LeftButton);
    QVERIFY(!dlg->IsRunning());
    QCOMPARE(rig.messages.size(), size_t{1});
    // The read failure at Start gives a single "Error" box and no other message.
    QCOMPARE(rig.messages[0].text, QStringLiteral("Load KX6 File Failed!!"));
    QCOMPARE(rig.messages[0].caption, QStringLiteral("Error"));
    // The image flag is cleared and Load File stays enabled, so the window returns to idle and
    // ready for another file.
    QCOMPARE(dlg->State().m_byUiFlags & zisp::UI_FLAG_IMAGE_PRESENT, 0);
    QVERIFY(dlg->GetDlgItem(IDC_BTN_LOADFILE)->isEnabled());
    QVERIFY(rig.logLines().isEmpty());
    // The model counts no boot entries, so the device was never put into boot mode.
    QCOMPARE(dev->bootEntries(), 0);
  }

  void toolModeRunsTheLoadedFile_data() { OneChipOfEachWidth(); }

  void toolModeRunsTheLoadedFile() {
    QFETCH(int, family);
    QFETCH(QString, chip);
    WindowRig rig;
    auto dev = rig.addDevice(AtToolIds(family));
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "NOT-A-CHIP"));
    QTemporaryDir dir;
    // The 32-bit family is loaded from an Intel HEX file, the 8-bit one from a KX6 file named
    // after the chip.
    const bool hex = IsFamily32(family);
    const QString file = hex ? WriteFile(dir.path(), QStringLiteral("fw.hex"), Hex(WindowRig::ImageFor(*dev)))
                             : WriteFile(dir.path(), QStringLiteral("fw.KX6"),
                                         Kx6(chip.toStdString(), WindowRig::ImageFor(*dev)));
    LoadFile(dlg, chip, file);
    QVERIFY(rig.messages.empty());
    QVERIFY(dlg->State().m_byUiFlags & zisp::UI_FLAG_IMAGE_PRESENT);
    // The password applies to KX6 chips; the 32-bit chips take a security level.
    QCOMPARE(dlg->GetDlgItem(IDC_EDIT_PASSWORD)->isVisible(), !hex);
    // The CS0 security radio is enabled only for the HEX (32-bit) chip.
    QCOMPARE(dlg->GetDlgItem(IDC_RADIO_CS0)->isEnabled(), hex);
    if (hex) QCOMPARE(dlg->Image().m_nImageKind, int32_t{kImageKindHex});

    QSignalSpy finished(dlg, &CKX6P7760_ISPDlg::programmingFinished);
    // Key_Enter is tested here, while other cases use Key_Return. Both start a run.
    QTest::keyClick(dlg, Qt::Key_Enter);
    QVERIFY(finished.wait(kRunTimeoutMs));
    // The log holds exactly two lines: tool mode adds no checksum line at start-up.
    QCOMPARE(rig.logLines(),
             QStringList({QStringLiteral("Start program"), QStringLiteral("Program successfully")}));
    // The chip name chosen in CHIP LIST becomes the run's chip name.
    QCOMPARE(dlg->State().m_strChipName, chip.toStdString());
    QCOMPARE(dev->userModeReturns(), 1);
  }

  void xtalQuestionIsAskedOnTheWindowThread_data() {
    QTest::addColumn<bool>("answerYes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
  }

  void xtalQuestionIsAskedOnTheWindowThread() {
    QFETCH(bool, answerYes);
    WindowRig rig;
    // The rig's handler returns this answer for every Yes/No box, so each data row fixes the
    // user's choice.
    rig.yesNoAnswer = answerYes ? MsgAnswer::Yes : MsgAnswer::No;
    auto dev = rig.addDevice(Family(0));
    auto resources = WindowRig::PackageFor(*dev, "KX6P7764");
    // The image's oscillator bits differ from the chip's.
    const ChipParameters& row = dev->parameters();
    // The image stores two bytes per word, so `2 * codeOptionAddr` is the byte offset of the
    // code-option word, plus the offset 6 used here. For example, codeOptionAddr 0x10 gives byte
    // 0x26. XOR with xtalMask flips exactly the oscillator bits, so they differ from the chip's.
    resources[0].data[2 * size_t{row.codeOptionAddr} + 6] ^= static_cast<uint8_t>(row.xtalMask);
    CKX6P7760_ISPDlg* dlg = rig.open(resources);
    QSignalSpy finished(dlg, &CKX6P7760_ISPDlg::programmingFinished);
    QTest::keyClick(dlg, Qt::Key_Return);
    QVERIFY(finished.wait(kRunTimeoutMs));
    // The mismatch raises a single question.
    QCOMPARE(rig.messages.size(), size_t{1});
    QCOMPARE(rig.messages[0].text,
             QStringLiteral("X'tal setting in code option does not match!! Do you want to continue?"));
    QCOMPARE(rig.messages[0].caption, QStringLiteral("Error"));
    // The question is asked on the window thread although the run is on the worker, and it has no
    // owner window.
    QVERIFY(rig.messages[0].onWindowThread);
    QVERIFY(!rig.messages[0].owned);
    // Yes continues to a successful run. No fails the run, and the reason is logged last.
    if (answerYes) {
      QCOMPARE(rig.logLines().last(), QStringLiteral("Program successfully"));
    } else {
      // The failure message, then the line that says why.
      const QStringList log = rig.logLines();
      QCOMPARE(log.at(log.size() - 2), QStringLiteral("Program fail"));
      QCOMPARE(log.last(),
               QStringLiteral("Device 0 failed at X'tal Check: the X'tal bits of the device's "
                              "code option differ from the image's and the user did not confirm"));
    }
  }

  // The device refuses the boot-mode command, so the run fails before any sequence begins.
  void bootModeFailureIsReportedOnTheWindowThread() {
    WindowRig rig;
    sim::BootloaderConfig config = Family(0);
    config.faults.failSetAt = 1;  // the boot-mode command is not taken
    auto dev = rig.addDevice(config);
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "KX6P7764"));
    QSignalSpy finished(dlg, &CKX6P7760_ISPDlg::programmingFinished);
    QTest::keyClick(dlg, Qt::Key_Return);
    QVERIFY(finished.wait(kRunTimeoutMs));
    QCOMPARE(rig.messages.size(), size_t{1});
    // The failure is shown once, on the window thread, with no owner.
    QCOMPARE(rig.messages[0].text, QStringLiteral("Return Boot Mode Failed!!"));
    QCOMPARE(rig.messages[0].caption, QStringLiteral("Error"));
    QVERIFY(rig.messages[0].onWindowThread);
    QVERIFY(!rig.messages[0].owned);
    const QStringList log = rig.logLines();
    // As in the X'tal case, "Program fail" comes just before the line that explains it.
    QCOMPARE(log.at(log.size() - 2), QStringLiteral("Program fail"));
    // The refused report comes back as a stalled request: its errno and the
    // sentence for it follow the reason.
    QCOMPARE(log.last(),
             QStringLiteral("Device 0 failed at Boot-Mode Entry: the boot-mode command was not "
                            "sent (RETURN_OUT_FAILED), errno 32 (Broken pipe). The USB transfer "
                            "failed (I/O error or stalled request). Check the cable and the port, "
                            "then start again."));
    // No sequence began: the status keeps the stage it had before the run.
    QCOMPARE(dlg->State().m_byUiFlags, uint8_t(0xFA));
  }

  void settingsWithoutATitleLeaveTheTitleEmpty() {
    // Once a settings file was read, its texts replace the defaults, the
    // title included: no ISPTitle means an empty title, not the program name.
    QTemporaryDir dir;
    // The settings archive is written to disk by ZipWriter, then read back as bytes to be embedded
    // as a package resource.
    const std::filesystem::path zipPath = dir.filePath(QStringLiteral("settings.zip")).toStdString();
    pack::ZipWriter zip;
    QVERIFY(zip.Open(zipPath));
    // The INI is UTF-16LE behind the FF FE byte-order mark. It holds only ISPStartMSG and no
    // ISPTitle.
    const std::string ini = "\xFF\xFE" + Utf8ToUtf16Le("[UISettings]\r\nISPStartMSG=Go\r\n");
    // The archive entry path is Settings/UISettings.ini.
    QVERIFY(zip.AddFile("Settings/UISettings.ini", std::string_view(ini)));
    QVERIFY(zip.Close());
    QFile zipFile(QString::fromStdString(zipPath.string()));
    QVERIFY(zipFile.open(QIODevice::ReadOnly));
    const QByteArray zipBytes = zipFile.readAll();

    WindowRig rig;
    auto dev = rig.addDevice(Family(0));
    auto resources = WindowRig::PackageFor(*dev, "KX6P7764");
    // The settings archive is added to an otherwise valid package, so the window stays in package
    // mode.
    resources.push_back(PackageResource{kResTypeRcData, kResSettingsZip,
                                        std::vector<uint8_t>(zipBytes.begin(), zipBytes.end())});
    CKX6P7760_ISPDlg* dlg = rig.open(resources);
    QVERIFY(dlg->State().m_bPackage);
    // The archive's start message replaces the default, which shows the file was read.
    QCOMPARE(dlg->State().m_strStartMsg, std::string("Go"));
    // Both the title label and the window title are empty, not the program name.
    QCOMPARE(static_cast<QLabel*>(dlg->GetDlgItem(IDC_LABEL_TITLE))->text(), QString());
    QCOMPARE(dlg->windowTitle(), QString());
  }

  void theBuiltExamplePackage() {
    const QString file = QStringLiteral(ZISP_BINARY_DIR "/examples/package/zantrel-isp-example-package");
    // The example package is a build output, so the check stops early with a clear reason if it
    // has not been built.
    QVERIFY2(QFile::exists(file), "build the example-package target first");
    WindowRig rig;
    // The dialog is built without rig.open and never shown, but the rig must still exist for the
    // fake platform and handlers. Declared after the rig, dlg is destroyed first.
    auto dlg = std::make_unique<CKX6P7760_ISPDlg>();
    // The resources come from the built file on disk, not from a container assembled in memory.
    dlg->UsePackageResources(PackageResources::ReadFromFile(file.toStdString()));
    dlg->OnInitDialog();
    QVERIFY(dlg->State().m_bPackage);
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Upgrade Package"));
    QCOMPARE(static_cast<QLabel*>(dlg->GetDlgItem(IDC_LABEL_TITLE))->text(),
             QStringLiteral("Upgrade Package"));
    QCOMPARE(static_cast<QPushButton*>(dlg->GetDlgItem(IDC_BTN_START))->text(),
             QStringLiteral("Start updating"));
    QCOMPARE(static_cast<QPushButton*>(dlg->GetDlgItem(IDC_BTN_DEVICE))->text(),
             QStringLiteral("Device information"));
    QVERIFY(!dlg->BackgroundImage().isNull());
    // The example package declares two special PIDs.
    QCOMPARE(dlg->State().m_SpecialPids.size(), size_t{2});
    QVERIFY(!dlg->GetDlgItem(IDC_BTN_LOADFILE)->isVisible());

    // The unpacked settings go with the window.
    const std::filesystem::path unpacked =
        std::filesystem::path(dlg->SkinPicturePaths()[kSkinBackground]).parent_path().parent_path();
    QVERIFY(std::filesystem::exists(unpacked));
    // Destroying the window removes the folder it unpacked.
    dlg.reset();
    QVERIFY(!std::filesystem::exists(unpacked));
  }

  void aFailedDeviceFailsTheRunButTheRollingCodeAdvancesOnce() {
    WindowRig rig;
    sim::BootloaderConfig config = AtToolIds(0);
    auto good = rig.addDevice(config);
    // The second device reports a wrong verify checksum, so one device fails and the other
    // succeeds.
    config.faults.wrongVerifyCheckSum = true;
    auto bad = rig.addDevice(config);
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*good, "NOT-A-CHIP"));

    QTemporaryDir dir;
    const QString file =
        WriteFile(dir.path(), QStringLiteral("fw.KX6"), Kx6("KX6P7764", WindowRig::ImageFor(*good)));
    // The INI has the firmware file's base name and sits in the same folder. Load File reads it,
    // which is what enables the rolling-code box.
    const std::string ini = dir.filePath(QStringLiteral("fw.INI")).toStdString();
    // A one-word rolling code at word address 0x100, value 0001, step 0001.
    QVERIFY(WriteProfileString(ini, "Rolling Code", "Address", "0x100"));
    QVERIFY(WriteProfileString(ini, "Rolling Code", "Word_Length", "1"));
    QVERIFY(WriteProfileString(ini, "Rolling Code", "Count", "0001"));
    QVERIFY(WriteProfileString(ini, "Rolling Code", "Step", "0001"));
    LoadFile(dlg, QStringLiteral("KX6P7764"), file);
    auto* rolling = static_cast<QCheckBox*>(dlg->GetDlgItem(IDC_CHECK_ROLLING));
    QVERIFY(rolling->isEnabled());
    rolling->setChecked(true);

    // With two devices present, Start opens the device list, and OK keeps both ticked.
    WhenModal<CDevice_List>([](CDevice_List* list) { QTest::mouseClick(list->OkButton(), Qt::LeftButton); });
    QSignalSpy finished(dlg, &CKX6P7760_ISPDlg::programmingFinished);
    QTest::keyClick(dlg, Qt::Key_Return);
    QVERIFY(finished.wait(kRunTimeoutMs));
    const QStringList log = rig.logLines();
    QCOMPARE(log.at(log.size() - 2), QStringLiteral("Program fail"));
    // Device 1 is the second device added, the faulty one.
    QVERIFY2(log.last().startsWith(QStringLiteral("Device 1 failed at Verify: checksum ")),
             qPrintable(log.last()));
    QCOMPARE(good->userModeReturns(), 1);
    // The failed device never returns to user firmware.
    QCOMPARE(bad->userModeReturns(), 0);
    // The count advances once, from 0001 to 0002 by one step, although only one of the two devices
    // was programmed.
    QCOMPARE(GetProfileString(ini, "Rolling Code", "Count"), std::string("0002"));
    // The good device holds the rolling value at word 0x100.
    QCOMPARE(good->memory()[0x200], uint8_t{0x01});
    QCOMPARE(good->memory()[0x201], uint8_t{0x00});
  }

  // The Rolling Code dialog keeps as many digits per word as the patch and
  // the advance use for the chip: 4 for every 8-bit chip (family 12, which
  // talks in 64-byte reports, included), 8 for the 32-bit chips.
  void rollingCodeDialogKeepsTheFamilysDigitsPerWord_data() {
    // Value "0123 4567 89AB CDEF" is entered with a word length of 2. At 4 digits per word only
    // the last 8 digits remain; at 8 digits per word all 16 do.
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("count");
    QTest::newRow("family 12") << QStringLiteral("KX6P77E52B") << QStringLiteral("89ABCDEF");
    QTest::newRow("family 0") << QStringLiteral("KX6P7764") << QStringLiteral("89ABCDEF");
    QTest::newRow("family 9") << QStringLiteral("KX48P72x") << QStringLiteral("0123456789ABCDEF");
  }

  void rollingCodeDialogKeepsTheFamilysDigitsPerWord() {
    QFETCH(QString, chip);
    QFETCH(QString, count);
    WindowRig rig;
    // The device's family does not matter here, since no run starts. Only the chip chosen in CHIP
    // LIST decides the digits per word.
    auto dev = rig.addDevice(Family(0));
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "NOT-A-CHIP"));
    QTemporaryDir dir;
    // The file type follows the family that the catalogue gives the chip name.
    const bool hex = IsFamily32(LookupFamilyCode(chip.toStdString()));
    const QString file = hex ? WriteFile(dir.path(), QStringLiteral("fw.hex"),
                                         Hex(std::vector<uint8_t>(kCodeBuffer32Size, 0x11)))
                             : WriteFile(dir.path(), QStringLiteral("fw.KX6"),
                                         Kx6(chip.toStdString(), std::vector<uint8_t>(1024, 0x22)));
    const std::string ini = dir.filePath(QStringLiteral("fw.INI")).toStdString();
    // Only Word_Length is written beforehand, so the dialog supplies the value and the step.
    QVERIFY(WriteProfileString(ini, "Rolling Code", "Word_Length", "1"));
    LoadFile(dlg, chip, file);
    QVERIFY(rig.messages.empty());

    // The new word length, value and step are entered, then the button named ctl1 is clicked.
    WhenModal<CRollingCodeDlg>([](CRollingCodeDlg* rolling) {
      rolling->WordLengthEdit()->setText(QStringLiteral("2"));
      rolling->ValueEdit()->setText(QStringLiteral("0123 4567 89AB CDEF"));
      rolling->StepEdit()->setText(QStringLiteral("0000 0000 0000 0001"));
      QTest::mouseClick(rolling->findChild<QPushButton*>(QStringLiteral("ctl1")), Qt::LeftButton);
    });
    // OnBtnSetRolling opens the dialog modally, and the poll answers it.
    dlg->OnBtnSetRolling();
    // For 8-bit chips, 2 words × 4 digits keep "89ABCDEF". For family 9, 2 words × 8 digits keep
    // all 16.
    QCOMPARE(QString::fromStdString(GetProfileString(ini, "Rolling Code", "Count")), count);
    // The step is stored at the same width as the count.
    QCOMPARE(GetProfileString(ini, "Rolling Code", "Step").size(), size_t(count.size()));
  }

  void deviceInformationButton() {
    WindowRig rig;
    sim::BootloaderConfig config = Family(0);
    // Revision 0x0A must appear as "0x0A": two uppercase hex digits with a 0x prefix.
    config.revision = 0x0A;
    auto dev = rig.addDevice(config);
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "KX6P7764"));
    QTest::mouseClick(static_cast<QPushButton*>(dlg->GetDlgItem(IDC_BTN_DEVICE)), Qt::LeftButton);
    // VID and PID appear as "0x" followed by four uppercase hex digits.
    QCOMPARE(static_cast<QLineEdit*>(dlg->GetDlgItem(IDC_EDIT_DEV_VID))->text(),
             QStringLiteral("0x") + WindowRig::Hex4(dev->vid()));
    QCOMPARE(static_cast<QLineEdit*>(dlg->GetDlgItem(IDC_EDIT_DEV_PID))->text(),
             QStringLiteral("0x") + WindowRig::Hex4(dev->pid()));
    QCOMPARE(static_cast<QLineEdit*>(dlg->GetDlgItem(IDC_EDIT_DEV_REV))->text(), QStringLiteral("0x0A"));
    QVERIFY(rig.messages.empty());

    // Tool mode: the button does nothing at all.
    WindowRig tool;
    auto other = tool.addDevice(config);
    // A second rig with an unknown chip name yields a tool-mode window.
    CKX6P7760_ISPDlg* toolDlg = tool.open(WindowRig::PackageFor(*other, "NOT-A-CHIP"));
    QTest::mouseClick(static_cast<QPushButton*>(toolDlg->GetDlgItem(IDC_BTN_DEVICE)), Qt::LeftButton);
    QCOMPARE(static_cast<QLineEdit*>(toolDlg->GetDlgItem(IDC_EDIT_DEV_REV))->text(), QString());
    // In tool mode the button sends nothing to the device.
    QCOMPARE(other->setCount(), 0);
  }

  void testButtonWithoutDevice() {
    WindowRig rig;
    // Family(9) keeps the model's own ids, not 0C45/7903, so a tool-mode window cannot find it.
    auto dev = rig.addDevice(Family(9));  // attached, but not under the tool's ids
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "NOT-A-CHIP"));
    dlg->OnBtnTest();
    QCOMPARE(rig.messages.size(), size_t{1});
    QCOMPARE(rig.messages[0].text, QStringLiteral("Can't Find USB HID Device!!"));
    QCOMPARE(rig.messages[0].caption, QStringLiteral("Error"));
    // The box is owned by the main window, unlike the boxes raised during a run.
    QVERIFY(rig.messages[0].owned);
  }

  // A device that is there but may not be opened: Start and the test button
  // say so and how to fix it, then that no device was found; Device
  // information says only the first. Nothing is sent and no run starts.
  void accessDeniedIsExplainedBeforeTheLookupFailure() {
    WindowRig rig;
    // The device appears in enumeration, but opening it is refused.
    auto dev = rig.addDevice(Family(0), /*refuseOpen=*/true);
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "KX6P7764"));
    // The access-denied box must start with the fixed sentence, name the rules file and the reload
    // command, and be owned by the main window.
    const auto isAccessDenied = [](const uitest::Shown& m) {
      return m.text.startsWith(
                 QStringLiteral("A matching USB device was found, but access to it was denied.")) &&
             m.text.contains(QStringLiteral("60-zantrel-isp.rules")) &&
             m.text.contains(QStringLiteral("udevadm control --reload-rules")) &&
             m.caption == QStringLiteral("Error") && m.owned;
    };
    const auto isCantFind = [](const uitest::Shown& m) {
      return m.text == QStringLiteral("Can't Find USB HID Device!!") && m.caption == QStringLiteral("Error");
    };

    const QStringList logBefore = rig.logLines();
    // Enter raises two boxes, access denied then not found, and no run starts.
    QTest::keyClick(dlg, Qt::Key_Return);
    QCOMPARE(rig.messages.size(), size_t{2});
    QVERIFY2(isAccessDenied(rig.messages[0]), qPrintable(rig.messages[0].text));
    QVERIFY(isCantFind(rig.messages[1]));
    QCOMPARE(rig.logLines(), logBefore);  // no run started

    rig.messages.clear();
    // The test button raises the same two boxes in the same order.
    dlg->OnBtnTest();
    QCOMPARE(rig.messages.size(), size_t{2});
    QVERIFY(isAccessDenied(rig.messages[0]));
    QVERIFY(isCantFind(rig.messages[1]));

    rig.messages.clear();
    // Device information shows only the access-denied box and leaves the revision empty.
    QTest::mouseClick(static_cast<QPushButton*>(dlg->GetDlgItem(IDC_BTN_DEVICE)), Qt::LeftButton);
    QCOMPARE(rig.messages.size(), size_t{1});
    QVERIFY(isAccessDenied(rig.messages[0]));
    QCOMPARE(static_cast<QLineEdit*>(dlg->GetDlgItem(IDC_EDIT_DEV_REV))->text(), QString());
    // No set request reached the refused device.
    QCOMPARE(dev->setCount(), 0);

    // A refused device beside one that opens: the look-up succeeds, silently.
    WindowRig open;
    // The refused device is added first, so the look-up must move past it to the reachable one.
    open.addDevice(Family(0), /*refuseOpen=*/true);
    auto reachable = open.addDevice(Family(0));
    CKX6P7760_ISPDlg* openDlg = open.open(WindowRig::PackageFor(*reachable, "KX6P7764"));
    openDlg->OnBtnTest();
    // When another device can be opened, the refused one causes no box at all.
    QVERIFY(open.messages.empty());
  }

  void keyboardFilter() {
    WindowRig rig;
    auto dev = rig.addDevice(Family(0));
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "KX6P7764"));
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    // Escape does not close the window.
    QTest::keyClick(dlg, Qt::Key_Escape);
    QVERIFY(dlg->isVisible());
    dlg->GetDlgItem(IDOK)->setFocus();
    // Space on the focused IDOK button does not close the window either.
    QTest::keyClick(dlg->GetDlgItem(IDOK), Qt::Key_Space);
    QVERIFY(dlg->isVisible());
    // Enter with Start disabled starts nothing.
    dlg->GetDlgItem(IDC_BTN_START)->setEnabled(false);
    // Enter does not start a run while Start is disabled.
    QTest::keyClick(dlg, Qt::Key_Return);
    QVERIFY(!dlg->IsRunning());
    QVERIFY(rig.messages.empty());
    QCOMPARE(dev->setCount(), 0);
  }

  void dragByTheBodyOnly() {
    WindowRig rig;
    auto dev = rig.addDevice(Family(0));
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "KX6P7764"));
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    // The window is moved to a known spot so the drag's result can be computed.
    dlg->move(100, 100);
    const QPoint before = dlg->pos();
    // The press lands on the window body at (300, 160), away from any control.
    QTest::mousePress(dlg, Qt::LeftButton, {}, QPoint(300, 160));
    // The move is built by hand with LeftButton in its held-buttons state, so the window receives
    // it as a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(340, 190), dlg->mapToGlobal(QPointF(340, 190)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dlg, &move);
    QTest::mouseRelease(dlg, Qt::LeftButton, {}, QPoint(340, 190));
    // The window moves by the pointer's travel: 340 − 300 = 40 and 190 − 160 = 30.
    QCOMPARE(dlg->pos(), before + QPoint(40, 30));

    // A press on the log list moves nothing.
    QWidget* list = static_cast<QListWidget*>(dlg->GetDlgItem(IDC_LIST_LOG))->viewport();
    // The position is taken again after the first drag, before pressing on the list.
    const QPoint at = dlg->pos();
    QTest::mousePress(list, Qt::LeftButton, {}, QPoint(10, 10));
    QMouseEvent listMove(QEvent::MouseMove, QPointF(60, 60), list->mapToGlobal(QPointF(60, 60)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &listMove);
    QTest::mouseRelease(list, Qt::LeftButton, {}, QPoint(60, 60));
    // A drag that begins on the log list's viewport leaves the window where it was.
    QCOMPARE(dlg->pos(), at);
  }

  void aboutBoxFromTheSystemCommand() {
    WindowRig rig;
    auto dev = rig.addDevice(Family(0));
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "KX6P7764"));
    bool shown = false;
    // The About box is modal, so it is checked and accepted from the poll.
    WhenModal<CAboutDlg>([&](CAboutDlg* about) {
      QCOMPARE(about->windowTitle(), QStringLiteral("About Zantrel USB MCU ISP Tool for ICE only"));
      // The version label ends with "version " followed by ZISP_VERSION.
      QVERIFY(about->VersionLabel()->text().endsWith(QStringLiteral("version " ZISP_VERSION)));
      shown = true;
      about->accept();
    });
    // The About command arrives as a system command, as from the window menu.
    dlg->OnSysCommand(CKX6P7760_ISPDlg::IDM_ABOUTBOX);
    QVERIFY(shown);
    QVERIFY(dlg->isVisible());
  }
};

// QTEST_MAIN creates the QApplication that qApp, the modal polls and the event loops in these
// tests rely on.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
