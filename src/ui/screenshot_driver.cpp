/*
 * Drives the ISP dialog without a person, for PNG grabs and start-up timing.
 * InstallScreenshotDriver creates a ScreenshotDriver, owned by the dialog, only when one of three
 * environment variables asks for it. The driver watches the dialog's first paint through an event
 * filter. On that paint it writes the start-up mark, or closes the window at once, or calls Begin
 * after 400 ms. Begin grabs the idle window, optionally loads a file and optionally starts
 * programming, while a 100 ms poll answers the chip and device lists that open modally in the
 * meantime. The progress bar and the programmingFinished signal trigger the later grabs and the
 * final close.
 */
#include "screenshot_driver.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

#include "chip_list.h"
#include "device_list.h"
#include "dialog_template.h"
#include "isp_dlg.h"
#include "ui_seams.h"

namespace zisp::ui {
namespace {

class ScreenshotDriver : public QObject {
 public:
  // Parented to the dialog, so it is deleted with it; every setting is read from the environment
  // once, here.
  explicit ScreenshotDriver(CKX6P7760_ISPDlg* dlg) : QObject(dlg), m_dlg(dlg) {
    m_dir = qEnvironmentVariable("ZISP_SCREENSHOT_DIR");
    m_name = qEnvironmentVariable("ZISP_SCREENSHOT_NAME", QStringLiteral("window"));
    m_run = qEnvironmentVariable("ZISP_SCREENSHOT_RUN") == QLatin1String("1");
    m_load = qEnvironmentVariable("ZISP_SCREENSHOT_LOAD");
    m_mark = qEnvironmentVariable("ZISP_STARTUP_MARK");
    m_exitAfterPaint = qEnvironmentVariable("ZISP_EXIT_AFTER_PAINT") == QLatin1String("1");
    dlg->installEventFilter(this);
    // Unattended: every message box is answered and written to stderr.
    if (!m_dir.isEmpty()) {
      // Yes/No questions get Yes and all others Ok, so an unattended run never stops on a box.
      SetMessageBoxHandler([](const MessageRequest& r) {
        std::fprintf(stderr, "message box [%s]: %s\n", qPrintable(r.caption), qPrintable(r.text));
        return r.buttons == MsgButtons::YesNo ? MsgAnswer::Yes : MsgAnswer::Ok;
      });
    }
    auto* progress = static_cast<QProgressBar*>(dlg->GetDlgItem(IDC_PROGRESS));
    connect(progress, &QProgressBar::valueChanged, this, [this](int v) {
      // Grabs once per process, the first time the bar reaches 45 while a run begun by Start is
      // on.
      if (m_running && !m_grabbedRunning && v >= 45) {
        m_grabbedRunning = true;
        Grab(QStringLiteral("running"));
      }
    });
    connect(dlg, &CKX6P7760_ISPDlg::programmingFinished, this, [this](bool) {
      m_running = false;
      // Waits 150 ms after the finish, then presses the device button, takes the "done" grab and
      // closes the window, in that order.
      QTimer::singleShot(150, this, [this] {
        // The device information of the last device, as a user would ask.
        static_cast<QPushButton*>(m_dlg->GetDlgItem(IDC_BTN_DEVICE))->click();
        Grab(QStringLiteral("done"));
        m_dlg->OnOK();
      });
    });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Acts on the first paint only; later paints pass straight through.
    if (watched == m_dlg && event->type() == QEvent::Paint && !m_painted) {
      m_painted = true;
      if (!m_mark.isEmpty()) {
        QFile f(m_mark);
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
      }
      if (m_exitAfterPaint) {
        // Which face came up, for the install checks.
        std::printf("zantrel-isp: %s mode\n", m_dlg->State().m_bPackage ? "package" : "tool");
        std::fflush(stdout);
        // The close is queued on the event loop rather than done inside the paint event, so the
        // first paint completes.
        QTimer::singleShot(0, m_dlg, [this] { m_dlg->OnOK(); });
      } else if (!m_dir.isEmpty()) QTimer::singleShot(400, this, [this] { Begin(); });
    }
    // The base filter does not consume the event, so the dialog still paints.
    return QObject::eventFilter(watched, event);
  }

 private:
  void Grab(const QString& what) {
    // Without a folder no picture is taken, so every caller may call Grab whatever the settings.
    if (m_dir.isEmpty()) return;
    QDir().mkpath(m_dir);
    // For example, name "window" and what "idle" give window-idle.png in the folder.
    const QString path = QDir(m_dir).filePath(m_name + QLatin1Char('-') + what + QStringLiteral(".png"));
    m_dlg->grab().save(path);
    std::fprintf(stderr, "screenshot: %s\n", qPrintable(path));
  }

