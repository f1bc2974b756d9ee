/*
 * A push button that paints itself in one of three ways: a picture (an icon, or a normal and hover
 * bitmap pair) on a filled face, a drawn glyph when it has one and no caption, or the style's
 * plain button with its own caption colours. Hover is kept in m_bMouseOnButton rather than taken
 * from the style, and it ends on leave, focus loss, deactivation, disabling and mouse ungrab. The
 * six background and text colours for the in, out and focus states start from the application
 * palette and return to it whenever a palette changes, so colours set with SetColor last only
 * until then. Most setters store their value and schedule a repaint.
 */
#include "button_st.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kMargin = 3;  // between the edge and a picture or icon

// Maps each pixel's grey level g to 128+g/2 and keeps its alpha, so black becomes 128 and white
// 255; the copy never gets darker than mid grey.
QPixmap Greyed(const QPixmap& source) {
  QImage img = source.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int g = qGray(line[x]);
      // Lighter grey keeps the picture readable but clearly inactive.
      const int v = 128 + g / 2;
      line[x] = qRgba(v, v, v, qAlpha(line[x]));
    }
  }
  return QPixmap::fromImage(img);
}

// Relative luminance of an sRGB colour, 0 (black) to 1 (white).
double Luminance(QColor c) {
  // Each channel is linearised from sRGB before weighting, with green weighted most.
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Contrast at which bold captions stay readable (the usual figure for large
// or bold text).
constexpr double kReadableContrast = 3.0;
}  // namespace

// Mouse tracking delivers moves with no button held, which mouseMoveEvent uses to re-enter hover;
// with autoDefault off, the button does not become the dialog default when it takes focus.
CButtonST::CButtonST(QWidget* parent) : QPushButton(parent) {
  setMouseTracking(true);
  setAutoDefault(false);
  SetDefaultColors(false);
}

// Pixels whose RGB equals the key colour become fully transparent, whatever their alpha. A null
// image gives a null pixmap, which the painting code treats as no picture.
QPixmap CButtonST::MaskedPixmap(const QImage& image, QColor transparent) {
  if (image.isNull()) return {};
  QImage img = image.convertToFormat(QImage::Format_ARGB32);
  const QRgb key = transparent.rgb() & 0x00FFFFFF;
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      if ((line[x] & 0x00FFFFFF) == key) line[x] = 0;
    }
  }
  return QPixmap::fromImage(img);
}

// The contrast ratio runs from 1 to 21. A face of luminance 0.2 and wanted text of 0.1 give
// 0.25/0.15, about 1.7, below 3, so the fallback is returned.
QColor CButtonST::ReadableOn(QColor face, QColor wanted, QColor fallback) {
  const double a = Luminance(face);
  const double b = Luminance(wanted);
  const double contrast = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
  return contrast >= kReadableContrast ? wanted : fallback;
}

void CButtonST::SetIcon(const QPixmap& icon) {
  m_icon = icon;
  update();
}

void CButtonST::SetBitmaps(const QImage& normal, QColor normalTransparent, const QImage& hover,
                           QColor hoverTransparent) {
  m_pixNormal = MaskedPixmap(normal, normalTransparent);
  m_pixHover = MaskedPixmap(hover, hoverTransparent);
  update();
}

void CButtonST::SetAlign(Align align) {
  m_align = align;
  update();
}

void CButtonST::SetFlat(bool flat) {
  m_bIsFlat = flat;
  update();
}

void CButtonST::DrawBorder(bool draw) {
  m_bDrawBorder = draw;
  update();
}

void CButtonST::DrawFlatFocus(bool draw) {
  m_bDrawFlatFocus = draw;
  update();
}

void CButtonST::SetPressedStyle(QPoint offset) {
  m_ptPressedOffset = offset;
  update();
}

void CButtonST::SetShowDisabledBitmap(bool show) {
  m_bShowDisabledBitmap = show;
  update();
}

void CButtonST::SetGlyph(Glyph glyph) {
  m_glyph = glyph;
  update();
}

void CButtonST::SetColor(ColorIndex index, QColor color, bool repaint) {
  m_colors[index] = color;
  if (repaint) update();
}

