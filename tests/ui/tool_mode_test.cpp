// Tool mode as the installed program opens it: the view of the loaded image,
// files dropped on the window, Ctrl+O, the chip and folder remembered between
// starts, the live device count, keyboard order and accessible names.
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "image/firmware_image.h"
#include "ui/chip_list.h"
#include "ui/device_watch.h"
#include "ui/dialog_template.h"
#include "ui/loaded_image_view.h"
#include "window_rig.h"
#include "window_steps.h"

using namespace zisp;
using namespace zisp::ui;
using namespace zisp::uitest;

namespace {

// The count follows a plug within about a second.
constexpr int kCountTimeoutMs = 1500;

// A drag over the window and the drop, as the window system delivers them.
// Answers whether the window took the drag.
bool Drop(CKX6P7760_ISPDlg* dlg, const QList<QUrl>& urls) {
  // Sends the drag-enter event first because that is where the window accepts or refuses a drag.
  // Only an accepted drag gets the drop event, as the window system delivers none to a refused
  // one. So true means the window took the drag, not that the file loaded.
  QMimeData mime;
  mime.setUrls(urls);
  QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dlg, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dlg, &drop);
  return true;
}

// Turns local paths into file URLs, the form a file manager puts into the drag's MIME data.
QList<QUrl> Files(std::initializer_list<QString> paths) {
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  return urls;
}

// The tests compare whole sentences, such as "1 device attached", so a change of wording in the
// label fails them.
QString CountText(CKX6P7760_ISPDlg* dlg) { return dlg->DeviceCountLabel()->text(); }

}  // namespace

class ToolModeTest : public QObject {
  Q_OBJECT

 private slots:
  // A tool-mode window starts with no package state, no message and no log line. Its image view is
  // visible but empty, and it accepts drops.
  void theToolMarkerOpensToolMode() {
    WindowRig rig;
    CKX6P7760_ISPDlg* dlg = rig.openTool();
    QVERIFY(!dlg->State().m_bPackage);
    QVERIFY(dlg->GetDlgItem(IDC_BTN_LOADFILE)->isVisible());
    QVERIFY(rig.messages.empty());
    QVERIFY(rig.logLines().isEmpty());
    QVERIFY(dlg->ImageView()->isVisible());
    QVERIFY(!dlg->ImageView()->ShowsImage());
    QVERIFY(dlg->acceptDrops());
  }

  void loadedImageViewShowsWhatStartWillProgram_data() { OneChipOfEachWidth(); }

