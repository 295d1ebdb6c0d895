/*
 * Paints the pictures with QPainter into pixmaps cleared to transparent. One helper draws the mark
 * in fractions of the box it is given, so the logo and each icon size share it. The lettering
 * takes its family from WindowFontFamily, so the fonts must be loaded before the logo or the
 * banner is drawn.
 */
#include "SpArtwork.h"

#include "SpAppFont.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// The brand mark: a stylised "T" over a wave, in navy and blue.
void DrawMark(QPainter& P, const QRectF& Box) {
  const qreal W = Box.width();
  const qreal H = Box.height();
  // Save and restore give the caller back its origin, pen and brush; TarnwellLogo goes on to place
  // its text in untranslated coordinates.
  P.save();
  P.translate(Box.topLeft());
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(0, 0, 128));
  P.drawRoundedRect(QRectF(0, 0, W, H), W * 0.18, H * 0.18);
  P.setBrush(QColor(255, 251, 240));
  P.drawRect(QRectF(W * 0.18, H * 0.16, W * 0.64, H * 0.16));
  P.drawRect(QRectF(W * 0.42, H * 0.16, W * 0.16, H * 0.56));
  QPainterPath Wave;
  Wave.moveTo(W * 0.12, H * 0.84);
  Wave.cubicTo(W * 0.35, H * 0.66, W * 0.65, H * 1.0, W * 0.88, H * 0.80);
  P.setPen(QPen(QColor(90, 160, 255), H * 0.08, Qt::SolidLine, Qt::RoundCap));
  P.setBrush(Qt::NoBrush);
  P.drawPath(Wave);
  P.restore();
}

} // namespace

QPixmap TarnwellLogo() {
  QPixmap Pix(165, 26);
  Pix.fill(Qt::transparent);
  QPainter P(&Pix);
  P.setRenderHint(QPainter::Antialiasing, true);
  P.setRenderHint(QPainter::TextAntialiasing, true);
  DrawMark(P, QRectF(1, 1, 24, 24));
  QFont F(WindowFontFamily());
  // A size in pixels, not points, keeps the lettering within the fixed 26-pixel height whatever
  // the screen's resolution.
  F.setPixelSize(19);
  F.setBold(true);
  F.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
  P.setFont(F);
  P.setPen(QColor(0, 0, 128));
  P.drawText(QRectF(30, 0, 135, 26), Qt::AlignLeft | Qt::AlignVCenter, "TARNWELL");
  return Pix;
}

QPixmap BetaVersionBanner() {
  QPixmap Pix(310, 30);
  Pix.fill(Qt::transparent);
  QPainter P(&Pix);
  P.setRenderHint(QPainter::Antialiasing, true);
  P.setRenderHint(QPainter::TextAntialiasing, true);
  P.setPen(QPen(QColor(255, 0, 0), 2));
  P.setBrush(Qt::NoBrush);
  // The 2-pixel pen is centred on the outline, so an inset of 1 makes it cover pixels 0 to 2 and
  // keeps it inside the pixmap.
  P.drawRoundedRect(QRectF(1, 1, 308, 28), 6, 6);
  QFont F(WindowFontFamily());
  F.setPixelSize(18);
  F.setBold(true);
  P.setFont(F);
  P.setPen(QColor(255, 0, 0));
  P.drawText(QRectF(0, 0, 310, 30), Qt::AlignCenter, "R-52  BETA VERSION");
  return Pix;
}

QPixmap ApplicationIconPixmap(int S) {
  QPixmap Pix(S, S);
  Pix.fill(Qt::transparent);
  QPainter P(&Pix);
  P.setRenderHint(QPainter::Antialiasing, true);
  DrawMark(P, QRectF(0, 0, S, S));
  // A small arrow into the device: this program loads firmware.
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(0, 200, 0));
  const qreal A = S * 0.30;
  QPolygonF Arrow;
  Arrow << QPointF(S - A, S * 0.45) << QPointF(S, S * 0.45) << QPointF(S - A / 2, S * 0.72);
  // At 16 pixels the arrow would be only 4.8 wide (16 * 0.30), so the smallest icon goes without
  // it.
  if (S >= 24)
    P.drawPolygon(Arrow);
  return Pix;
}

QIcon ApplicationIcon() {
  QIcon Icon;
  for (int S : {16, 24, 32, 48, 64})
    Icon.addPixmap(ApplicationIconPixmap(S));
  return Icon;
}
