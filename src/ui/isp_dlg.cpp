/*
 * Builds the caption-less main window from the kMainControls templates and connects clicks to
 * handlers that update the run state in m_state and the firmware in m_image. CreateControls makes
 * each control once; OnInitDialog, reached once through exec, then applies fonts, skin pictures
 * and the starting flags, and hides template-only controls before the tool mode and keyboard
 * set-up. ApplyControlState turns the bits of m_state.m_byUiFlags into enabled controls and the
 * status text, so handlers change the flags first and then call it. While m_state.m_bRunning is
 * set, Exit, close and done() are refused, and the destructor keeps serving events until the run
 * ends.
 */
#include "isp_dlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QWindow>
#include <algorithm>

#include "about_dlg.h"
#include "app_icons.h"
#include "button_st.h"
#include "dialog_template.h"
#include "engine/reporting.h"
#include "image/chip_catalogue.h"
#include "image/hex_bin_image.h"
#include "image/kx6_file.h"
#include "image/rolling_code.h"
#include "qt_front_end.h"
#include "rolling_code_dlg.h"
#include "static_controls.h"
#include "tool_settings.h"
#include "ui_seams.h"

using namespace zisp::ui;

namespace {

// The colour passed with each skin picture to SetBitmaps; white is the text colour of the Start
// and Device buttons.
constexpr QColor kMagenta(255, 0, 255);
constexpr QColor kWhite(255, 255, 255);
// The About item of the window's system menu.
const char* const kAboutMenuText = "&About ISP Tool...";

// Converts a std::string, read as UTF-8, to a QString.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A font of the default face given as the cell height, average character
// width and weight of the window's font records. The cell height includes the
// internal leading, so the glyphs are about 5/6 of it; the face is stretched
// or narrowed until its average character has the given width.
QFont MakeFont(int cellHeight, int averageWidth, int weight) {
  QFont f = QApplication::font();
  // Integer division rounds down: a cell of 18 gives 15 px glyphs, 15 gives 12 and 16 gives 13.
  f.setPixelSize(cellHeight * 5 / 6);
  // Weights of 700 and above become bold; anything lighter is normal.
  f.setWeight(weight >= 700 ? QFont::Bold : QFont::Normal);
  // The average over the lower-case letters, as text mostly is.
  const QString sample = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
  const qreal natural = QFontMetricsF(f).horizontalAdvance(sample) / static_cast<qreal>(sample.size());
  // The stretch is the asked width as a percentage of the natural one. Asking 9 px of a face whose
  // letters average 6 px gives 150. The result is held to 50..200, and a zero on either side
  // leaves the face unstretched.
  if (natural > 0 && averageWidth > 0)
    f.setStretch(std::clamp(qRound(100 * averageWidth / natural), 50, 200));
  return f;
}

}  // namespace

CKX6P7760_ISPDlg::CKX6P7760_ISPDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint) {
  setObjectName(QStringLiteral("CKX6P7760_ISPDlg"));
  m_hIcon = AppIcon();
  m_frontEnd = std::make_unique<QtEngineFrontEnd>(this);
  m_host = std::make_unique<QtWindowHost>(this);
  // RunControl is built from m_image, the host and the front end, so those two are made first.
  m_run = std::make_unique<zisp::RunControl>(m_image, *m_host, *m_frontEnd);
  // Template 102: 400 x 251 dialog units of "MS Sans Serif" 8 pt, empty title.
  QFont dialogFont = QApplication::font();
  dialogFont.setPixelSize(11);
  setFont(dialogFont);
  // The window cannot be resized; its size comes from the template's width and height.
  setFixedSize(DuToPixelX(kTemplateWidthDu), DuToPixelY(kTemplateHeightDu));
  setWindowTitle(QString());
  CreateControls();
  // An application-wide filter, so key presses aimed at any child of this window reach eventFilter
  // first; the destructor removes it again.
  qApp->installEventFilter(this);
}

CKX6P7760_ISPDlg::~CKX6P7760_ISPDlg() {
  qApp->removeEventFilter(this);
  // The window never closes during a run (done() refuses), but should the
  // object go away with a worker alive, keep serving the worker's blocking
  // calls until its end notice has been handled; joining at once would
  // deadlock on its next call.
  while (m_state.m_bRunning) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  m_run.reset();
  RemovePackageFiles();
}

