/*
 * Shows the loaded image as a framed block of five plain-text lines: chip, file name, checksum,
 * size and modification time. The constructor builds the lines and then shows the empty state.
 * Each Show call clears the kept texts and the tool tip, then refills them from the summary,
 * shortening the heading and file name to the frame's current width. The kept texts serve the
 * getters and the accessible description.
 */
#include "loaded_image_view.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

namespace zisp::ui {

namespace {
constexpr int kMargin = 6;
}

LoadedImageView::LoadedImageView(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("loadedImageView"));
  setFrameShape(QFrame::StyledPanel);
  setAccessibleName(QStringLiteral("Loaded image"));

  auto* lines = new QVBoxLayout(this);
  lines->setContentsMargins(kMargin, 3, kMargin, 3);
  lines->setSpacing(1);
  auto addLine = [&] {
    auto* line = new QLabel(this);
    line->setTextFormat(Qt::PlainText);
    // The block shows the tool tip; presses go on to the window, which
    // drags itself by its body.
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    lines->addWidget(line);
    return line;
  };
  m_lblHeading = addLine();
  QFont bold = m_lblHeading->font();
  bold.setBold(true);
  m_lblHeading->setFont(bold);
  m_lblFile = addLine();
  m_lblChecksum = addLine();
  m_lblSize = addLine();
  m_lblModified = addLine();
  // The stretch after the last line keeps the lines packed at the top when the frame is taller
  // than they need.
  lines->addStretch(1);
  // The view starts in the "No image loaded" state until the first real summary arrives.
  Show(zisp::LoadedImageSummary{});
}

void LoadedImageView::Show(const zisp::LoadedImageSummary& summary) {
  m_bShowsImage = summary.present;
  // Everything is reset first, so an absent image or an unreadable file leaves no text from the
  // previous call in the getters or the tool tip.
  m_strChip = m_strFile = m_strChecksum = m_strSize = m_strModified = QString();
  setToolTip(QString());
  if (!summary.present) {
    m_lblHeading->setText(QStringLiteral("No image loaded"));
    for (QLabel* l : {m_lblFile, m_lblChecksum, m_lblSize, m_lblModified}) l->clear();
    setAccessibleDescription(QStringLiteral("No image loaded"));
    return;
  }
  const QString path = QString::fromStdString(summary.path.string());
  m_strChip = QString::fromStdString(summary.chip);
  m_strFile = QFileInfo(path).fileName();
  if (summary.fileReadable) {
    // The checksum is printed as upper-case hex padded to at least four digits, so 0x1a2 becomes
    // "01A2".
    m_strChecksum = QStringLiteral("%1").arg(summary.checksum, 4, 16, QLatin1Char('0')).toUpper();
    m_strSize = QStringLiteral("%1 bytes").arg(qulonglong(summary.fileSize));
    m_strModified =
        QDateTime::fromSecsSinceEpoch(summary.modified).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  }
  // Lines shortened to the block's width; the whole path is the tool tip.
  const int width = this->width() - 2 * kMargin - 2 * frameWidth();
  // The width is taken when Show runs, so the lines are fitted to the frame's size at that moment;
  // a 158-wide frame with a 1-pixel border leaves 158 - 12 - 2 = 144 pixels for text.
  const auto fit = [width](QLabel* label, const QString& text, Qt::TextElideMode mode) {
    label->setText(QFontMetrics(label->font()).elidedText(text, mode, width));
  };
  fit(m_lblHeading, QStringLiteral("Image for %1").arg(m_strChip), Qt::ElideRight);
  // The file name is shortened in the middle, so its start and its extension both stay visible.
  fit(m_lblFile, m_strFile, Qt::ElideMiddle);
  if (summary.fileReadable) {
    m_lblChecksum->setText(QStringLiteral("Checksum : %1").arg(m_strChecksum));
    m_lblSize->setText(m_strSize);
    m_lblModified->setText(m_strModified);
  } else {
    // Loaded, but gone from its place since: Start will say so.
    m_lblChecksum->setText(QStringLiteral("File unreadable"));
    m_lblSize->clear();
    m_lblModified->clear();
  }
  setToolTip(path);
  // When the file is unreadable, the checksum, size and modification parts of this description are
  // empty strings.
  setAccessibleDescription(QStringLiteral("Chip %1, file %2, checksum %3, %4, modified %5")
                               .arg(m_strChip, path, m_strChecksum, m_strSize, m_strModified));
}

// Returns the full path that Show set, or an empty string when no image is shown.
QString LoadedImageView::FileToolTip() const { return toolTip(); }

}  // namespace zisp::ui
