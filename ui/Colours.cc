#include "ui/Colours.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace k58 {
namespace {

double RelativeLuminance(const QColor& colour) {
  auto linear = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = colour.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ArrowColour(const QPalette& palette) {
  // Blues from the window's own to light ones for dark buttons; the first that stands out.
  constexpr QRgb kBlues[] = {0xff0000e0, 0xff00008b, 0xff8ab4ff, 0xffbfd4ff};
  constexpr double kMinimumContrast = 3.0;
  const QColor background = palette.color(QPalette::Active, QPalette::Button);
  QColor best = QColor::fromRgb(kBlues[0]);
  for (const QRgb blue : kBlues) {
    const QColor colour = QColor::fromRgb(blue);
    if (ContrastRatio(colour, background) >= kMinimumContrast) return colour;
    if (ContrastRatio(colour, background) > ContrastRatio(best, background)) best = colour;
  }
  return best;
}

QIcon ArrowIcon(bool points_right, const QPalette& palette) {
  auto draw = [points_right](const QColor& colour) {
    QPixmap pixmap(20, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    // A shaft and a head, pointing right; mirrored for the left arrow.
    const QPointF points[] = {{1, 4}, {12, 4}, {12, 0}, {19, 6}, {12, 12}, {12, 8}, {1, 8}};
    arrow.moveTo(points[0]);
    for (const QPointF& p : points) arrow.lineTo(p);
    arrow.closeSubpath();
    if (!points_right) painter.setTransform(QTransform(-1, 0, 0, 1, 20, 0));
    painter.fillPath(arrow, colour);
    return pixmap;
  };
  QIcon icon;
  icon.addPixmap(draw(ArrowColour(palette)), QIcon::Normal);
  icon.addPixmap(draw(QColor(160, 160, 160)), QIcon::Disabled);
  return icon;
}

}  // namespace k58