  // Accepts the chip list or device list as soon as it is up.
  void AnswerDialogs(const QString& chip) {
    // Owned by the driver; Qt timers keep firing inside the nested event loops of modal dialogs,
    // which is how this poll can answer them.
    QTimer* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, chip, poll] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* list = qobject_cast<Chip_List*>(modal)) {
        // Click the chip's row as a person would, then OK.
        const auto found = list->List()->findItems(chip, Qt::MatchExactly);
        if (!found.isEmpty()) {
          QWidget* viewport = list->List()->viewport();
          list->List()->scrollToItem(found.first());
          const QPointF at = list->List()->visualItemRect(found.first()).center();
          const QPointF global = viewport->mapToGlobal(at);
          // The press and release go to the viewport at the row's centre in viewport coordinates,
          // so the row is selected as a real click would select it.
          QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
          QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                              Qt::NoModifier);
          QApplication::sendEvent(viewport, &press);
          QApplication::sendEvent(viewport, &release);
        }
        // If the click left OK disabled, the list is rejected rather than left waiting.
        if (list->OkButton()->isEnabled()) list->OkButton()->click();
        else list->reject();
      } else if (auto* devices = qobject_cast<CDevice_List*>(modal)) {
        if (!m_grabbedDevices) {
          m_grabbedDevices = true;
          // Only the first device list is grabbed, but every one is accepted.
          const QString path = QDir(m_dir).filePath(m_name + QStringLiteral("-devicelist.png"));
          devices->grab().save(path);
        }
        devices->OkButton()->click();
      }
      // The poll stops only once loading is done, no run is on and no modal window is up.
      if (!m_running && !modal && m_loaded) poll->stop();
    });
    poll->start(100);
  }

  void Begin() {
    Grab(QStringLiteral("idle"));
    QString chip;
    if (!m_load.isEmpty()) {
      // A missing part reads as empty: a value with no '|' gives an empty file name.
      const QStringList parts = m_load.split(QLatin1Char('|'));
      chip = parts.value(0);
      const QString file = parts.value(1);
      // From now on, every open-file request is answered with this file.
      SetOpenFileHandler([file](const OpenFileRequest&) { return std::optional<QString>(file); });
    }
    // The poll is started first, so it is already running when Load File brings up a modal list.
    AnswerDialogs(chip);
    if (!m_load.isEmpty()) {
      // Deferred so that Begin returns before the load's modal dialogs take over the event loop.
      QTimer::singleShot(0, this, [this] {
        m_dlg->OnBtnLoadFile();
        m_loaded = true;
        Grab(QStringLiteral("loaded"));
        if (m_run) Start();
        else m_dlg->OnOK();
      });
      return;
    }
    m_loaded = true;
    if (m_run) Start();
    else m_dlg->OnOK();
  }

  void Start() {
    // Set before programming starts so that the progress handler can take its grab.
    m_running = true;
    QTimer::singleShot(0, this, [this] {
      m_dlg->StartProgramming();
      // No run being on after the call means Start was refused; the window is grabbed and closed.
      if (!m_dlg->IsRunning()) {
        m_running = false;
        Grab(QStringLiteral("refused"));
        m_dlg->OnOK();
      }
    });
  }

  CKX6P7760_ISPDlg* m_dlg;
  QString m_dir, m_name, m_load, m_mark;
  bool m_run = false, m_exitAfterPaint = false;
  bool m_painted = false, m_running = false, m_grabbedRunning = false, m_grabbedDevices = false;
  bool m_loaded = false;
};

}  // namespace

void InstallScreenshotDriver(CKX6P7760_ISPDlg* dialog) {
  // Any one of these three installs the driver; ZISP_SCREENSHOT_RUN or ZISP_SCREENSHOT_LOAD alone
  // do not.
  const bool wanted = !qEnvironmentVariableIsEmpty("ZISP_SCREENSHOT_DIR") ||
                      !qEnvironmentVariableIsEmpty("ZISP_STARTUP_MARK") ||
                      qEnvironmentVariable("ZISP_EXIT_AFTER_PAINT") == QLatin1String("1");
  if (wanted) new ScreenshotDriver(dialog);
}

}  // namespace zisp::ui
