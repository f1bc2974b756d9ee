// The window's own widget classes and dialogs, without a device.
#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <QTemporaryDir>
#include "common/ini_profile.h"
#include "common/text_utf16.h"
#include "package/package_container.h"
#include "ui/button_st.h"
#include "ui/chip_list.h"
#include "ui/device_list.h"
#include "ui/dialog_template.h"
#include "ui/isp_dlg.h"
#include "ui/rolling_code_dlg.h"
#include "ui/static_controls.h"
#include "ui/ui_seams.h"

using namespace zisp::ui;

namespace {

// An RGB32 picture of one colour. Without magenta pixels, it covers the whole button face.
QImage Solid(QSize size, QColor color) {
  QImage img(size, QImage::Format_RGB32);
  img.fill(color);
  return img;
}

// Hover state follows the enter event rather than the real cursor, so the tests drive it without
// moving the mouse.
void Hover(QWidget* w) {
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(w, &enter);
}

void Leave(QWidget* w) {
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(w, &leave);
}

// Runs `fn` on the modal dialog once it is up.
template <typename Dlg, typename Fn>
void WhenModal(Fn fn) {
  // The zero-delay timer fires once exec() has started its loop, so the active modal widget is the
  // new dialog. If it is of another type, QVERIFY returns from the lambda and fn is not called.
  QTimer::singleShot(0, [fn] {
    auto* dlg = qobject_cast<Dlg*>(QApplication::activeModalWidget());
    QVERIFY(dlg);
    fn(dlg);
  });
}

// The pixel of `img` inside `area` that differs most from `background`, as
// a grey-level distance.
int LargestGreyDistance(const QImage& img, const QRect& area, QColor background) {
  // Takes the largest difference over the inclusive area. For example, a black pixel on a face of
  // grey level 239 gives 239.
  int largest = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      largest = std::max(largest, std::abs(qGray(img.pixel(x, y)) - qGray(background.rgb())));
  return largest;
}

void ClickRow(QListWidget* list, int row) {
  // Clicks the centre of the row's rectangle in viewport coordinates, where the list takes its
  // mouse events.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

}  // namespace

class WidgetsTest : public QObject {
  Q_OBJECT

 private slots:
  void dialogUnitsGiveTheTemplateSize() {
    // The mapping scales x by 1.5 (18 → 27, 362 → 543). It scales y by about 1.62 and rounds (119
    // → 193, 14 → 23).
    QCOMPARE(DuToPixelX(kTemplateWidthDu), 600);
    QCOMPARE(DuToPixelY(kTemplateHeightDu), 408);
    // Progress bar 18, 119, 362 x 14 units.
    QCOMPARE(MapDialogRect(18, 119, 362, 14), QRect(27, 193, 543, 23));
    QCOMPARE(kMainControls.size(), size_t{35});
  }

  // The normal picture is red with one magenta pixel at (0, 0), and the hover picture is blue.
  // Magenta is passed as the transparent colour of both.
  void buttonPicturesFollowHoverAndPress() {
    CButtonST button;
    QImage normal = Solid({20, 20}, Qt::red);
    normal.setPixelColor(0, 0, QColor(255, 0, 255));
    button.SetBitmaps(normal, QColor(255, 0, 255), Solid({20, 20}, Qt::blue), QColor(255, 0, 255));
    button.SizeToContent();
    QCOMPARE(button.size(), QSize(20, 20));
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    Leave(&button);  // the platform's cursor may rest on the new window

    // Magenta lets the button face through.
    const QImage shown = button.grab().toImage();
    // The magenta pixel shows the palette's button colour instead of itself.
    QCOMPARE(shown.pixelColor(0, 0), QApplication::palette().color(QPalette::Button));
    QCOMPARE(shown.pixelColor(10, 10), QColor(Qt::red));

    Hover(&button);
    QVERIFY(button.IsHovered());
    QCOMPARE(button.grab().toImage().pixelColor(10, 10), QColor(Qt::blue));

    // Pressed: the hover picture shifted one pixel right and down, so the
    // sunken frame shows along the top and left edges.
    button.setDown(true);
    const QImage pressed = button.grab().toImage();
    const QRgb shadow = QApplication::palette().color(QPalette::Dark).rgb();
    // Pixels (0, 5) and (5, 0) lie in the top and left edges the shift uncovers. The picture's own
    // (0, 0) now sits at (1, 1).
    QCOMPARE(pressed.pixel(0, 5), shadow);
    QCOMPARE(pressed.pixel(5, 0), shadow);
    QCOMPARE(pressed.pixelColor(1, 1), QColor(Qt::blue));
    button.setDown(false);

    Leave(&button);
    QVERIFY(!button.IsHovered());
    QCOMPARE(button.grab().toImage().pixelColor(10, 10), QColor(Qt::red));
  }