  // Each row gives a family and a chip. 32-bit families are written as HEX files and 8-bit ones as
  // KX6 files, so both load paths are covered.
  void loadedImageViewShowsWhatStartWillProgram() {
    QFETCH(int, family);
    QFETCH(QString, chip);
    const bool hex = IsFamily32(family);
    QTemporaryDir dir;

    // The checksum a package of the same image logs.
    QString logged;
    {
      // This scope ends the package rig before the tool rig is built, so the two windows never
      // exist together. Its single log line has the form "Checksum : value".
      WindowRig rig;
      auto dev = rig.addDevice(AtToolIds(family));
      rig.open(WindowRig::PackageFor(*dev, chip.toStdString()));
      QCOMPARE(rig.logLines().size(), 1);
      // Drops the "Checksum : " prefix so the rest compares directly with the view's checksum
      // text.
      logged = rig.logLines().first().mid(QStringLiteral("Checksum : ").size());
    }

    WindowRig rig;
    auto dev = rig.addDevice(AtToolIds(family));
    CKX6P7760_ISPDlg* dlg = rig.openTool();
    const auto image = WindowRig::ImageFor(*dev);
    const QString file =
        hex ? WriteFile(dir.path(), QStringLiteral("firmware.hex"), Hex(image))
            : WriteFile(dir.path(), QStringLiteral("firmware.KX6"), Kx6(chip.toStdString(), image));
    // A fixed modification time makes ModifiedText comparable with an exact string.
    const QDateTime when(QDate(2026, 11, 30), QTime(14, 5));
    {
      QFile f(file);
      // setFileTime needs an open file, so the file is opened read-write first.
      QVERIFY(f.open(QIODevice::ReadWrite));
      QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    LoadFile(dlg, chip, file);
    QVERIFY(rig.messages.empty());

    LoadedImageView* view = dlg->ImageView();
    QVERIFY(view->ShowsImage());
    QCOMPARE(view->ChipText(), chip);
    QCOMPARE(view->FileText(), QFileInfo(file).fileName());
    QCOMPARE(view->FileToolTip(), file);
    QCOMPARE(view->ChecksumText(), logged);
    // The size shown is that of the whole file on disk, so for a KX6 file its header counts too.
    QCOMPARE(view->SizeText(), QStringLiteral("%1 bytes").arg(QFileInfo(file).size()));
    QCOMPARE(view->ModifiedText(), QStringLiteral("2026-11-30 14:05"));

    // A refused file shows as absent: another chip's KX6 file, or a HEX file
    // without data.
    const QString refused = hex ? WriteFile(dir.path(), QStringLiteral("empty.hex"), ":00000001FF\n")
                                : WriteFile(dir.path(), QStringLiteral("other.KX6"), Kx6("KX6P7733", image));
    // After the refusal there is exactly one message, and every field of the view is cleared
    // rather than left showing the earlier image.
    LoadFile(dlg, chip, refused);
    QCOMPARE(rig.messages.size(), size_t{1});
    QVERIFY(!view->ShowsImage());
    QVERIFY(view->ChipText().isEmpty());
    QVERIFY(view->ChecksumText().isEmpty());
    QVERIFY(view->FileToolTip().isEmpty());
  }

  // The image view and the count label exist only in tool mode. Each must lie inside the window
  // and overlap no visible main control.
  void toolModeAdditionsCoverNoControl() {
    WindowRig rig;
    CKX6P7760_ISPDlg* dlg = rig.openTool();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    // The password edit shows after a KX6 load: take the widest layout.
    dlg->GetDlgItem(IDC_EDIT_PASSWORD)->show();
    dlg->GetDlgItem(IDC_STATIC_PASSWORD)->show();
    for (QWidget* added :
         {static_cast<QWidget*>(dlg->ImageView()), static_cast<QWidget*>(dlg->DeviceCountLabel())}) {
      QVERIFY(added->isVisible());
      QVERIFY(dlg->rect().contains(added->geometry()));
      // Hidden controls take no room and are skipped. QVERIFY2 names the id of a control that
      // overlaps.
      for (const auto& c : kMainControls) {
        QWidget* w = dlg->GetDlgItem(c.id);
        if (!w->isVisible() || c.id == IDC_LABEL_TITLE) continue;
        QVERIFY2(!w->geometry().intersects(added->geometry()), qPrintable(QString::number(c.id)));
      }
      // The title's text ends well left of the view.
      QVERIFY(!dlg->GetDlgItem(IDC_LABEL_TITLE)->geometry().intersects(added->geometry()));
    }
  }

  void droppedFilesLoadAsLoadFileDoes() {
    WindowRig rig;
    // Family 0 gives an 8-bit device and family 9 a 32-bit one, so one window can be taken through
    // chip changes in both directions.
    auto dev8 = rig.addDevice(AtToolIds(0));
    auto dev32 = rig.addDevice(AtToolIds(9));
    CKX6P7760_ISPDlg* dlg = rig.openTool();
    QTemporaryDir dir;
    const QString kx6 =
        WriteFile(dir.path(), QStringLiteral("fw.KX6"), Kx6("KX6P7764", WindowRig::ImageFor(*dev8)));
    const QString hex = WriteFile(dir.path(), QStringLiteral("fw.hex"), Hex(WindowRig::ImageFor(*dev32)));
    // A 256-byte BIN of one repeated byte, compared byte by byte with the loaded buffer below.
    QByteArray bin(256, '\x5A');
    const QString binFile = WriteFile(dir.path(), QStringLiteral("fw.BIN"), bin);

    // No chip chosen yet: the CHIP LIST comes first.
    {
      // The answer is given to the chip list when it appears, and shown counts how often it
      // appeared while the object lived.
      ChipListAnswer answer(QStringLiteral("KX6P7764"));
      QVERIFY(Drop(dlg, Files({kx6})));
      QCOMPARE(answer.shown, 1);
    }
    QVERIFY(rig.messages.empty());
    QCOMPARE(dlg->Image().m_strFilePath, kx6.toStdString());
    // A KX6 load sets the image-present flag and brings up the password edit.
    QVERIFY(dlg->State().m_byUiFlags & UI_FLAG_IMAGE_PRESENT);
    QVERIFY(dlg->GetDlgItem(IDC_EDIT_PASSWORD)->isVisible());
    QCOMPARE(dlg->ImageView()->FileToolTip(), kx6);

    // A HEX file does not suit the 8-bit chip: the CHIP LIST again.
    {
      ChipListAnswer answer(QStringLiteral("KX48P72x"));
      QVERIFY(Drop(dlg, Files({hex})));
      QCOMPARE(answer.shown, 1);
    }
    QCOMPARE(dlg->Image().m_nImageKind, int32_t{kImageKindHex});
    QCOMPARE(dlg->ImageView()->ChipText(), QStringLiteral("KX48P72x"));
    // Choosing the 32-bit chip makes the CS0 choice available.
    QVERIFY(dlg->GetDlgItem(IDC_RADIO_CS0)->isEnabled());

    // A BIN file suits the chosen 32-bit chip: loaded at once.
    {
      // An empty answer together with shown == 0 proves that no chip list came up at all.
      ChipListAnswer answer(QString{});
      QVERIFY(Drop(dlg, Files({binFile})));
      QCOMPARE(answer.shown, 0);
    }
    QCOMPARE(dlg->Image().m_nImageKind, int32_t{kImageKindBin});
    QCOMPARE(dlg->Image().m_strHexBinPath, binFile.toStdString());
    // QByteArray holds char, so each byte is cast to uint8_t before it is compared with the code
    // buffer.
    QVERIFY(std::equal(bin.begin(), bin.end(), dlg->Image().code.CodeBuffer32.begin(),
                       [](char a, uint8_t b) { return uint8_t(a) == b; }));
    QCOMPARE(dlg->ImageView()->FileToolTip(), binFile);

    // Load File's refusals, with its messages: another chip's KX6 file.
    const QString other =
        WriteFile(dir.path(), QStringLiteral("other.KX6"), Kx6("KX6P7733", WindowRig::ImageFor(*dev8)));
    {
      // The chosen chip is now 32-bit, so a KX6 drop asks for a chip again. The file names a
      // different chip, so the load is refused and the path resets to "None".
      ChipListAnswer answer(QStringLiteral("KX6P7764"));
      QVERIFY(Drop(dlg, Files({other})));
      QCOMPARE(answer.shown, 1);
    }
    QCOMPARE(rig.messages.size(), size_t{1});
    QCOMPARE(rig.messages[0].text, QStringLiteral("Not a valid KX6 file!!"));
    QCOMPARE(dlg->Image().m_strFilePath, std::string("None"));
    QVERIFY(!dlg->ImageView()->ShowsImage());
  }

  // The "folder" row uses a firmware extension on a directory, so the refusal must come from the
  // kind of entry and not from its name.
  void otherDropsAreRefusedWithAMessage_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("message");
    QTest::newRow("text file")
        << QStringList{QStringLiteral("notes.txt")}
        << QStringLiteral("Only a .KX6, .hex or .bin firmware file can be loaded; notes.txt is not one.");
    QTest::newRow("folder")
        << QStringList{QStringLiteral("firmware.hex")}
        << QStringLiteral("Only a .KX6, .hex or .bin firmware file can be loaded; firmware.hex is not one.");
    QTest::newRow("two files") << QStringList{QStringLiteral("a.KX6"), QStringLiteral("b.KX6")}
                               << QStringLiteral("Drop one firmware file at a time (.KX6, .hex or .bin).");
  }

