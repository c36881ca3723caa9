#include "ui/Ruler.h"

#include <QPainter>

namespace k58 {

void Ruler::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int step = fontMetrics().horizontalAdvance(QLatin1Char('W'));
  if (step <= 0) return;
  for (int x = 0; x < width(); x += step) {
    const int top = x % 8 == 0 ? 6 : 12;
    painter.drawLine(x, top, x, height() - 1);
  }
}

}  // namespace k58
