#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>

namespace k58 {

// The red of a warning and the text shown on it: 5.3:1, readable under any palette.
inline constexpr QRgb kWarningColour = 0xffff0000;
inline constexpr QRgb kWarningTextColour = 0xff000000;

// The contrast ratio of two colours as the accessibility guidelines define it: 1 to 21.
[[nodiscard]] double ContrastRatio(const QColor& a, const QColor& b);

// The arrow glyphs of the PI conversion buttons: blue when enabled, in a blue that stands out at
// least 3:1 from `palette`'s button colour; grey when disabled.
[[nodiscard]] QIcon ArrowIcon(bool points_right, const QPalette& palette);
[[nodiscard]] QColor ArrowColour(const QPalette& palette);

}  // namespace k58
