#pragma once

#include <QLineEdit>
#include <functional>
#include <optional>

#include "ui/FieldText.h"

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

}  // namespace k58
