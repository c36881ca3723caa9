#pragma once

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLineEdit>
#include <QWidget>

namespace k58 {

// Checks that a field full of 64 'W's shows every character under its tick of `ruler`, wherever
// the cursor is: the middle of character p, where a click moves the cursor past it, lies
// between tick p and tick p + 1.
inline void ExpectEveryCharacterUnderItsTick(QLineEdit* field, const QWidget* ruler) {
  const int advance = QFontMetrics(field->font()).horizontalAdvance(QLatin1Char('W'));
  ASSERT_GT(advance, 0);
  EXPECT_EQ(QFontMetricsF(field->font()).horizontalAdvance(QString(64, 'W')), 64.0 * advance);
  EXPECT_EQ(QFontMetrics(ruler->font()).horizontalAdvance(QLatin1Char('W')), advance);
  const int tick0 = ruler->x() - field->x();  // the ruler's first tick, in the field
  const int y = field->height() / 2;
  field->setText(QString(64, 'W'));
  for (const int cursor : {64, 0, 31, 64}) {
    field->setCursorPosition(cursor);
    (void)field->grab();  // the edit places its text when it paints
    int p = 0;
    for (int x = tick0 + 1; x < tick0 + 64 * advance; ++x) {
      if (field->cursorPositionAt(QPoint(x, y)) <= p) continue;
      EXPECT_LT(x, tick0 + (p + 1) * advance) << "character " << p << ", cursor " << cursor;
      EXPECT_GT(x, tick0 + p * advance + 1) << "character " << p << ", cursor " << cursor;
      ++p;
    }
    EXPECT_EQ(p, 64) << "cursor " << cursor;
  }
}

}  // namespace k58
