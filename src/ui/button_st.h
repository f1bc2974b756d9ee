#pragma once
// A flat picture button: a normal and a hover picture with one transparent
// colour each, an optional icon, a caption drawn over or beside the picture,
// hover tracking, a pressed offset and a greyed look when disabled.
//
// Without a picture or icon for its state the button draws itself as the
// style's ordinary push button (or, when given one, as a small glyph), so a
// window without its skin still looks finished.
#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <array>

class CButtonST : public QPushButton {
  Q_OBJECT

 public:
  enum Align { ST_ALIGN_HORIZ = 0, ST_ALIGN_VERT = 1, ST_ALIGN_HORIZ_RIGHT = 2, ST_ALIGN_OVERLAP = 3 };
  // Colour slots: background and caption while hovered or pressed (in), while
  // not (out), and while focused (focus).
  enum ColorIndex {
    BTNST_COLOR_BK_IN = 0,
    BTNST_COLOR_FG_IN,
    BTNST_COLOR_BK_OUT,
    BTNST_COLOR_FG_OUT,
    BTNST_COLOR_BK_FOCUS,
    BTNST_COLOR_FG_FOCUS,
    BTNST_MAX_COLORS
  };

  // Drawn in place of a missing picture on a button without a caption.
  enum Glyph { ST_GLYPH_NONE = 0, ST_GLYPH_CLOSE };

  explicit CButtonST(QWidget* parent = nullptr);

  void SetIcon(const QPixmap& icon);
  // Pictures as loaded from a bitmap: every pixel of the transparent colour
  // lets the button's background through. A null hover picture means the
  // normal picture is used in every state.
  void SetBitmaps(const QImage& normal, QColor normalTransparent, const QImage& hover,
                  QColor hoverTransparent);
  void SetAlign(Align align);
  void SetFlat(bool flat);
  void DrawBorder(bool draw);
  void DrawFlatFocus(bool draw);
  void SetPressedStyle(QPoint offset);
  void SetShowDisabledBitmap(bool show);
  void SetGlyph(Glyph glyph);
  void SetColor(ColorIndex index, QColor color, bool repaint = true);
  QColor GetColor(ColorIndex index) const { return m_colors[index]; }
  // Back to the system's button face and button text colours.
  void SetDefaultColors(bool repaint = true);
  // Resizes the button to its picture (or icon).
  void SizeToContent();

  bool IsHovered() const { return m_bMouseOnButton; }
  bool HasPicture() const { return !m_pixNormal.isNull() || !m_pixHover.isNull(); }
  // The picture the next repaint draws (before greying or offset).
  const QPixmap& CurrentPicture() const;

  // Picture with its transparent colour cleared to full transparency.
  static QPixmap MaskedPixmap(const QImage& image, QColor transparent);
  // The caption colour of a button drawn without a picture: `wanted` when it
  // stands out from `face`, otherwise `fallback`. Caption colours are chosen
  // for the skin's pictures (white on a dark picture, say) and can vanish on
  // a plain button face.
  static QColor ReadableOn(QColor face, QColor wanted, QColor fallback);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void EnterHover();
  void CancelHover();
  void DrawFrame(QPainter& p, const QRect& r, bool sunken) const;
  void DrawCaption(QPainter& p, const QRect& r, bool pressed, bool disabled) const;
  void PaintPlain(QPainter& p);
  void PaintGlyph(QPainter& p);
  QRect PictureRect(const QSize& pictureSize, const QRect& client, QRect* captionRect) const;

  QPixmap m_pixNormal;
  QPixmap m_pixHover;
  QPixmap m_icon;
  Align m_align = ST_ALIGN_HORIZ;
  bool m_bIsFlat = true;
  bool m_bDrawBorder = true;
  bool m_bDrawFlatFocus = false;
  QPoint m_ptPressedOffset{1, 1};
  bool m_bShowDisabledBitmap = true;
  bool m_bMouseOnButton = false;
  Glyph m_glyph = ST_GLYPH_NONE;
  std::array<QColor, BTNST_MAX_COLORS> m_colors;
};
