#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProxyStyle>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/Accessibility.h"
#include "ui/FieldText.h"

class QIcon;

namespace k58 {

// An edit whose user input, however it arrives (typed, composed by an input method, pasted with
// the keyboard, the context menu or the middle button, dropped), passes through one fitting
// function before it lands. A text set by the program (from a settings file) is kept whole,
// whatever its length.
class FilteredEdit : public QLineEdit {
  Q_OBJECT
 public:
  // Fits text the user puts in to the field, which has room for `room` more characters.
  using Fit = std::function<FittedText(const QString& input, int room)>;
  FilteredEdit(Fit fit, int max_typed, QWidget* parent);

  // A field of 8-bit text of at most `max_length` characters: characters it cannot hold are
  // replaced or left out, and LeftOut tells of them.
  static FilteredEdit* TextField(int max_length, QWidget* parent);

  // Takes `text` as if the user had typed it.
  void InsertTyped(const QString& text);

  // Shows the text from `first_x` (in the edit's own coordinates), so that each character sits
  // under its tick of a ruler starting there, and makes room for the field's whole length at
  // once: the text never scrolls.
  void PlaceText(int first_x);

 signals:
  // The field left characters out of the user's last input `input` (`cut` of them for want of
  // room); never emitted when nothing was left out.
  void LeftOut(const QString& input, int cut, int max_length);
  // The field took all of the user's last input: the context of what it leaves out next (or
  // left out just before), since whether a character is named with its code depends on its
  // neighbours.
  void TookWhole(const QString& input);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void PasteFiltered();
  void UpdateTextMargins();

  Fit fit_;
  int max_typed_;
  std::optional<int> first_x_;
};

// A key filter as a fitting function: characters `accepts` refuses are discarded silently,
// letters appear in upper case, what exceeds the room is cut.
[[nodiscard]] FilteredEdit::Fit KeyFilterFit(std::function<bool(QChar)> accepts);

// A ruler above a text field: a tick every character width, long every 8 pixels.
class Ruler : public QWidget {
  Q_OBJECT
 public:
  explicit Ruler(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A status bar of two panels: panel 0 of 515 pixels, left-aligned, and panel 1, at least 50
// pixels, centred; no size grip. Screen readers find it as the window's status bar, and hear
// each new text of a panel as it comes, wherever the keyboard focus is.
class PanelStatusBar : public QWidget {
  Q_OBJECT
 public:
  enum class Speech { kAnnounceChange, kQuiet };
  explicit PanelStatusBar(QWidget* parent);
  // Shows `text` in `panel`; a text that differs from the one shown is announced unless
  // `speech` is kQuiet.
  void SetPanelText(int panel, const QString& text, Speech speech = Speech::kAnnounceChange);
  [[nodiscard]] QString PanelText(int panel) const;
  void SetPanelToolTip(int panel, const QString& text);
  [[nodiscard]] QRect PanelRect(int panel) const;
  // Has screen readers say `message` now.
  void Announce(const QString& message);
  [[nodiscard]] Announcer* PanelAnnouncer() const { return announcer_; }

 private:
  QLabel* panels_[2];
  Announcer* announcer_;
};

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