QWidget* CKX6P7760_ISPDlg::CreateControl(int id) {
  // Looks the id up in kMainControls; with no break, the last matching entry wins.
  const ControlTemplate* t = nullptr;
  for (const auto& c : kMainControls)
    if (c.id == id) t = &c;
  const QString text = QString::fromLatin1(t->text);
  QWidget* w = nullptr;
  // Ids with a member of their own get the custom classes and set that member. Every other id gets
  // a stock widget chosen by the template's kind.
  switch (id) {
    case IDC_BTN_LOADFILE: w = m_btnLoadFile = new CButtonST(this); break;
    case IDC_BTN_START: w = m_btnStart = new CButtonST(this); break;
    case IDC_BTN_SET_ROLLING: w = m_btnSetRolling = new CButtonST(this); break;
    case IDC_BTN_DEVICE: w = m_btnDevice = new CButtonST(this); break;
    case IDOK: w = m_btnExit = new CButtonST(this); break;
    case IDC_STATIC_VERSION: w = m_lblVersion = new CLabelEx(this); break;
    case IDC_STATIC_STATUS: w = m_stcStatus = new CColorStatic(this); break;
    case IDC_LABEL_DEV_VID: w = m_lblDevVid = new CTransparentStatic(this); break;
    case IDC_LABEL_DEV_PID: w = m_lblDevPid = new CTransparentStatic(this); break;
    case IDC_LABEL_DEV_REV: w = m_lblDevRev = new CTransparentStatic(this); break;
    case IDC_LABEL_TITLE: w = m_lblTitle = new CTransparentStatic(this); break;
    default:
      switch (t->kind) {
        case CtlKind::PushButton: w = new QPushButton(this); break;
        case CtlKind::Radio: w = new QRadioButton(this); break;
        case CtlKind::CheckBox: w = new QCheckBox(this); break;
        case CtlKind::GroupBox: w = new QGroupBox(this); break;
        case CtlKind::Edit:
        case CtlKind::PasswordEdit:
        case CtlKind::ReadOnlyEdit: w = new QLineEdit(this); break;
        case CtlKind::Progress: w = new QProgressBar(this); break;
        case CtlKind::ListBox: w = new QListWidget(this); break;
        case CtlKind::Static:
        case CtlKind::StaticCentered: w = new QLabel(this); break;
      }
  }
  // Object names are "ctl" plus the id, so id 1001 gives "ctl1001".
  w->setObjectName(QStringLiteral("ctl%1").arg(id));
  w->setGeometry(MapDialogRect(t->x, t->y, t->cx, t->cy));
  // Text goes where each kind shows it: button text, group title or label text. Line edits,
  // progress bars and lists do not take the template text.
  if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
  if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
  if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(text);
    l->setAlignment(t->kind == CtlKind::StaticCentered ? Qt::AlignHCenter | Qt::AlignTop
                                                       : Qt::AlignLeft | Qt::AlignTop);
    // Statics do not take the mouse: a press on one drags the window.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    if (t->kind == CtlKind::PasswordEdit) e->setEchoMode(QLineEdit::Password);
    if (t->kind == CtlKind::ReadOnlyEdit) e->setReadOnly(true);
  }
  if (auto* p = qobject_cast<QProgressBar*>(w)) {
    // Progress bars start empty on a 0..100 scale, with no percentage shown.
    p->setRange(0, 100);
    p->setValue(0);
    p->setTextVisible(false);
  }
  if (auto* list = qobject_cast<QListWidget*>(w)) {
    // The log is display-only: no selection and no focus, and the scroll bar is always shown.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setFocusPolicy(Qt::NoFocus);
  }
  // Every control is kept by id; GetDlgItem and the rest of the dialog look controls up here.
  m_controls[id] = w;
  return w;
}

