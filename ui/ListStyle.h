#pragma once

#include <QComboBox>
#include <QProxyStyle>

class QIcon;

namespace k58 {

// The look of the window's drop-down lists, over the desktop's own style: a plain scrolling
// list under the field that shows the list's number of items (not a column over the whole
// screen), items as high as the list asks, and keyboard focus that shows on any colour: the
// shown item highlighted inside a focus frame, as in the platform's own lists. A list set as a
// warning shows red under every style, with dark text, and keeps its red while focused.
//
// It is the application's style, made once before any window: a style set on each list would
// rebuild each list's popup, which made up a tenth of the window's start-up.
class ListStyle : public QProxyStyle {
  Q_OBJECT
 public:
  // Makes a ListStyle over `base_key` (a QStyleFactory key; the desktop's style when empty) the
  // application's style.
  static void Install(const QString& base_key = QString());
  // Has `list` open as this style's list, with `visible_items` items of `item_height` pixels.
  static void Apply(QComboBox* list, int visible_items, int item_height);
  // Shows `list` as a warning, or as a plain list again.
  static void SetWarning(QComboBox* list, bool warning);

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                     const QWidget* widget) const override;
  using QProxyStyle::polish;
  void polish(QWidget* widget) override;

 private:
  explicit ListStyle(QStyle* base) : QProxyStyle(base) {}
};

}  // namespace k58