  void otherDropsAreRefusedWithAMessage() {
    QFETCH(QStringList, names);
    QFETCH(QString, message);
    WindowRig rig;
    CKX6P7760_ISPDlg* dlg = rig.openTool();
    QTemporaryDir dir;
    QList<QUrl> urls;
    for (const QString& name : names) {
      const QString path = QDir(dir.path()).filePath(name);
      // Only the "folder" row makes a directory. The other rows write real KX6 content, so
      // notes.txt is refused by its name even though its bytes would load.
      if (QString(QTest::currentDataTag()) == QLatin1String("folder")) QDir().mkpath(path);
      else WriteFile(dir.path(), name, Kx6("KX6P7764", std::vector<uint8_t>(64, 1)));
      urls << QUrl::fromLocalFile(path);
    }
    // No chip list may appear before a refusal.
    ChipListAnswer answer(QString{});
    QVERIFY(Drop(dlg, urls));
    QCOMPARE(answer.shown, 0);
    QCOMPARE(rig.messages.size(), size_t{1});
    QCOMPARE(rig.messages[0].text, message);
    QVERIFY(rig.messages[0].owned);
    QVERIFY(!dlg->Image().m_bImagePresent);
    // With no load tried, the path stays empty, unlike the "None" a refused load leaves.
    QCOMPARE(dlg->Image().m_strFilePath, std::string());
    // A web address is no file either.
    rig.messages.clear();
    // The window still takes the drag, so Drop returns true, and the refusal then arrives as a
    // message.
    QVERIFY(Drop(dlg, {QUrl(QStringLiteral("https://example.invalid/fw.KX6"))}));
    QCOMPARE(rig.messages.size(), size_t{1});
    QVERIFY(rig.messages[0].text.contains(QStringLiteral("is not a file on this computer")));
  }