void CKX6P7760_ISPDlg::CreateControls() {
  // Made in template order, so later controls lie over earlier ones unless raised.
  for (const auto& c : kMainControls) CreateControl(c.id);

  // These casts rely on each id's template kind having made the matching stock widget.
  m_edtVid = static_cast<QLineEdit*>(m_controls[IDC_EDIT_VID]);
  m_edtPid = static_cast<QLineEdit*>(m_controls[IDC_EDIT_PID]);
  m_edtPassword = static_cast<QLineEdit*>(m_controls[IDC_EDIT_PASSWORD]);
  m_prgProgress = static_cast<QProgressBar*>(m_controls[IDC_PROGRESS]);
  m_lstLog = static_cast<QListWidget*>(m_controls[IDC_LIST_LOG]);
  m_btnTest = static_cast<QPushButton*>(m_controls[IDC_BTN_TEST]);
  m_chkEncryption = static_cast<QCheckBox*>(m_controls[IDC_CHECK_ENCRYPTION]);
  m_chkRollingCode = static_cast<QCheckBox*>(m_controls[IDC_CHECK_ROLLING]);
  m_stcChipName = static_cast<QLabel*>(m_controls[IDC_STATIC_CHIPNAME]);
  m_stcCheckSum = static_cast<QLabel*>(m_controls[IDC_STATIC_CHECKSUM]);
  m_stcBuildTime = static_cast<QLabel*>(m_controls[IDC_STATIC_BUILDTIME]);
  m_stcPasswordLabel = static_cast<QLabel*>(m_controls[IDC_STATIC_PASSWORD]);
  m_edtDevVid = static_cast<QLineEdit*>(m_controls[IDC_EDIT_DEV_VID]);
  m_edtDevPid = static_cast<QLineEdit*>(m_controls[IDC_EDIT_DEV_PID]);
  m_edtDevRev = static_cast<QLineEdit*>(m_controls[IDC_EDIT_DEV_REV]);

  // Hidden in the template itself.
  m_btnTest->hide();
  m_controls[IDC_RADIO_ISP_DEVICE]->hide();
  m_controls[IDC_RADIO_CUSTOMER_DEVICE]->hide();
  m_chkEncryption->hide();
  m_btnSetRolling->setEnabled(false);

  // The two radio groups of the template.
  auto* deviceGroup = new QButtonGroup(this);
  deviceGroup->addButton(static_cast<QRadioButton*>(m_controls[IDC_RADIO_ISP_DEVICE]));
  deviceGroup->addButton(static_cast<QRadioButton*>(m_controls[IDC_RADIO_CUSTOMER_DEVICE]));
  auto* csGroup = new QButtonGroup(this);
  // This loop, like the others over the code-security radios, relies on IDC_RADIO_CS0 to
  // IDC_RADIO_CS3 being four consecutive ids.
  for (int id = IDC_RADIO_CS0; id <= IDC_RADIO_CS3; ++id)
    csGroup->addButton(static_cast<QRadioButton*>(m_controls[id]));

  // The title lies over other controls but never takes their clicks.
  m_lblTitle->raise();

  m_dlgChipList = new Chip_List(this);
  m_dlgDeviceList = new CDevice_List(this);

  connect(m_btnStart, &QPushButton::clicked, this, &CKX6P7760_ISPDlg::StartProgramming);
  connect(m_btnLoadFile, &QPushButton::clicked, this, &CKX6P7760_ISPDlg::OnBtnLoadFile);
  connect(m_btnTest, &QPushButton::clicked, this, &CKX6P7760_ISPDlg::OnBtnTest);
  connect(static_cast<QRadioButton*>(m_controls[IDC_RADIO_ISP_DEVICE]), &QRadioButton::clicked, this,
          &CKX6P7760_ISPDlg::OnRadioIspDevice);
  connect(static_cast<QRadioButton*>(m_controls[IDC_RADIO_CUSTOMER_DEVICE]), &QRadioButton::clicked, this,
          &CKX6P7760_ISPDlg::OnRadioCustomerDevice);
  connect(m_btnSetRolling, &QPushButton::clicked, this, &CKX6P7760_ISPDlg::OnBtnSetRolling);
  // Each code-security radio passes its own level, 0 to 3, captured by value.
  for (int level = 0; level < 4; ++level) {
    connect(static_cast<QRadioButton*>(m_controls[IDC_RADIO_CS0 + level]), &QRadioButton::clicked, this,
            [this, level] { OnRadioCodeSecurity(level); });
  }
  // Exit goes through OnOK, which refuses while a run is in progress.
  connect(m_btnExit, &QPushButton::clicked, this, &CKX6P7760_ISPDlg::OnOK);
  connect(m_btnDevice, &QPushButton::clicked, this, &CKX6P7760_ISPDlg::OnBtnDeviceInfo);
}