void CButtonST::SetDefaultColors(bool repaint) {
  const QPalette pal = QApplication::palette();
  const QColor face = pal.color(QPalette::Button);
  const QColor text = pal.color(QPalette::ButtonText);
  m_colors[BTNST_COLOR_BK_IN] = face;
  m_colors[BTNST_COLOR_FG_IN] = text;
  m_colors[BTNST_COLOR_BK_OUT] = face;
  m_colors[BTNST_COLOR_FG_OUT] = text;
  m_colors[BTNST_COLOR_BK_FOCUS] = face;
  m_colors[BTNST_COLOR_FG_FOCUS] = text;
  if (repaint) update();
}

void CButtonST::SizeToContent() {
  // The normal bitmap comes first, then the hover one, then the icon plus margins: a 16 by 16 icon
  // gives 22 by 22. With none of them the size stays as it is.
  const QPixmap& pic = !m_pixNormal.isNull() ? m_pixNormal : m_pixHover;
  if (!pic.isNull()) {
    resize(pic.size());
  } else if (!m_icon.isNull()) {
    resize(m_icon.width() + 2 * kMargin, m_icon.height() + 2 * kMargin);
  }
}

// When idle, the normal bitmap is used. Pressed or hovered, the hover bitmap is used, or the
// normal one if no hover bitmap was set; an idle button with no normal bitmap also falls through
// to the hover one.
const QPixmap& CButtonST::CurrentPicture() const {
  const bool pressed = isDown();
  if (!pressed && !m_bMouseOnButton && !m_pixNormal.isNull()) return m_pixNormal;
  return m_pixHover.isNull() ? m_pixNormal : m_pixHover;
}

void CButtonST::EnterHover() {
  // Disabled buttons never hover, and an already hovered button skips the repaint.
  if (m_bMouseOnButton || !isEnabled()) return;
  // A drag that started elsewhere does not light the button up.
  if ((QApplication::mouseButtons() & Qt::LeftButton) && !isDown()) return;
  m_bMouseOnButton = true;
  update();
}

void CButtonST::CancelHover() {
  if (!m_bMouseOnButton) return;
  m_bMouseOnButton = false;
  update();
}

void CButtonST::enterEvent(QEnterEvent* event) {
  EnterHover();
  QPushButton::enterEvent(event);
}

void CButtonST::mouseMoveEvent(QMouseEvent* event) {
  // Moves inside the button re-enter hover, e.g. after a drag from elsewhere ends over it and the
  // check in EnterHover no longer blocks.
  if (rect().contains(event->position().toPoint())) EnterHover();
  QPushButton::mouseMoveEvent(event);
}

void CButtonST::leaveEvent(QEvent* event) {
  CancelHover();
  QPushButton::leaveEvent(event);
}

void CButtonST::focusOutEvent(QFocusEvent* event) {
  CancelHover();
  QPushButton::focusOutEvent(event);
}

void CButtonST::changeEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::ActivationChange:
      // Hover ends when the window loses activation or the button is disabled, so neither keeps
      // showing the in colours.
      if (!isActiveWindow()) CancelHover();
      break;
    case QEvent::EnabledChange:
      if (!isEnabled()) CancelHover();
      break;
    case QEvent::PaletteChange:
      // The system colours changed: the six colours follow them again.
      SetDefaultColors();
      break;
    default: break;
  }
  QPushButton::changeEvent(event);
}

bool CButtonST::event(QEvent* event) {
  // Losing the mouse to a pop-up or a modal box cancels the hover state.
  if (event->type() == QEvent::UngrabMouse || event->type() == QEvent::ApplicationPaletteChange) {
    // An application-wide palette change takes the same route as PaletteChange in changeEvent: the
    // six colours are reset from the new palette.
    if (event->type() == QEvent::UngrabMouse) CancelHover();
    else SetDefaultColors();
  }
  return QPushButton::event(event);
}