  // Hover must end on focus loss and on disable, and a disabled button must not take it back on a
  // new enter.
  void hoverEndsOnFocusLossAndDisable() {
    CButtonST button;
    button.resize(40, 20);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    Hover(&button);
    QVERIFY(button.IsHovered());
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&button, &out);
    QVERIFY(!button.IsHovered());

    Hover(&button);
    QVERIFY(button.IsHovered());
    button.setEnabled(false);
    QVERIFY(!button.IsHovered());
    Hover(&button);
    QVERIFY(!button.IsHovered());  // a disabled button does not light up
  }

  void onePictureShowsInEveryState() {
    CButtonST button;
    // A null hover picture means the normal one shows in every state.
    button.SetBitmaps(Solid({10, 10}, Qt::green), QColor(255, 0, 255), QImage(), QColor(255, 0, 255));
    button.SizeToContent();
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QCOMPARE(button.grab().toImage().pixelColor(5, 5), QColor(Qt::green));
    Hover(&button);
    QCOMPARE(button.grab().toImage().pixelColor(5, 5), QColor(Qt::green));
    button.setDown(true);
    // Pressed shifts the picture one pixel, so its pixel (5, 5) is checked at (6, 6).
    QCOMPARE(button.grab().toImage().pixelColor(6, 6), QColor(Qt::green));
  }

  void disabledPictureIsGreyed() {
    CButtonST button;
    button.SetBitmaps(Solid({10, 10}, Qt::red), QColor(255, 0, 255), QImage(), QColor(255, 0, 255));
    button.SizeToContent();
    button.setEnabled(false);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    const QColor c = button.grab().toImage().pixelColor(5, 5);
    // Greyed means red, green and blue are equal.
    QCOMPARE(c.red(), c.green());
    QCOMPARE(c.green(), c.blue());
  }

  // Rows pair a face with a wanted caption colour. Low-contrast pairs, such as white on a light
  // face, give way to the fallback, while dark on light and light on dark are kept.
  void captionColourIsKeptOnlyWhereItReads_data() {
    QTest::addColumn<QColor>("face");
    QTest::addColumn<QColor>("wanted");
    QTest::addColumn<bool>("kept");
    QTest::newRow("white on a light face") << QColor(239, 239, 239) << QColor(Qt::white) << false;
    QTest::newRow("light grey on white") << QColor(Qt::white) << QColor(200, 200, 200) << false;
    QTest::newRow("white on a dark face") << QColor(40, 40, 60) << QColor(Qt::white) << true;
    QTest::newRow("black on a light face") << QColor(239, 239, 239) << QColor(Qt::black) << true;
    QTest::newRow("dark blue on grey") << QColor(212, 208, 200) << QColor(0, 0, 192) << true;
  }

  void captionColourIsKeptOnlyWhereItReads() {
    QFETCH(QColor, face);
    QFETCH(QColor, wanted);
    QFETCH(bool, kept);
    // A colour no row uses, so the comparison shows which of the two was returned.
    const QColor fallback(1, 2, 3);
    QCOMPARE(CButtonST::ReadableOn(face, wanted, fallback), kept ? wanted : fallback);
  }