QWidget* CKX6P7760_ISPDlg::GetDlgItem(int id) const {
  auto it = m_controls.find(id);
  // Null for an id no control was made for.
  return it == m_controls.end() ? nullptr : it->second;
}

int CKX6P7760_ISPDlg::exec() {
  // Runs the initialisation before the first exec if nobody called it; later calls skip it.
  if (!m_bInitialised) OnInitDialog();
  return QDialog::exec();
}

// NOLINTNEXTLINE(readability-function-size): the controls made and placed in the dialog template's order
bool CKX6P7760_ISPDlg::OnInitDialog() {
  // A second call returns at once, so the controls are never set up twice.
  if (m_bInitialised) return true;
  m_bInitialised = true;

  // The window icon; the About item lives in the context menu (the window
  // has no caption bar and hence no system menu of its own).
  setWindowIcon(m_hIcon);
  // Comes before the version label's SetText below, which shows the string made here.
  MakeVersionText();

  // An 18 px cell gives a 15 px face, widened or narrowed until its letters average 9 px, at
  // normal weight.
  m_fontLabel = MakeFont(18, 9, 400);
  m_btnLoadFile->SetIcon(LoadFileIcon());
  m_btnLoadFile->setFont(m_fontLabel);

  m_lblVersion->SetTransparent(true);
  m_lblVersion->SetText(Q(m_state.m_strVersion));

  for (int id : {IDC_STATIC_PASSWORD, IDC_STATIC_VID, IDC_STATIC_PID}) m_controls[id]->setFont(m_fontLabel);

  // The ISP-device radio starts checked, with the same VID and PID that OnRadioIspDevice puts
  // back.
  static_cast<QRadioButton*>(m_controls[IDC_RADIO_ISP_DEVICE])->setChecked(true);

  m_edtVid->setMaxLength(4);
  m_edtVid->setText(QStringLiteral("0C45"));
  m_edtPid->setMaxLength(4);
  m_edtPid->setText(QStringLiteral("7903"));

  // ApplyControlState sets this font on the status text, so it is made before that call below.
  m_fontStatus = MakeFont(15, 8, 700);
  m_image.m_bFileLoaded = false;
  m_state.m_bTargetReady = false;
  // The starting flags, turned at once into enabled states and the status text.
  m_state.m_byUiFlags = zisp::UI_FLAGS_INITIAL;
  ApplyControlState();

  m_edtPassword->setMaxLength(8);
  m_edtVid->setMaxLength(4);
  m_edtPid->setMaxLength(4);
  m_edtPassword->setText(QStringLiteral(ZISP_DEFAULT_PASSWORD));

  // The program's name until a package's settings give a title of their own;
  // the template's placeholder text is never shown.
  ShowTitle(QString::fromLatin1(kAppTitle));
  ApplyPackageMode();

  m_chkRollingCode->setFont(m_fontLabel);
  m_btnSetRolling->SetIcon(RollingCodeIcon());
  m_btnSetRolling->setFont(m_fontLabel);
  // The rolling-code controls stay disabled until a loaded image has a rolling code.
  m_chkRollingCode->setEnabled(false);
  m_btnSetRolling->setEnabled(false);

  static_cast<QRadioButton*>(m_controls[IDC_RADIO_CS0])->setChecked(true);
  m_controls[IDC_GROUP_CS]->setFont(m_fontLabel);
  // The code-security radios start disabled; only the 32-bit branch of LoadFirmware enables them.
  for (int id = IDC_RADIO_CS0; id <= IDC_RADIO_CS3; ++id) {
    m_controls[id]->setFont(m_fontLabel);
    m_controls[id]->setEnabled(false);
  }

  // These controls are only hidden; they keep their values, and MirrorInputsToState still reads
  // the password, VID and PID edits.
  for (int id : {IDC_STATIC_PASSWORD, IDC_STATIC_VID, IDC_STATIC_PID, IDC_EDIT_PASSWORD, IDC_EDIT_VID,
                 IDC_EDIT_PID, IDC_CHECK_ROLLING, IDC_BTN_SET_ROLLING, IDC_GROUP_CS, IDC_RADIO_CS0,
                 IDC_RADIO_CS1, IDC_RADIO_CS2, IDC_RADIO_CS3, IDC_STATIC_VERSION, IDC_STATIC_STATUS})
    m_controls[id]->hide();

  m_fontInfo = MakeFont(16, 7, 700);
  m_lstLog->setFont(m_fontInfo);
  m_btnStart->setFont(m_fontInfo);

  // The skin pictures must be loaded before the buttons below take them.
  LoadSkin();

  // setGeometry after SizeToContent gives the final place and a size of 128 x 35 pixels.
  m_btnStart->SetBitmaps(m_imgStart, kMagenta, m_imgStartHover, kMagenta);
  m_btnStart->SetAlign(CButtonST::ST_ALIGN_OVERLAP);
  m_btnStart->SizeToContent();
  m_btnStart->setText(Q(m_state.m_strStartButton));
  m_btnStart->SetColor(CButtonST::BTNST_COLOR_FG_IN, kWhite);
  m_btnStart->SetColor(CButtonST::BTNST_COLOR_FG_OUT, kWhite);
  m_btnStart->setGeometry(30, 55, 128, 35);

  m_btnDevice->setFont(m_fontInfo);
  m_btnDevice->SetBitmaps(m_imgDevice, kMagenta, m_imgDeviceHover, kMagenta);
  m_btnDevice->SetAlign(CButtonST::ST_ALIGN_OVERLAP);
  m_btnDevice->SizeToContent();
  m_btnDevice->setText(Q(m_state.m_strDeviceButton));
  m_btnDevice->SetColor(CButtonST::BTNST_COLOR_FG_IN, kWhite);
  m_btnDevice->SetColor(CButtonST::BTNST_COLOR_FG_OUT, kWhite);
  m_btnDevice->setGeometry(30, 112, 128, 35);

  // Exit sits as a 20 x 20 square near the top right-hand corner.
  m_btnExit->setGeometry(573, 5, 20, 20);
  m_btnExit->SetBitmaps(m_imgExit, kMagenta, m_imgExitHover, kMagenta);
  m_btnExit->setText(QString());
  // Without the skin's pictures Exit is still a visible close mark.
  m_btnExit->SetGlyph(CButtonST::ST_GLYPH_CLOSE);

  for (QWidget* w : std::initializer_list<QWidget*>{m_edtDevVid, m_edtDevPid, m_edtDevRev, m_lblDevVid,
                                                    m_lblDevPid, m_lblDevRev})
    w->setFont(m_fontInfo);
  // The light grey is for the skin's dark background; on the plain window
  // face it would read as disabled.
  const QColor devLabel(165, 165, 165);
  // Without a background picture the grey goes through ReadableOn with the palette's window and
  // text colours; with one, the grey is used as it is.
  const QColor devLabelShown = m_imgBackground.isNull()
                                   ? CButtonST::ReadableOn(palette().color(QPalette::Window), devLabel,
                                                           palette().color(QPalette::WindowText))
                                   : devLabel;
  for (CTransparentStatic* l : {m_lblDevVid, m_lblDevPid, m_lblDevRev}) l->SetTextColor(devLabelShown);

  m_lblTitle->setFont(m_fontInfo);
  m_lblTitle->SetTextColor(QColor(110, 110, 110));

  // Done last, after ApplyPackageMode has settled the mode.
  SetUpToolMode();
  SetUpKeyboard();
  // Start has the focus at first.
  m_btnStart->setFocus();
  return true;
}

