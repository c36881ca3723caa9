#include "ui/FilteredEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QStyleOptionFrame>
#include <algorithm>

namespace k58 {

FilteredEdit::FilteredEdit(Fit fit, int max_typed, QWidget* parent)
    : QLineEdit(parent), fit_(std::move(fit)), max_typed_(max_typed) {}

FilteredEdit* FilteredEdit::TextField(int max_length, QWidget* parent) {
  auto* field = new FilteredEdit(
      [](const QString& input, int room) { return FitToField(input, room); }, max_length, parent);
  field->setMaxLength(max_length);
  return field;
}

FilteredEdit::Fit KeyFilterFit(std::function<bool(QChar)> accepts) {
  return [accepts = std::move(accepts)](const QString& input, int room) {
    FittedText fitted;
    for (const QChar c : input) {
      if (accepts(c)) fitted.kept += c.toUpper();
    }
    fitted.kept.truncate(std::max(room, 0));
    return fitted;
  };
}

void FilteredEdit::InsertTyped(const QString& text) {
  const int room = max_typed_ - static_cast<int>(this->text().size() - selectedText().size());
  const FittedText fitted = fit_(text, room);
  if (!fitted.kept.isEmpty()) insert(fitted.kept);
  if (!fitted.left_out.isEmpty() || fitted.cut > 0) {
    emit LeftOut(text, fitted.cut, max_typed_);
  } else if (!text.isEmpty()) {
    emit TookWhole(text);
  }
}

void FilteredEdit::PasteFiltered() {
  InsertTyped(QApplication::clipboard()->text(QClipboard::Clipboard));
}

void FilteredEdit::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) {
    PasteFiltered();
    return;
  }
  const QString text = event->text();
  const bool character = !text.isEmpty() && text.front().isPrint() &&
                         !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
  if (character) {
    InsertTyped(text);  // characters the field refuses are discarded
    return;
  }
  QLineEdit::keyPressEvent(event);  // backspace, navigation, copy, select all
}

void FilteredEdit::inputMethodEvent(QInputMethodEvent* event) {
  if (event->commitString().isEmpty()) {
    QLineEdit::inputMethodEvent(event);  // composing: the pre-edit text is not yet input
    return;
  }
  // The edit ends the composition and replaces what the input method asks; the committed text
  // then comes in as typed text.
  QInputMethodEvent rest(event->preeditString(), event->attributes());
  rest.setCommitString(QString(), event->replacementStart(), event->replacementLength());
  QLineEdit::inputMethodEvent(&rest);
  InsertTyped(event->commitString());
  event->accept();
}

void FilteredEdit::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  // The standard menu's Paste inserts the clipboard as it is: it is replaced by one that takes
  // it through the field's filter, in the same place and with the same caption and state.
  const QString paste_shortcut =
      QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
  for (QAction* action : menu->actions()) {
    const bool paste = action->objectName() == QLatin1String("edit-paste") ||
                       (!paste_shortcut.isEmpty() && action->text().endsWith(paste_shortcut));
    if (!paste) continue;
    auto* filtered = new QAction(action->icon(), action->text(), menu);
    filtered->setEnabled(action->isEnabled());
    filtered->setObjectName(QStringLiteral("edit-paste"));
    connect(filtered, &QAction::triggered, this, &FilteredEdit::PasteFiltered);
    menu->insertAction(action, filtered);
    menu->removeAction(action);
  }
  menu->exec(event->globalPos());
  delete menu;
}

void FilteredEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton &&
      QApplication::clipboard()->supportsSelection()) {  // X11 selection paste
    deselect();
    InsertTyped(QApplication::clipboard()->text(QClipboard::Selection));
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void FilteredEdit::dropEvent(QDropEvent* event) {
  if (event->source() == this || !event->mimeData()->hasText()) {
    QLineEdit::dropEvent(event);  // text moved within the field, or nothing to insert
    return;
  }
  deselect();
  setCursorPosition(cursorPositionAt(event->position().toPoint()));
  InsertTyped(event->mimeData()->text());
  event->acceptProposedAction();
}

void FilteredEdit::PlaceText(int first_x) {
  first_x_ = first_x;
  UpdateTextMargins();
}

void FilteredEdit::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    UpdateTextMargins();
  }
}

bool FilteredEdit::event(QEvent* event) {
  const bool handled = QLineEdit::event(event);
  // Some styles set text margins of their own when they polish an edit: the field's own come
  // after them.
  if (event->type() == QEvent::Polish) UpdateTextMargins();
  return handled;
}

void FilteredEdit::UpdateTextMargins() {
  if (!first_x_) return;
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  // QLineEdit keeps 2 pixels each side of its text line and scrolls as soon as the text, the
  // cursor and the font's widest overhangs on both sides do not fit in the line. Fonts such as
  // Courier New have a few glyphs that overhang far, which would cost the last characters of a
  // full field: the line reaches out over the edit's inner margins instead.
  constexpr int kLineMargin = 2;
  const QFontMetrics metrics(font());
  const int overhangs =
      std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing());
  const int full_text = metrics.horizontalAdvance(QString(max_typed_, QLatin1Char('W')));
  const int needed = full_text + 1 + overhangs;
  const int left = *first_x_ - contents.left() - kLineMargin;
  const int right = std::min(0, contents.width() - 2 * kLineMargin - left - needed);
  setTextMargins(left, 0, right, 0);
}

}  // namespace k58
