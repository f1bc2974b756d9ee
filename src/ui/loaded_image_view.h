#pragma once
// Tool mode's view of what Start will program: chip, file (the full path as
// its tool tip), the image checksum as a package made of the file logs it
// ("Checksum : XXXX"), the file's size and modification time. A compact block
// of short lines in the free space right of the device information fields.
#include <QFrame>

#include "image/image_summary.h"

class QLabel;

namespace zisp::ui {

class LoadedImageView : public QFrame {
  Q_OBJECT

 public:
  explicit LoadedImageView(QWidget* parent = nullptr);

  // Shows the summary; an absent image shows "No image loaded".
  void Show(const zisp::LoadedImageSummary& summary);

  // The texts shown, for tests and the accessibility description.
  const QString& ChipText() const { return m_strChip; }
  const QString& FileText() const { return m_strFile; }
  QString FileToolTip() const;
  const QString& ChecksumText() const { return m_strChecksum; }
  const QString& SizeText() const { return m_strSize; }
  const QString& ModifiedText() const { return m_strModified; }
  bool ShowsImage() const { return m_bShowsImage; }

 private:
  QLabel* m_lblHeading = nullptr;   // "Image for <chip>" or "No image loaded"
  QLabel* m_lblFile = nullptr;      // file name, shortened in the middle to fit
  QLabel* m_lblChecksum = nullptr;  // "Checksum : XXXX", as the log line reads
  QLabel* m_lblSize = nullptr;      // "<n> bytes"
  QLabel* m_lblModified = nullptr;  // "yyyy-MM-dd HH:mm"
  QString m_strChip, m_strFile, m_strChecksum, m_strSize, m_strModified;
  bool m_bShowsImage = false;
};

}  // namespace zisp::ui