void CKX6P7760_ISPDlg::MakeVersionText() {
  // The build's version, "major.minor.patch[.tweak]", as four numbers.
  const QStringList parts = QStringLiteral(ZISP_VERSION).split(QLatin1Char('.'));
  int v[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && i < parts.size(); ++i) v[i] = parts[i].toInt();
  m_state.m_strVersion =
      QStringLiteral("Version %1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]).toStdString();
}

void CKX6P7760_ISPDlg::LoadSkin() {
  // This order must follow SkinPicture, the index of m_skinPicturePaths.
  QImage* images[zisp::kSkinPictureCount] = {&m_imgBackground,  &m_imgStart, &m_imgStartHover, &m_imgDevice,
                                             &m_imgDeviceHover, &m_imgExit,  &m_imgExitHover};
  // An empty path gives a null image, and so does a file that fails to load. A null background
  // leaves the plain window face in paintEvent.
  for (int i = 0; i < zisp::kSkinPictureCount; ++i) {
    const std::string& path = m_skinPicturePaths[i];
    *images[i] = path.empty() ? QImage() : QImage(Q(path));
  }
}

void CKX6P7760_ISPDlg::ShowTitle(const QString& title) {
  // The title label and the window title are always set together.
  m_lblTitle->SetWindowText(title);
  setWindowTitle(title);
}

void CKX6P7760_ISPDlg::ApplyControlState() {
  const uint8_t flags = m_state.m_byUiFlags;
  // The font and colour are applied again on every call.
  m_stcStatus->setFont(m_fontStatus);
  m_stcStatus->SetTextColor(QColor(0, 0, 192));
  // The stage bits of the flags choose the status text.
  m_stcStatus->setText(QString::fromLatin1(zisp::StageName(flags & zisp::UI_FLAG_STAGE_MASK)));
  // Each flag bit enables or disables its controls; a clear bit disables them.
  m_btnLoadFile->setEnabled(flags & zisp::UI_FLAG_LOAD_FILE);
  m_edtPassword->setEnabled(flags & zisp::UI_FLAG_PASSWORD);
  m_controls[IDC_RADIO_ISP_DEVICE]->setEnabled(flags & zisp::UI_FLAG_DEVICE_TYPE);
  m_controls[IDC_RADIO_CUSTOMER_DEVICE]->setEnabled(flags & zisp::UI_FLAG_DEVICE_TYPE);
  m_edtPid->setEnabled(flags & zisp::UI_FLAG_VID_PID);
  m_edtVid->setEnabled(flags & zisp::UI_FLAG_VID_PID);
  // Rolling-code controls are off without an image and on when the image has a rolling code.
  // Otherwise they stay as they were.
  if (!(flags & zisp::UI_FLAG_IMAGE_PRESENT)) {
    m_btnSetRolling->setEnabled(false);
    m_chkRollingCode->setEnabled(false);
  } else if (m_image.m_bRollingCode) {
    m_btnSetRolling->setEnabled(true);
    m_chkRollingCode->setEnabled(true);
  }
}

void CKX6P7760_ISPDlg::AppendLogLine(const QString& text) {
  m_lstLog->addItem(text);
  const int index = m_lstLog->count() - 1;
  // Each new line becomes the current one and is scrolled into view, so the newest line stays
  // visible.
  m_lstLog->setCurrentRow(index);
  m_lstLog->scrollToItem(m_lstLog->item(index));
}

void CKX6P7760_ISPDlg::MirrorInputsToState() {
  // Copies the edits and the check box into m_state; OnOK calls this before accept().
  m_state.editPassword = m_edtPassword->text().toStdString();
  m_state.editVid = m_edtVid->text().toStdString();
  m_state.editPid = m_edtPid->text().toStdString();
  m_state.checkRollingCode = m_chkRollingCode->isChecked();
}

void CKX6P7760_ISPDlg::PushDeviceInfo() {
  m_edtDevVid->setText(Q(m_state.m_strDevVid));
  m_edtDevPid->setText(Q(m_state.m_strDevPid));
  m_edtDevRev->setText(Q(m_state.m_strDevRev));
}

void CKX6P7760_ISPDlg::ShowLoadResult(const zisp::LoadResult& result) {
  // An empty message means there is nothing to tell; otherwise it shows one message box with the
  // result's caption.
  if (!result.message.empty()) ShowMessage(this, Q(result.message), Q(result.caption));
}

void CKX6P7760_ISPDlg::OnRadioIspDevice() {
  m_edtVid->setText(QStringLiteral("0C45"));
  m_edtPid->setText(QStringLiteral("7903"));
  // Clearing UI_FLAG_VID_PID disables the VID and PID edits again, now holding the defaults.
  m_state.m_byUiFlags &= static_cast<uint8_t>(~zisp::UI_FLAG_VID_PID);
  ApplyControlState();
}

void CKX6P7760_ISPDlg::OnRadioCustomerDevice() {
  // Enables the VID and PID edits and keeps whatever they hold.
  m_state.m_byUiFlags |= zisp::UI_FLAG_VID_PID;
  ApplyControlState();
}

// Only records the level; nothing else changes.
void CKX6P7760_ISPDlg::OnRadioCodeSecurity(int level) { m_state.m_nCodeSecurity = level; }

// No dropped path, so LoadFirmware asks through the open-file dialog.
void CKX6P7760_ISPDlg::OnBtnLoadFile() { LoadFirmware(std::nullopt); }

void CKX6P7760_ISPDlg::LoadFirmware(const std::optional<QString>& droppedPath) {
  // A false answer from ChooseChipFor ends the load with nothing changed; otherwise the chosen
  // chip decides the family.
  if (!ChooseChipFor(droppedPath)) return;
  const int code = zisp::LookupFamilyCode(m_image.m_strSelChip);
  const QString folder = ToolSettings::Folder();

  // 32-bit families take HEX or BIN files; every other family takes KX6.
  if (zisp::IsFamily32(code)) {
    // HEX or BIN for the 32-bit chips.
    const auto path =
        droppedPath ? droppedPath
                    : GetOpenFileName(this, QString(), QStringLiteral("*.hex,*.bin (*.hex *.bin)"), folder);
    // If the dialog is cancelled, no file is read and the image keeps what it had.
    if (path) {
      ShowLoadResult(zisp::LoadHexBinFile(m_image, m_image.m_strSelChip, path->toStdString()));
      m_btnSetRolling->setEnabled(m_image.m_bRollingCode);
      m_chkRollingCode->setEnabled(m_image.m_bRollingCode);
    }
    // Only UI_FLAG_IMAGE_PRESENT changes, following m_image.m_bImagePresent; the other bits are
    // kept.
    m_state.m_byUiFlags = m_image.m_bImagePresent ? (m_state.m_byUiFlags | zisp::UI_FLAG_IMAGE_PRESENT)
                                                  : (m_state.m_byUiFlags & ~zisp::UI_FLAG_IMAGE_PRESENT);
    ApplyControlState();
    // This branch hides the password label and edit and enables the four code-security radios.
    m_stcPasswordLabel->hide();
    m_edtPassword->hide();
    for (int id = IDC_RADIO_CS0; id <= IDC_RADIO_CS3; ++id) m_controls[id]->setEnabled(true);
    AfterLoad(path);
    return;
  }

  // The KX6 branch does the reverse: code-security radios off, password shown again.
  for (int id = IDC_RADIO_CS0; id <= IDC_RADIO_CS3; ++id) m_controls[id]->setEnabled(false);
  m_stcPasswordLabel->show();
  m_edtPassword->show();
  const auto path = droppedPath
                        ? droppedPath
                        : GetOpenFileName(this, QStringLiteral("*.KX6"),
                                          QStringLiteral("KX6 Files (*.KX6);;All Files (*.*)"), folder);
  // A cancel here, unlike in the 32-bit branch, clears the image's rolling, present and loaded
  // flags.
  if (!path) {
    m_image.m_bRollingCode = false;
    m_image.m_bImagePresent = false;
    m_image.m_bFileLoaded = false;
  } else {
    ShowLoadResult(zisp::LoadKx6File(m_image, m_image.m_strSelChip, path->toStdString()));
  }
  // The rolling-code controls need both a chosen path and a rolling code in the image.
  const bool rollingAvailable = path && m_image.m_bRollingCode;
  m_btnSetRolling->setEnabled(rollingAvailable);
  m_chkRollingCode->setEnabled(rollingAvailable);
  m_state.m_byUiFlags = m_image.m_bImagePresent ? (m_state.m_byUiFlags | zisp::UI_FLAG_IMAGE_PRESENT)
                                                : (m_state.m_byUiFlags & ~zisp::UI_FLAG_IMAGE_PRESENT);
  ApplyControlState();
  // AfterLoad runs on both branches, with an empty path after a cancel.
  AfterLoad(path);
}

void CKX6P7760_ISPDlg::OnBtnSetRolling() {
  // Outside a package the chip is the one chosen for the image; in a package, m_strChipName stays
  // as it was.
  if (!m_state.m_bPackage) m_state.m_strChipName = m_image.m_strSelChip;
  const int code = zisp::LookupFamilyCode(m_state.m_strChipName);
  CRollingCodeDlg dlg(this);
  // The family decides the digits per word, as for the patch and the advance.
  dlg.m_nAlignment = zisp::RollingAlignmentForFamily(code);
  dlg.m_strIniPath = Q(m_image.m_strIniPath);
  // The dialog runs modally; its result is not used here.
  dlg.exec();
}

void CKX6P7760_ISPDlg::OnOK() {
  // Exit is refused while a run is in progress: the worker still reports to
  // this window and waits for its answers.
  if (m_state.m_bRunning) return;
  MirrorInputsToState();  // the data exchange of OK: controls into members
  accept();
}

void CKX6P7760_ISPDlg::done(int result) {
  // Accept, reject and Escape all pass through done(), so a run in progress blocks each of them
  // here.
  if (m_state.m_bRunning) return;
  QDialog::done(result);
}

void CKX6P7760_ISPDlg::closeEvent(QCloseEvent* event) {
  if (m_state.m_bRunning) {
    // Ignoring the event keeps the window open during a run.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void CKX6P7760_ISPDlg::OnSysCommand(int nID) {
  // The low four bits are masked off, so 0xF061 still counts as SC_CLOSE, 0xF060.
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about(this);
    about.exec();
    return;
  }
  // close() goes through closeEvent, which refuses during a run.
  if ((nID & 0xFFF0) == SC_CLOSE) close();
}

void CKX6P7760_ISPDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  // Both menu items go through OnSysCommand, as the system menu's commands would.
  menu.addAction(QStringLiteral("&Close"), this, [this] { OnSysCommand(SC_CLOSE); });
  menu.addSeparator();
  menu.addAction(QString::fromLatin1(kAboutMenuText), this, [this] { OnSysCommand(IDM_ABOUTBOX); });
  menu.exec(event->globalPos());
}

