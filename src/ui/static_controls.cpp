/*
 * Three QLabel subclasses that replace QLabel's drawing with their own paintEvent. One draws only
 * coloured text over whatever lies behind it, one adds an optional background fill and keeps its
 * own stored text, and one fills a solid background. Each setter stores the colour or text and
 * then schedules or forces a redraw.
 */
#include "static_controls.h"

#include <QApplication>
#include <QPainter>

CTransparentStatic::CTransparentStatic(QWidget* parent) : QLabel(parent) {
  // Nothing is filled, so the parent's picture shows through around the text.
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

void CTransparentStatic::SetTextColor(QColor color) {
  m_crTextColor = color;
  update();
}

void CTransparentStatic::SetWindowText(const QString& text) {
  setText(text);
  if (QWidget* parent = parentWidget()) {
    // The parent's area is scheduled and then painted at once, which erases the old text before
    // the new text is drawn.
    parent->update(geometry());
    parent->repaint(geometry());
  }
}

void CTransparentStatic::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(m_crTextColor);
  int flags = static_cast<int>(alignment());
  if (wordWrap()) flags |= Qt::TextWordWrap;
  p.drawText(contentsRect(), flags, text());
}

CLabelEx::CLabelEx(QWidget* parent)
    : QLabel(parent),
      m_crBkColor(QApplication::palette().color(QPalette::Button)),
      m_crTextColor(QApplication::palette().color(QPalette::WindowText)) {}

void CLabelEx::SetTransparent(bool transparent) {
  m_bTransparent = transparent;
  update();
}

void CLabelEx::SetText(const QString& text) {
  m_strText = text;
  setText(text);
  if (QWidget* parent = parentWidget()) parent->update(geometry());
  update();
}

void CLabelEx::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Text set only through QLabel::setText is shown when nothing is stored here.
  const QString shown = m_strText.isEmpty() ? text() : m_strText;
  if (!m_bTransparent) p.fillRect(rect(), m_crBkColor);
  p.setFont(font());
  p.setPen(m_crTextColor);
  p.drawText(rect(), m_nFormat, shown);
}

CColorStatic::CColorStatic(QWidget* parent)
    : QLabel(parent), m_crBkColor(QApplication::palette().color(QPalette::Button)) {}

void CColorStatic::SetTextColor(QColor color) {
  m_crTextColor = color;
  // repaint draws immediately, where CLabelEx's setters only schedule an update.
  repaint();
}

void CColorStatic::SetBkColor(QColor color) {
  m_crBkColor = color;
  repaint();
}

void CColorStatic::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), m_crBkColor);
  p.setFont(font());
  p.setPen(m_crTextColor);
  int flags = static_cast<int>(alignment());
  if (wordWrap()) flags |= Qt::TextWordWrap;
  p.drawText(contentsRect(), flags, text());
}