  void nothingIsLoadedDuringARun() {
    WindowRig rig;
    auto dev = rig.addDevice(AtToolIds(0));
    CKX6P7760_ISPDlg* dlg = rig.openTool();
    QTemporaryDir dir;
    const QString kx6 =
        WriteFile(dir.path(), QStringLiteral("fw.KX6"), Kx6("KX6P7764", WindowRig::ImageFor(*dev)));
    const QString second =
        WriteFile(dir.path(), QStringLiteral("second.KX6"), Kx6("KX6P7764", WindowRig::ImageFor(*dev)));
    LoadFile(dlg, QStringLiteral("KX6P7764"), kx6);

    bool taken = true;
    // The start values are chosen so the checks below prove the slot ran. pollsLater and
    // pollsAtStart start unequal, taken starts true and watchActive starts true. If the slot never
    // ran, every one of those checks fails.
    int pollsAtStart = -1, pollsLater = -2;
    bool watchActive = true;
    auto* progress = static_cast<QProgressBar*>(dlg->GetDlgItem(IDC_PROGRESS));
    // On the first progress step, the slot records the poll count and whether the watch is active,
    // then tries a second drop mid-run. From 90 percent on it records the poll count again.
    QObject::connect(progress, &QProgressBar::valueChanged, dlg, [&](int value) {
      if (pollsAtStart < 0) {
        pollsAtStart = dlg->DeviceWatcher()->Polls();
        watchActive = dlg->DeviceWatcher()->Active();
        taken = Drop(dlg, Files({second}));
      }
      if (value >= 90) pollsLater = dlg->DeviceWatcher()->Polls();
    });
    QSignalSpy finished(dlg, &CKX6P7760_ISPDlg::programmingFinished);
    // Enter starts the run; the spy waits for its end.
    QTest::keyClick(dlg, Qt::Key_Enter);
    QVERIFY(finished.wait(kRunTimeoutMs));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(!taken);
    QCOMPARE(dlg->Image().m_strFilePath, kx6.toStdString());
    QVERIFY(rig.messages.empty());
    // No counting while the worker owns the link; counting again afterwards.
    QVERIFY(!watchActive);
    // Equal counts mean the watcher made no poll between the first progress step and 90 percent.
    QCOMPARE(pollsLater, pollsAtStart);
    QVERIFY(dlg->DeviceWatcher()->Active());
    QVERIFY(dlg->DeviceCountLabel()->isEnabled());
  }

