#include "loaded_image_view.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>

namespace zisp::ui {

LoadedImageView::LoadedImageView(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("loadedImageView"));
  setFrameShape(QFrame::StyledPanel);
  setAccessibleName(QStringLiteral("Loaded image"));

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 3, 6, 3);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(0);
  m_lblHeading = new QLabel(this);
  QFont bold = font();
  bold.setBold(true);
  m_lblHeading->setFont(bold);
  m_lblHeading->setAttribute(Qt::WA_TransparentForMouseEvents);
  grid->addWidget(m_lblHeading, 0, 0, 1, 2);
  int row = 1;
  auto addRow = [&](const char* name) {
    auto* caption = new QLabel(QString::fromLatin1(name), this);
    auto* value = new QLabel(this);
    value->setTextFormat(Qt::PlainText);
    caption->setBuddy(value);
    // The block shows the tool tip; presses go on to the window, which
    // drags itself by its body.
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    value->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(caption, row, 0);
    grid->addWidget(value, row, 1);
    ++row;
    return value;
  };
  m_lblChip = addRow("Chip");
  m_lblFile = addRow("File");
  m_lblChecksum = addRow("Checksum");
  m_lblSize = addRow("Size");
  m_lblModified = addRow("Modified");
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(row, 1);
  Show(zisp::LoadedImageSummary{});
}

void LoadedImageView::Show(const zisp::LoadedImageSummary& summary) {
  m_bShowsImage = summary.present;
  const QString none = QStringLiteral("-");
  if (!summary.present) {
    m_lblHeading->setText(QStringLiteral("No image loaded"));
    for (QLabel* l : {m_lblChip, m_lblFile, m_lblChecksum, m_lblSize, m_lblModified}) l->setText(none);
    m_lblFile->setToolTip(QString());
    setToolTip(QString());
    setAccessibleDescription(QStringLiteral("No image loaded"));
    return;
  }
  const QString path = QString::fromStdString(summary.path.string());
  m_lblHeading->setText(QStringLiteral("Image to program"));
  m_lblChip->setText(QString::fromStdString(summary.chip));
  // The name, shortened in the middle when it is too wide; the whole path
  // is the tool tip.
  const int width = 96;
  m_lblFile->setText(QFontMetrics(m_lblFile->font())
                         .elidedText(QFileInfo(path).fileName(), Qt::ElideMiddle, width));
  m_lblFile->setToolTip(path);
  setToolTip(path);
  if (summary.fileReadable) {
    m_lblChecksum->setText(QStringLiteral("%1").arg(summary.checksum, 4, 16, QLatin1Char('0')).toUpper());
    m_lblSize->setText(QStringLiteral("%1 bytes").arg(qulonglong(summary.fileSize)));
    m_lblModified->setText(QDateTime::fromSecsSinceEpoch(summary.modified)
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm")));
  } else {
    // Loaded, but gone from its place since: Start will say so.
    m_lblChecksum->setText(QStringLiteral("file unreadable"));
    m_lblSize->setText(none);
    m_lblModified->setText(none);
  }
  setAccessibleDescription(QStringLiteral("Chip %1, file %2, checksum %3, %4, modified %5")
                               .arg(ChipText(), path, ChecksumText(), SizeText(), ModifiedText()));
}

QString LoadedImageView::ChipText() const { return m_lblChip->text(); }
QString LoadedImageView::FileText() const { return m_lblFile->text(); }
QString LoadedImageView::FileToolTip() const { return m_lblFile->toolTip(); }
QString LoadedImageView::ChecksumText() const { return m_lblChecksum->text(); }
QString LoadedImageView::SizeText() const { return m_lblSize->text(); }
QString LoadedImageView::ModifiedText() const { return m_lblModified->text(); }

}  // namespace zisp::ui