  void buttonWithoutPictureDrawsAReadableCaption() {
    // White captions are meant for the skin's pictures; on a plain button
    // face they must give way to the palette's button text.
    CButtonST button;
    QFont bold = button.font();
    bold.setBold(true);
    button.setFont(bold);
    button.setText(QStringLiteral("Start"));
    button.SetColor(CButtonST::BTNST_COLOR_FG_IN, Qt::white);
    button.SetColor(CButtonST::BTNST_COLOR_FG_OUT, Qt::white);
    button.resize(128, 35);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    Leave(&button);

    const QColor face = QApplication::palette().color(QPalette::Button);
    // A band in the middle of the 128 × 35 button, where the caption is drawn. A distance over 100
    // grey levels counts as readable.
    const QRect captionBand(30, 8, 68, 19);
    const int enabled = LargestGreyDistance(button.grab().toImage(), captionBand, face);
    QVERIFY2(enabled > 100, qPrintable(QString::number(enabled)));

    Hover(&button);
    QVERIFY(LargestGreyDistance(button.grab().toImage(), captionBand, face) > 100);

    // Disabled: still there, but fainter than the live caption.
    button.setEnabled(false);
    // The disabled caption must stay visible (over 20 levels) yet be weaker than the enabled one.
    const int disabled = LargestGreyDistance(button.grab().toImage(), captionBand, face);
    QVERIFY(disabled > 20);
    QVERIFY(disabled < enabled);

    // Over a dark picture the white caption stays white.
    button.setEnabled(true);
    button.SetBitmaps(Solid({128, 35}, QColor(20, 40, 90)), QColor(255, 0, 255), QImage(),
                      QColor(255, 0, 255));
    // Overlap alignment draws the caption over a picture that fills the whole button, so any white
    // pixel in the band comes from the caption.
    button.SetAlign(CButtonST::ST_ALIGN_OVERLAP);
    const QImage skinned = button.grab().toImage();
    bool white = false;
    for (int y = captionBand.top(); y <= captionBand.bottom() && !white; ++y)
      for (int x = captionBand.left(); x <= captionBand.right() && !white; ++x)
        white = skinned.pixelColor(x, y) == QColor(Qt::white);
    QVERIFY(white);
  }

  void closeGlyphStandsInForMissingPictures() {
    QWidget window;
    window.resize(40, 40);
    auto* exit = new CButtonST(&window);
    exit->setGeometry(10, 10, 20, 20);
    exit->SetGlyph(CButtonST::ST_GLYPH_CLOSE);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Leave(exit);
    const QColor windowFace = window.palette().color(QPalette::Window);

    // The "x" crosses the middle; the corners show the window.
    QImage img = exit->grab().toImage();
    // The middle of the 20 × 20 button, where the strokes of the "x" cross.
    QVERIFY(LargestGreyDistance(img, QRect(8, 8, 4, 4), windowFace) > 100);
    // A corner pixel equal to the window face shows that the button paints no background of its
    // own while not hovered.
    QCOMPARE(img.pixelColor(1, 1), windowFace);

    // Hovered: the button lights up around the mark.
    Hover(exit);
    img = exit->grab().toImage();
    // Hovered, a pixel left of the mark at (3, 10) no longer shows the window face.
    QVERIFY(img.pixelColor(3, 10) != windowFace);
    QSignalSpy clicked(exit, &QPushButton::clicked);
    QTest::mouseClick(exit, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);

    // With the skin's pictures the glyph is not drawn.
    exit->SetBitmaps(Solid({20, 20}, Qt::red), QColor(255, 0, 255), QImage(), QColor(255, 0, 255));
    // Once pictures are set, the red picture covers the centre where the glyph was.
    QCOMPARE(exit->grab().toImage().pixelColor(10, 10), QColor(Qt::red));
  }

