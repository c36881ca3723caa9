#include "ui/Widgets.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace k58 {

FilteredEdit::FilteredEdit(KeyFilter filter, int max_typed, QWidget* parent)
    : QLineEdit(parent), filter_(std::move(filter)), max_typed_(max_typed) {}

void FilteredEdit::InsertTyped(const QString& text) {
  QString accepted;
  for (QChar c : text) {
    if (filter_(c)) accepted += c.toUpper();
  }
  const int room = max_typed_ - static_cast<int>(this->text().size() - selectedText().size());
  accepted.truncate(std::max(room, 0));
  if (!accepted.isEmpty()) insert(accepted);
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
    InsertTyped(text);  // characters the filter refuses are discarded
    return;
  }
  QLineEdit::keyPressEvent(event);  // backspace, navigation, copy, select all
}

void FilteredEdit::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  for (QAction* action : menu->actions()) {
    if (action->objectName() == QLatin1String("edit-paste")) {
      action->disconnect();
      connect(action, &QAction::triggered, this, &FilteredEdit::PasteFiltered);
    }
  }
  menu->exec(event->globalPos());
  delete menu;
}

void FilteredEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) {  // X11 selection paste
    InsertTyped(QApplication::clipboard()->text(QClipboard::Selection));
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void FilteredEdit::dropEvent(QDropEvent* event) {
  if (event->mimeData()->hasText()) InsertTyped(event->mimeData()->text());
  event->acceptProposedAction();
}

void Ruler::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int step = fontMetrics().horizontalAdvance(QLatin1Char('W'));
  if (step <= 0) return;
  for (int x = 0; x < width(); x += step) {
    const int top = x % 8 == 0 ? 6 : 12;
    painter.drawLine(x, top, x, height() - 1);
  }
}

PanelStatusBar::PanelStatusBar(QWidget* parent) : QWidget(parent) {
  // As in the platform's status bars, the last panel reaches to the right edge.
  const int widths[2] = {515, 663 - 515 - 2};
  const Qt::Alignment alignments[2] = {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignCenter};
  int left = 0;
  for (int i = 0; i < 2; ++i) {
    panels_[i] = new QLabel(this);
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[i]->setAlignment(alignments[i]);
    panels_[i]->setGeometry(left, 0, widths[i], 19);
    left += widths[i] + 2;
  }
}

void PanelStatusBar::SetPanelText(int panel, const QString& text) { panels_[panel]->setText(text); }

QString PanelStatusBar::PanelText(int panel) const { return panels_[panel]->text(); }

QRect PanelStatusBar::PanelRect(int panel) const { return panels_[panel]->geometry(); }

QIcon ArrowIcon(bool points_right) {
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
  icon.addPixmap(draw(QColor(0, 0, 224)), QIcon::Normal);
  icon.addPixmap(draw(QColor(160, 160, 160)), QIcon::Disabled);
  return icon;
}

}  // namespace k58