// A two-tone edge from the application palette: raised has light on top and left and dark on
// bottom and right, while sunken swaps them.
void CButtonST::DrawFrame(QPainter& p, const QRect& r, bool sunken) const {
  const QPalette pal = QApplication::palette();
  const QColor light = pal.color(QPalette::Light);
  const QColor shadow = pal.color(QPalette::Dark);
  const QColor topLeft = sunken ? shadow : light;
  const QColor bottomRight = sunken ? light : shadow;
  p.setPen(topLeft);
  p.drawLine(r.left(), r.top(), r.right(), r.top());
  p.drawLine(r.left(), r.top(), r.left(), r.bottom());
  p.setPen(bottomRight);
  p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  p.drawLine(r.right(), r.top(), r.right(), r.bottom());
}

// Places the picture inside client and shrinks captionRect to the space left. For ST_ALIGN_HORIZ
// with a caption, client (0,0,100,30) and a 16 by 16 picture put the picture at (3,7) and start
// the caption at x=22; without a caption the picture is centred, and with overlap the caption
// keeps the whole client.
QRect CButtonST::PictureRect(const QSize& size, const QRect& client, QRect* captionRect) const {
  QRect pic(QPoint(0, 0), size);
  *captionRect = client;
  const bool hasText = !text().isEmpty();
  switch (m_align) {
    case ST_ALIGN_OVERLAP: pic.moveTopLeft(client.topLeft()); break;
    case ST_ALIGN_VERT:
      pic.moveTopLeft(
          QPoint(client.left() + (client.width() - size.width()) / 2,
                 hasText ? client.top() + kMargin : client.top() + (client.height() - size.height()) / 2));
      if (hasText) captionRect->setTop(pic.bottom() + 1 + kMargin);
      break;
    case ST_ALIGN_HORIZ_RIGHT:
      // With a caption, the picture's right edge sits kMargin from the client's: width 100 and
      // picture 16 give left 81 and a caption ending at 77.
      pic.moveTopLeft(QPoint(hasText ? client.right() - kMargin - size.width() + 1
                                     : client.left() + (client.width() - size.width()) / 2,
                             client.top() + (client.height() - size.height()) / 2));
      if (hasText) captionRect->setRight(pic.left() - 1 - kMargin);
      break;
    case ST_ALIGN_HORIZ:
    default:
      pic.moveTopLeft(
          QPoint(hasText ? client.left() + kMargin : client.left() + (client.width() - size.width()) / 2,
                 client.top() + (client.height() - size.height()) / 2));
      if (hasText) captionRect->setLeft(pic.right() + 1 + kMargin);
      break;
  }
  return pic;
}

void CButtonST::DrawCaption(QPainter& p, const QRect& r, bool pressed, bool disabled) const {
  if (text().isEmpty()) return;
  const int flags = Qt::AlignCenter | Qt::TextWordWrap;
  QRect tr = r;
  if (pressed) tr.translate(m_ptPressedOffset);
  p.setFont(font());
  // Disabled text is embossed, a light copy one pixel down and right under a dark one, and the
  // custom colours are not used.
  if (disabled) {
    const QPalette pal = QApplication::palette();
    p.setPen(pal.color(QPalette::Light));
    p.drawText(tr.translated(1, 1), flags, text());
    p.setPen(pal.color(QPalette::Dark));
    p.drawText(tr, flags, text());
    return;
  }
  const bool in = pressed || m_bMouseOnButton;
  p.setPen(in ? m_colors[BTNST_COLOR_FG_IN] : m_colors[BTNST_COLOR_FG_OUT]);
  p.drawText(tr, flags, text());
}

// The style draws the bevel and the focus frame, but the caption is drawn here so the in and out
// colours apply, falling back to the palette's button text when the chosen colour would be too
// faint on the face.
void CButtonST::PaintPlain(QPainter& p) {
  QStyleOptionButton opt;
  initStyleOption(&opt);
  // Hover as this button tracks it (it ends on focus loss and pop-ups too).
  if (m_bMouseOnButton) opt.state |= QStyle::State_MouseOver;
  else opt.state &= ~QStyle::State_MouseOver;
  style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, this);

  if (!text().isEmpty()) {
    QRect r = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
    // A pressed caption moves by the style's own shift, not by m_ptPressedOffset.
    if (isDown())
      r.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &opt, this),
                  style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &opt, this));
    const QPalette& pal = palette();
    QColor fg;
    if (!isEnabled()) {
      fg = pal.color(QPalette::Disabled, QPalette::ButtonText);
    } else {
      const bool in = isDown() || m_bMouseOnButton;
      fg = ReadableOn(pal.color(QPalette::Button),
                      in ? m_colors[BTNST_COLOR_FG_IN] : m_colors[BTNST_COLOR_FG_OUT],
                      pal.color(QPalette::ButtonText));
    }
    p.setFont(font());
    p.setPen(fg);
    p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, text());
  }

  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    // Copies the shared part of the button option, such as state and palette, before the focus
    // rect is set.
    focus.QStyleOption::operator=(opt);
    focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &opt, this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
  }
}

