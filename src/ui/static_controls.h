#pragma once
// The three small static-text classes of the window.
#include <QColor>
#include <QLabel>

// Text drawn straight onto whatever lies behind it (the skin picture).
class CTransparentStatic : public QLabel {
  Q_OBJECT

 public:
  explicit CTransparentStatic(QWidget* parent = nullptr);

  void SetTextColor(QColor color);
  QColor GetTextColor() const { return m_crTextColor; }
  // Changes the text and repaints the parent's area under the label, so the
  // old text leaves no trace on the background.
  void SetWindowText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_crTextColor{0, 0, 0};
};

// A label with its own background, text colour and text, optionally
// transparent.
class CLabelEx : public QLabel {
  Q_OBJECT

 public:
  explicit CLabelEx(QWidget* parent = nullptr);

  void SetTransparent(bool transparent);
  bool IsTransparent() const { return m_bTransparent; }
  // Stores the text and redraws the parent window.
  void SetText(const QString& text);
  const QString& GetText() const { return m_strText; }
  void SetBkColor(QColor color) {
    m_crBkColor = color;
    update();
  }
  void SetTextColor(QColor color) {
    m_crTextColor = color;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_bTransparent = false;
  QColor m_crBkColor;
  QColor m_crTextColor;
  int m_nFormat = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  QString m_strText;
};

// A label with a solid background colour and a text colour.
class CColorStatic : public QLabel {
  Q_OBJECT

 public:
  explicit CColorStatic(QWidget* parent = nullptr);

  // Stores the colour and redraws the control at once.
  void SetTextColor(QColor color);
  QColor GetTextColor() const { return m_crTextColor; }
  void SetBkColor(QColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_crBkColor;
  QColor m_crTextColor{0, 0, 0};
};