bool CKX6P7760_ISPDlg::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses aimed at a widget of this window count; other windows, such as the About box,
  // keep their keys.
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // Return and Enter start a run when Start is enabled and are swallowed either way, so no
      // focused button gets them.
      if (m_btnStart->isEnabled()) StartProgramming();
      return true;
    }
    // Escape would reject the dialog and Space would press the focused button, so both are
    // swallowed.
    if (key == Qt::Key_Escape || key == Qt::Key_Space) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void CKX6P7760_ISPDlg::paintEvent(QPaintEvent*) {
  if (m_imgBackground.isNull()) return;  // the dialog's own background stays
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The picture is scaled, with smoothing, to fill the whole window.
  p.drawImage(rect(), m_imgBackground);
}

void CKX6P7760_ISPDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // The window has no caption bar: its whole body moves it.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    m_bDragging = true;
    // Press at global (500, 300) with the frame's top left at (400, 200): the offset is (100,
    // 100).
    m_ptDragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    return;
  }
  QDialog::mousePressEvent(event);
}

void CKX6P7760_ISPDlg::mouseMoveEvent(QMouseEvent* event) {
  if (m_bDragging && (event->buttons() & Qt::LeftButton)) {
    // Continuing that press, a move to (520, 310) puts the window at (420, 210).
    move(event->globalPosition().toPoint() - m_ptDragOffset);
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void CKX6P7760_ISPDlg::mouseReleaseEvent(QMouseEvent* event) {
  // Any release ends a manual drag.
  m_bDragging = false;
  QDialog::mouseReleaseEvent(event);
}