  void toolModeWindowShowsTheProgramName() {
    // A package whose chip is unknown leaves the window in tool mode, with
    // no settings and hence no title of its own.
    const std::string chip = zisp::Utf8ToUtf16Le("NOT-A-CHIP");
    const auto container = zisp::BuildContainer({
        {zisp::kResTypeRcData, zisp::kResImage, std::vector<uint8_t>(64, 0xAA)},
        {zisp::kResTypeRcData, zisp::kResChipName, std::vector<uint8_t>(chip.begin(), chip.end())},
    });
    QVERIFY(container);
    // An executable's bytes with the container behind them.
    std::vector<uint8_t> file(4096 + container->size(), 0x7F);
    // Copies the container to the very end of the file, behind the filler bytes.
    std::copy(container->begin(), container->end(), file.end() - std::ssize(*container));

    CKX6P7760_ISPDlg dlg;
    dlg.UsePackageResources(zisp::PackageResources::ParseFileImage(file));
    // OnInitDialog is called directly, without showing the window, to set up the title and labels.
    dlg.OnInitDialog();
    QVERIFY(!dlg.State().m_bPackage);
    QCOMPARE(static_cast<QLabel*>(dlg.GetDlgItem(IDC_LABEL_TITLE))->text(), QString::fromLatin1(kAppTitle));
    QCOMPARE(dlg.windowTitle(), QString::fromLatin1(kAppTitle));
    // The device labels' light grey belongs to the skin; the plain face
    // gets the window's text colour.
    QCOMPARE(static_cast<CTransparentStatic*>(dlg.GetDlgItem(IDC_LABEL_DEV_VID))->GetTextColor(),
             dlg.palette().color(QPalette::WindowText));
  }

  void systemColourChangeResetsCaptionColours() {
    CButtonST button;
    button.SetColor(CButtonST::BTNST_COLOR_FG_IN, Qt::white);
    button.SetColor(CButtonST::BTNST_COLOR_FG_OUT, Qt::white);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QCOMPARE(button.GetColor(CButtonST::BTNST_COLOR_FG_OUT), QColor(Qt::white));

    const QPalette before = QApplication::palette();
    QPalette changed = before;
    changed.setColor(QPalette::ButtonText, QColor(10, 20, 30));
    QApplication::setPalette(changed);
    // Delivers the palette-change event to the button before its colours are read.
    QCoreApplication::processEvents();
    QCOMPARE(button.GetColor(CButtonST::BTNST_COLOR_FG_OUT), QColor(10, 20, 30));
    QCOMPARE(button.GetColor(CButtonST::BTNST_COLOR_FG_IN), QColor(10, 20, 30));
    // Restores the palette so later tests see the original colours.
    QApplication::setPalette(before);
  }

  void transparentLabelDrawsOnlyItsText() {
    QWidget parent;
    parent.resize(100, 30);
    parent.setAutoFillBackground(true);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, Qt::yellow);
    parent.setPalette(pal);
    // The label covers its whole parent, so any yellow pixel in the grab proves the label drew no
    // background.
    auto* label = new CTransparentStatic(&parent);
    label->setGeometry(0, 0, 100, 30);
    label->SetTextColor(QColor(110, 110, 110));
    label->SetWindowText(QStringLiteral("WWWWWW"));
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QImage img = parent.grab().toImage();
    // The far corner, outside the text, keeps the parent's yellow.
    QCOMPARE(img.pixelColor(95, 25), QColor(Qt::yellow));
    bool textSeen = false;
    for (int x = 0; x < 60 && !textSeen; ++x)
      for (int y = 0; y < 20 && !textSeen; ++y) textSeen = img.pixelColor(x, y) != QColor(Qt::yellow);
    QVERIFY(textSeen);

