/*
 * Paints the application icon and two button icons with QPainter into transparent pixmaps at run
 * time. AppIconPixmap draws in a 32-unit space scaled to the requested size, which lets AppIcon
 * gather the same picture at five sizes, while the button icons are drawn at a fixed 32 by 32.
 * DrawChip is shared by the application icon and the Load File icon.
 */
#include "app_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace zisp::ui {
namespace {

// A small chip: dark body with pins on both long sides.
void DrawChip(QPainter& p, const QRectF& body) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(190, 190, 190));
  const int pins = 4;
  // The width is cut into 2*pins+1 equal slots and pins fill the odd ones: a body 18 wide gives
  // 2-unit pins with 2-unit gaps, starting one slot in.
  const qreal pinW = body.width() / (2 * pins + 1);
  for (int i = 0; i < pins; ++i) {
    const qreal x = body.left() + pinW * (2 * i + 1);
    // Each pin sticks out 18% of the body height, above the top edge and below the bottom edge.
    p.drawRect(QRectF(x, body.top() - body.height() * 0.18, pinW, body.height() * 0.18));
    p.drawRect(QRectF(x, body.bottom(), pinW, body.height() * 0.18));
  }
  p.setBrush(QColor(40, 44, 52));
  p.drawRoundedRect(body, body.height() * 0.08, body.height() * 0.08);
  p.setBrush(QColor(90, 96, 110));
  const qreal dot = body.height() * 0.18;
  p.drawEllipse(QRectF(body.left() + dot * 0.7, body.top() + dot * 0.7, dot, dot));
}

}  // namespace

QPixmap AppIconPixmap(int size) {
  QPixmap pix(size, size);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  // Scaling by size/32 keeps every coordinate below in the 32 by 32 space; at 16 pixels one unit
  // is half a pixel.
  p.scale(size / 32.0, size / 32.0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 102, 170));
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  // The chip is drawn before the arrow, so the arrow lies over it.
  DrawChip(p, QRectF(7, 9, 18, 14));
  // A downward arrow: firmware going into the chip.
  p.setBrush(QColor(255, 200, 40));
  QPainterPath arrow;
  arrow.moveTo(16, 25);
  arrow.lineTo(21, 19);
  arrow.lineTo(18, 19);
  arrow.lineTo(18, 12);
  arrow.lineTo(14, 12);
  arrow.lineTo(14, 19);
  arrow.lineTo(11, 19);
  arrow.closeSubpath();
  p.drawPath(arrow);
  return pix;
}

QIcon AppIcon() {
  QIcon icon;
  // Each size is a separate pixmap, and QIcon picks the closest one for each use.
  for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(AppIconPixmap(size));
  return icon;
}

QPixmap LoadFileIcon() {
  QPixmap pix(32, 32);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(150, 110, 20), 1));
  p.setBrush(QColor(240, 190, 60));
  QPainterPath folder;
  folder.moveTo(2, 8);
  folder.lineTo(12, 8);
  folder.lineTo(15, 11);
  folder.lineTo(30, 11);
  folder.lineTo(30, 28);
  folder.lineTo(2, 28);
  folder.closeSubpath();
  p.drawPath(folder);
  DrawChip(p, QRectF(10, 15, 14, 9));
  return pix;
}

QPixmap RollingCodeIcon() {
  QPixmap pix(32, 32);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 60, 60), 1));
  for (int i = 0; i < 3; ++i) {
    // Only the last cell is filled blue; its digit is drawn in white below for contrast.
    p.setBrush(i == 2 ? QColor(0, 130, 200) : QColor(245, 245, 245));
    p.drawRect(QRectF(2 + i * 10, 8, 9, 16));
  }
  QFont f;
  f.setPixelSize(12);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(30, 30, 30));
  p.drawText(QRectF(2, 8, 9, 16), Qt::AlignCenter, QStringLiteral("0"));
  p.drawText(QRectF(12, 8, 9, 16), Qt::AlignCenter, QStringLiteral("4"));
  p.setPen(Qt::white);
  p.drawText(QRectF(22, 8, 9, 16), Qt::AlignCenter, QStringLiteral("7"));
  return pix;
}

}  // namespace zisp::ui
