#pragma once
// Tool mode's view of what Start will program: chip, file (the full path as
// its tool tip), the image checksum as a package made of the file logs it
// ("Checksum : XXXX"), the file's size and modification time. A compact block
// in the free space right of the device information fields.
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
  QString ChipText() const;
  QString FileText() const;
  QString FileToolTip() const;
  QString ChecksumText() const;
  QString SizeText() const;
  QString ModifiedText() const;
  bool ShowsImage() const { return m_bShowsImage; }

 private:
  QLabel* m_lblHeading = nullptr;
  QLabel* m_lblChip = nullptr;
  QLabel* m_lblFile = nullptr;
  QLabel* m_lblChecksum = nullptr;
  QLabel* m_lblSize = nullptr;
  QLabel* m_lblModified = nullptr;
  bool m_bShowsImage = false;
};

}  // namespace zisp::ui