    // A shorter text leaves no trace of the old one.
    label->SetWindowText(QStringLiteral("W"));
    img = parent.grab().toImage();
    // Columns 40 to 99 held part of the six-letter text. All of them must be yellow again after
    // the one-letter text is set.
    for (int x = 40; x < 100; ++x)
      for (int y = 0; y < 30; ++y) QCOMPARE(img.pixelColor(x, y), QColor(Qt::yellow));
  }

  void colorStaticAndLabelEx() {
    CColorStatic status;
    status.resize(80, 20);
    status.SetTextColor(QColor(0, 0, 192));
    QCOMPARE(status.GetTextColor(), QColor(0, 0, 192));
    const QImage img = status.grab().toImage();
    // The status control fills its background with the palette's button colour.
    QCOMPARE(img.pixelColor(1, 1), QApplication::palette().color(QPalette::Button));

    CLabelEx label;
    label.setText(QStringLiteral("window text"));
    // GetText returns only what SetText set, not what the inherited setText set.
    QCOMPARE(label.GetText(), QString());
    label.SetText(QStringLiteral("Version 1.0.0.0"));
    QCOMPARE(label.GetText(), QStringLiteral("Version 1.0.0.0"));
    label.SetTransparent(true);
    QVERIFY(label.IsTransparent());
  }

  void chipListOffersThe33NamesAndKeepsTheChoice() {
    Chip_List list;
    WhenModal<Chip_List>([](Chip_List* dlg) {
      // The list holds 33 names and leaves out two that ChipNameForFamily has.
      QCOMPARE(dlg->List()->count(), 33);
      QCOMPARE(dlg->List()->item(0)->text(), QStringLiteral("KX6P7764"));
      QCOMPARE(dlg->List()->item(32)->text(), QStringLiteral("KX48P72xB"));
      QVERIFY(dlg->List()->findItems(QStringLiteral("KX6P7755B"), Qt::MatchExactly).isEmpty());
      QVERIFY(dlg->List()->findItems(QStringLiteral("KX6P77E89"), Qt::MatchExactly).isEmpty());
      QVERIFY(!dlg->OkButton()->isEnabled());
      // Row 3 is "KX6P7769", as SelectedChip shows after OK.
      ClickRow(dlg->List(), 3);
      QVERIFY(dlg->OkButton()->isEnabled());
      QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    });
    QCOMPARE(list.exec(), int(QDialog::Accepted));
    QCOMPARE(list.SelectedChip(), QStringLiteral("KX6P7769"));

    // Opened again: OK starts disabled; Cancel keeps the name.
    WhenModal<Chip_List>([](Chip_List* dlg) {
      // Each opening starts with OK disabled, so the earlier choice is not preselected.
      QVERIFY(!dlg->OkButton()->isEnabled());
      dlg->reject();
    });
    QCOMPARE(list.exec(), int(QDialog::Rejected));
    QCOMPARE(list.SelectedChip(), QStringLiteral("KX6P7769"));
  }

  void chipListDoubleClickOnEmptySpaceAcceptsWithEmptyName() {
    Chip_List list;
    WhenModal<Chip_List>([](Chip_List* dlg) {
      QWidget* viewport = dlg->List()->viewport();
      const QPoint empty(viewport->width() - 3, viewport->height() - 3);
      // A point near the viewport's bottom-right corner hits no row, as the invalid index
      // confirms.
      QVERIFY(!dlg->List()->indexAt(empty).isValid());
      QTest::mouseDClick(viewport, Qt::LeftButton, {}, empty);
    });
    QCOMPARE(list.exec(), int(QDialog::Accepted));
    QCOMPARE(list.SelectedChip(), QString());
  }

  void deviceListOpensTickedAndSelectAllToggles() {
    CDevice_List list;
    list.SetDevices({"SN-A", "SN-B"});
    WhenModal<CDevice_List>([](CDevice_List* dlg) {
      QTreeWidget* rows = dlg->List();
      QCOMPARE(rows->headerItem()->text(0), QStringLiteral("Device Name"));
      QCOMPARE(rows->topLevelItemCount(), 2);
      QCOMPARE(rows->topLevelItem(1)->text(0), QStringLiteral("SN-B"));
      QCOMPARE(rows->topLevelItem(0)->checkState(0), Qt::Checked);
      QCOMPARE(rows->topLevelItem(1)->checkState(0), Qt::Checked);
      // The select-all state is 0 with every row ticked, and its button toggles all rows at once.
      QCOMPARE(dlg->SelectAllState(), 0);
      dlg->SelectAllButton()->click();
      QCOMPARE(rows->topLevelItem(0)->checkState(0), Qt::Unchecked);
      QCOMPARE(rows->topLevelItem(1)->checkState(0), Qt::Unchecked);
      dlg->SelectAllButton()->click();
      QCOMPARE(rows->topLevelItem(1)->checkState(0), Qt::Checked);
      rows->topLevelItem(0)->setCheckState(0, Qt::Unchecked);  // as a click on its box
      dlg->OkButton()->click();
    });
    QCOMPARE(list.exec(), int(QDialog::Accepted));
    // One bit per row, so only row 1 ticked gives bit 1, which is 0x2.
    QCOMPARE(list.SelectMask(), 0x2u);
  }

  void rollingCodeDialogShowsAndStoresTheSettings() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("fw.INI"));
    const std::string path = ini.toStdString();
    QVERIFY(zisp::WriteProfileString(path, "Rolling Code", "Address", "0x1F0"));
    QVERIFY(zisp::WriteProfileString(path, "Rolling Code", "Word_Length", "2"));
    // "ABC" appears as 16 digits in four groups of four. maxLength 19 is those 16 digits plus 3
    // spaces.
    QVERIFY(zisp::WriteProfileString(path, "Rolling Code", "Count", "ABC"));
    QVERIFY(zisp::WriteProfileString(path, "Rolling Code", "Step", "1"));

    CRollingCodeDlg dlg;
    dlg.m_strIniPath = ini;
    dlg.m_nAlignment = 0;  // an 8-bit chip: 4 digits per word
    WhenModal<CRollingCodeDlg>([](CRollingCodeDlg* d) {
      QCOMPARE(d->windowTitle(), QStringLiteral("Rolling Code"));
      QCOMPARE(d->AddressEdit()->text(), QStringLiteral("0x1F0"));
      QCOMPARE(d->WordLengthEdit()->text(), QStringLiteral("2"));
      QCOMPARE(d->ValueEdit()->text(), QStringLiteral("0000 0000 0000 0ABC"));
      QCOMPARE(d->StepEdit()->text(), QStringLiteral("0000 0000 0000 0001"));
      QCOMPARE(d->ValueEdit()->maxLength(), 19);
      d->ValueEdit()->clear();
      QTest::keyClicks(d->ValueEdit(), QStringLiteral("0123 4567 89ab cdef"));
      QCOMPARE(d->ValueEdit()->text(), QStringLiteral("0123 4567 89AB CDEF"));  // upper case
      // The dialog's first button accepts and writes the settings.
      d->findChild<QPushButton*>(QStringLiteral("ctl1"))->click();
    });
    QCOMPARE(dlg.exec(), int(QDialog::Accepted));
    // Word_Length 2 at four digits per word keeps 8 digits, the low end of those typed. So
    // 0123456789ABCDEF is stored as 89ABCDEF, and a step of 1 as 00000001.
    QCOMPARE(zisp::GetProfileString(path, "Rolling Code", "Count"), std::string("89ABCDEF"));
    QCOMPARE(zisp::GetProfileString(path, "Rolling Code", "Step"), std::string("00000001"));

    // Cancel writes nothing.
    WhenModal<CRollingCodeDlg>([](CRollingCodeDlg* d) {
      d->ValueEdit()->setText(QStringLiteral("FFFF FFFF FFFF FFFF"));
      // The dialog's second button cancels.
      d->findChild<QPushButton*>(QStringLiteral("ctl2"))->click();
    });
    QCOMPARE(dlg.exec(), int(QDialog::Rejected));
    QCOMPARE(zisp::GetProfileString(path, "Rolling Code", "Count"), std::string("89ABCDEF"));
  }

  void deviceListMaskTakesRowsZeroToSevenOnly() {
    CDevice_List list;
    std::vector<std::string> serials;
    for (int i = 0; i < 10; ++i) serials.push_back("SN" + std::to_string(i));
    list.SetDevices(serials);
    WhenModal<CDevice_List>([](CDevice_List* dlg) { dlg->OkButton()->click(); });
    QCOMPARE(list.exec(), int(QDialog::Accepted));
    // All ten rows are ticked at open, but only rows 0 to 7 have mask bits, so rows 8 and 9 add
    // nothing to 0xFF.
    QCOMPARE(list.SelectMask(), 0xFFu);
  }
};

// Runs every private slot in declaration order, feeding each _data slot's rows to the test of the
// same name.
QTEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