void CButtonST::PaintGlyph(QPainter& p) {
  const QPalette& pal = palette();
  const QRect client = rect();
  const bool pressed = isDown();
  p.setRenderHint(QPainter::Antialiasing);
  // The face is filled only when enabled and pressed or hovered: darker when pressed, lighter on
  // hover.
  if (isEnabled() && (pressed || m_bMouseOnButton)) {
    p.setPen(Qt::NoPen);
    p.setBrush(pal.color(pressed ? QPalette::Dark : QPalette::Midlight));
    p.drawRoundedRect(QRectF(client).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  }
  if (m_glyph == ST_GLYPH_CLOSE) {
    // An "x" a little over a third of the button wide, centred.
    const qreal half = std::min(client.width(), client.height()) * 0.2;
    QPointF c = QRectF(client).center();
    if (pressed) c += QPointF(1, 1);
    QPen pen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText), 1.8,
             Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(c + QPointF(-half, -half), c + QPointF(half, half));
    p.drawLine(c + QPointF(-half, half), c + QPointF(half, -half));
  }
}

void CButtonST::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // With no icon and no picture for the current state, the style or a glyph paints instead; a
  // glyph is drawn only when there is no caption.
  if (m_icon.isNull() && CurrentPicture().isNull()) {
    if (m_glyph != ST_GLYPH_NONE && text().isEmpty()) PaintGlyph(p);
    else PaintPlain(p);
    return;
  }
  const QRect client = rect();
  const bool pressed = isDown();
  const bool disabled = !isEnabled();
  const bool focused = hasFocus();

  QColor bk;
  // Hover or press wins, then focus for buttons that are not flat, then the out colour.
  if (m_bMouseOnButton || pressed) bk = m_colors[BTNST_COLOR_BK_IN];
  else if (focused && !m_bIsFlat) bk = m_colors[BTNST_COLOR_BK_FOCUS];
  else bk = m_colors[BTNST_COLOR_BK_OUT];
  p.fillRect(client, bk);

  // A flat button gets a frame only when enabled, with border drawing on, and pressed (sunken) or
  // hovered (raised); other buttons get the style's command panel over the fill.
  if (m_bIsFlat) {
    if (m_bDrawBorder && !disabled) {
      if (pressed) DrawFrame(p, client, true);
      else if (m_bMouseOnButton) DrawFrame(p, client, false);
    }
  } else {
    QStyleOptionButton opt;
    initStyleOption(&opt);
    style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &opt, &p, this);
  }

  QRect captionRect = client;
  // The icon takes precedence over the bitmaps. Its device-independent size is used, so a high-DPI
  // pixmap keeps its logical size on screen.
  const QPixmap& pic = !m_icon.isNull() ? m_icon : CurrentPicture();
  if (!pic.isNull()) {
    QRect pr = PictureRect(pic.deviceIndependentSize().toSize(), client, &captionRect);
    if (pressed) pr.translate(m_ptPressedOffset);
    // A greyed copy is drawn only when enabled by SetShowDisabledBitmap; otherwise a disabled
    // button shows its picture unchanged.
    if (disabled && m_bShowDisabledBitmap) p.drawPixmap(pr, Greyed(pic));
    else p.drawPixmap(pr, pic);
  }
  DrawCaption(p, captionRect, pressed, disabled);

  if (m_bDrawFlatFocus && focused && m_bIsFlat) {
    p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
    // The dotted rectangle is inset by kMargin, and the extra -1 keeps its right and bottom lines
    // inside that inset, since drawRect with a one-pixel pen covers one pixel more.
    p.drawRect(client.adjusted(kMargin, kMargin, -kMargin - 1, -kMargin - 1));
  }
}