  void ctrlOOpensLoadFile() {
    WindowRig rig;
    CKX6P7760_ISPDlg* dlg = rig.openTool();
    // A keyboard shortcut reaches only the active window, so activation is awaited before the key
    // is sent.
    dlg->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dlg));
    int chipLists = 0;
    // The chip list is rejected, so Ctrl+O stops after showing it once.
    WhenModal<Chip_List>([&chipLists](Chip_List* list) {
      ++chipLists;
      list->reject();
    });
    QTest::keyClick(dlg, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(chipLists, 1);
  }

  void chipAndFolderAreRememberedAcrossWindows() {
    WindowRig rig;
    auto dev = rig.addDevice(AtToolIds(9));
    QTemporaryDir dir;
    const QString hex = WriteFile(dir.path(), QStringLiteral("fw.hex"), Hex(WindowRig::ImageFor(*dev)));
    QCOMPARE(rig.openTool()->ChosenChip(), QString());
    LoadFile(rig.dialog.get(), QStringLiteral("KX48P72x"), hex);
    QVERIFY(rig.dialog->Image().m_bImagePresent);
    // Closing the first window stores the chosen chip and folder for the next one.
    rig.dialog.reset();

    // A second window of the same user.
    CKX6P7760_ISPDlg* dlg = rig.openTool();
    QCOMPARE(dlg->ChosenChip(), QStringLiteral("KX48P72x"));
    QVERIFY(!dlg->Image().m_bImagePresent);  // the image itself is loaded anew
    QString folderAsked;
    // The handler records the folder the window suggests and returns no file, which ends the load
    // after that question.
    SetOpenFileHandler([&](const OpenFileRequest& r) {
      folderAsked = r.folder;
      return std::optional<QString>();
    });
    bool preselected = false;
    // Preselected means OK is already enabled and the current row is the remembered chip.
    WhenModal<Chip_List>([&preselected](Chip_List* list) {
      preselected = list->OkButton()->isEnabled() && list->List()->currentItem() &&
                    list->List()->currentItem()->text() == QStringLiteral("KX48P72x");
      list->OkButton()->click();
    });
    dlg->OnBtnLoadFile();
    QVERIFY(preselected);
    QCOMPARE(folderAsked, QFileInfo(hex).absolutePath());

    // The password never reaches the settings file.
    QFile settings(QDir(rig.settingsFolder()).filePath(QStringLiteral("Zantrel/zantrel-isp.conf")));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray stored = settings.readAll();
    QVERIFY(stored.contains("KX48P72x"));
    QVERIFY(!stored.contains(ZISP_DEFAULT_PASSWORD));
    // The lower-case search also rules out any settings key whose name contains the word.
    QVERIFY(!stored.toLower().contains("password"));
  }

  void aChipNoLongerInTheCatalogueIsIgnored() {
    WindowRig rig;
    // Writes the same organization and application key the window reads. The temporary QSettings
    // writes the value out when it is destroyed, at the end of the statement.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Zantrel"),
              QStringLiteral("zantrel-isp"))
        .setValue(QStringLiteral("tool/chip"), QStringLiteral("KX6P0000"));
    CKX6P7760_ISPDlg* dlg = rig.openTool();
    // An unknown remembered chip is dropped, so the chip list opens with no row selected and OK
    // disabled.
    QCOMPARE(dlg->ChosenChip(), QString());
    bool nothingSelected = false;
    WhenModal<Chip_List>([&nothingSelected](Chip_List* list) {
      nothingSelected = !list->OkButton()->isEnabled() && list->List()->selectedItems().isEmpty();
      list->reject();
    });
    dlg->OnBtnLoadFile();
    QVERIFY(nothingSelected);
  }

  void deviceCountFollowsPlugAndUnplug() {
    WindowRig rig;
    CKX6P7760_ISPDlg* dlg = rig.openTool();
    QCOMPARE(CountText(dlg), QStringLiteral("No device attached"));
    // The tooltip names the ids the watcher counts.
    QVERIFY(dlg->DeviceCountLabel()->toolTip().contains(QStringLiteral("0C45:7903")));

    // While the window runs modally, as the program runs it.
    bool countedWhileModal = false;
    // A zero-delay timer fires only once exec() runs its event loop. So the plug and the count
    // happen while the window is modal, and OnOK then ends exec().
    QTimer::singleShot(0, dlg, [&] {
      rig.addDevice(AtToolIds(0));  // sim-0, on the target ids
      QTRY_COMPARE_WITH_TIMEOUT(CountText(dlg), QStringLiteral("1 device attached"), kCountTimeoutMs);
      countedWhileModal = QApplication::activeModalWidget() == dlg;
      dlg->OnOK();
    });
    dlg->hide();  // exec() shows it again, modally
    dlg->exec();
    QVERIFY(countedWhileModal);
    dlg->show();
    // A device that refuses to open is still counted and reported as access denied. The tooltip
    // then points to the rules file.
    rig.addDevice(AtToolIds(0), /*refuseOpen=*/true);  // sim-1
    QTRY_COMPARE_WITH_TIMEOUT(CountText(dlg), QStringLiteral("2 devices attached, access denied to 1"),
                              kCountTimeoutMs);
    QVERIFY(dlg->DeviceCountLabel()->toolTip().contains(QStringLiteral("60-zantrel-isp.rules")));
    rig.platform().removeDevice("sim-0");
    // With one device left, the wording drops the count of denied devices.
    QTRY_COMPARE_WITH_TIMEOUT(CountText(dlg), QStringLiteral("1 device attached, access denied"),
                              kCountTimeoutMs);
    rig.platform().removeDevice("sim-1");
    QTRY_COMPARE_WITH_TIMEOUT(CountText(dlg), QStringLiteral("No device attached"), kCountTimeoutMs);

    // A boot loader of the chosen chip's family counts once the chip is chosen.
    sim::BootloaderConfig boot;
    boot.familyCode = 0;  // 0C45:7300
    rig.addDevice(boot);
    // Two watch intervals give the watcher time for at least one poll, so the unchanged text shows
    // that the boot loader was seen and not counted.
    QTest::qWait(2 * DeviceWatch::kIntervalMs);
    QCOMPARE(CountText(dlg), QStringLiteral("No device attached"));
    // The open-file handler returns no file, so only the chip choice changes. That alone makes the
    // boot loader count.
    SetOpenFileHandler([](const OpenFileRequest&) { return std::optional<QString>(); });
    {
      ChipListAnswer answer(QStringLiteral("KX6P7764"));
      dlg->OnBtnLoadFile();
      QCOMPARE(answer.shown, 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(CountText(dlg), QStringLiteral("1 device attached"), kCountTimeoutMs);
    QVERIFY(dlg->DeviceCountLabel()->toolTip().contains(QStringLiteral("0C45:7300")));
  }

  void keyboardOrderAndAccessibleNames() {
    WindowRig rig;
    auto dev = rig.addDevice(AtToolIds(0));
    CKX6P7760_ISPDlg* dlg = rig.openTool();
    QTemporaryDir dir;
    LoadFile(dlg, QStringLiteral("KX6P7764"),
             WriteFile(dir.path(), QStringLiteral("fw.KX6"), Kx6("KX6P7764", WindowRig::ImageFor(*dev))));
    QVERIFY(dlg->GetDlgItem(IDC_EDIT_PASSWORD)->isVisible());

    // Tab goes over the visible controls in reading order.
    QList<int> order;
    QWidget* w = dlg->GetDlgItem(IDC_BTN_LOADFILE);
    // Walks the focus chain once around, from Load File back to Load File. It records each main
    // control that is visible, enabled and takes Tab focus, so widgets outside kMainControls never
    // appear in the order.
    do {
      for (const auto& c : kMainControls)
        if (dlg->GetDlgItem(c.id) == w && w->isVisible() && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus))
          order << c.id;
      w = w->nextInFocusChain();
    } while (w != dlg->GetDlgItem(IDC_BTN_LOADFILE));
    QCOMPARE(order, (QList<int>{IDC_BTN_LOADFILE, IDC_BTN_START, IDC_BTN_DEVICE, IDC_EDIT_PASSWORD,
                                IDC_EDIT_DEV_VID, IDC_EDIT_DEV_PID, IDC_EDIT_DEV_REV, IDOK}));

    const struct {
      int id;
      const char* name;
    } names[] = {{IDC_BTN_LOADFILE, "Load File"},
                 {IDC_BTN_START, "Start"},
                 {IDC_BTN_DEVICE, "Get Device Info"},
                 {IDOK, "Exit"},
                 {IDC_EDIT_PASSWORD, "ISP password"}};
    for (const auto& n : names)
      QCOMPARE(dlg->GetDlgItem(n.id)->accessibleName(), QString::fromLatin1(n.name));
    // The count label's name is only required to exist, while the image view's description must
    // name the loaded chip.
    QVERIFY(!dlg->DeviceCountLabel()->accessibleName().isEmpty());
    QCOMPARE(dlg->ImageView()->accessibleName(), QStringLiteral("Loaded image"));
    QVERIFY(dlg->ImageView()->accessibleDescription().contains(QStringLiteral("KX6P7764")));
  }

  void packageModeHasNoneOfIt() {
    WindowRig rig;
    auto dev = rig.addDevice(AtToolIds(0));
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Zantrel"),
              QStringLiteral("zantrel-isp"))
        .setValue(QStringLiteral("tool/chip"), QStringLiteral("KX6P7764"));
    // A remembered chip is stored first, to show that package mode ignores it.
    CKX6P7760_ISPDlg* dlg = rig.open(WindowRig::PackageFor(*dev, "KX6P7764"));
    QVERIFY(dlg->State().m_bPackage);
    QVERIFY(!dlg->ImageView());
    QVERIFY(!dlg->DeviceCountLabel());
    QVERIFY(!dlg->DeviceWatcher());
    QCOMPARE(dlg->ChosenChip(), QString());
    QVERIFY(!dlg->acceptDrops());
    QTemporaryDir dir;
    const QString kx6 =
        WriteFile(dir.path(), QStringLiteral("fw.KX6"), Kx6("KX6P7764", WindowRig::ImageFor(*dev)));
    QVERIFY(!Drop(dlg, Files({kx6})));
    // DropFiles is called directly to bypass drag acceptance; it must refuse as well.
    QVERIFY(!dlg->DropFiles(Files({kx6})));
    QVERIFY(rig.messages.empty());
    // The package window has still logged its checksum line.
    QVERIFY(rig.logLines().first().startsWith(QStringLiteral("Checksum : ")));
  }
};

// Runs every private slot in declaration order, feeding each _data slot's rows to the test of the
// same name.
QTEST_MAIN(ToolModeTest)
#include "tool_mode_test.moc"
