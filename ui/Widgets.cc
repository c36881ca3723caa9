#include "ui/Widgets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QIconEngine>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOptionFrame>
#include <QStyledItemDelegate>
#include <cmath>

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
  ActAsStatusBar(this);
  // As in the platform's status bars, the last panel reaches to the right edge.
  const int widths[2] = {515, 663 - 515 - 2};
  const Qt::Alignment alignments[2] = {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignCenter};
  int left = 0;
  for (int i = 0; i < 2; ++i) {
    panels_[i] = new QLabel(this);
    panels_[i]->setAccessibleDescription(i == 0 ? QStringLiteral("Status")
                                                : QStringLiteral("Encoder"));
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[i]->setAlignment(alignments[i]);
    panels_[i]->setGeometry(left, 0, widths[i], 19);
    left += widths[i] + 2;
  }
  announcer_ = new Announcer(this);
}

// A label reports each new text to screen readers itself (a name change, as long as the label
// has no accessible name of its own), so the panels keep only a description; but screen readers
// speak a name change only of what has the focus, hence the announcement.
void PanelStatusBar::SetPanelText(int panel, const QString& text, Speech speech) {
  const bool changed = panels_[panel]->text() != text;
  panels_[panel]->setText(text);
  if (changed && speech == Speech::kAnnounceChange) Announce(text);
}

void PanelStatusBar::Announce(const QString& message) { announcer_->Announce(message); }

QString PanelStatusBar::PanelText(int panel) const { return panels_[panel]->text(); }

void PanelStatusBar::SetPanelToolTip(int panel, const QString& text) {
  panels_[panel]->setToolTip(text);
}

QRect PanelStatusBar::PanelRect(int panel) const { return panels_[panel]->geometry(); }

namespace {

// What Apply and SetWarning note on a list, for the style to read when it draws.
constexpr char kItemHeightProperty[] = "k58ItemHeight";
constexpr char kWarningProperty[] = "k58Warning";

// The list a widget belongs to: the list itself, or its popup and the popup's view.
const QComboBox* OwningList(const QWidget* widget) {
  for (int depth = 0; widget && depth < 3; ++depth, widget = widget->parentWidget()) {
    if (const auto* list = qobject_cast<const QComboBox*>(widget)) return list;
  }
  return nullptr;
}

bool IsWindowList(const QWidget* widget) {
  const QComboBox* list = OwningList(widget);
  return list && list->property(kItemHeightProperty).isValid();
}

bool IsWarning(const QWidget* widget) {
  const auto* list = qobject_cast<const QComboBox*>(widget);
  return list && list->property(kWarningProperty).toBool();
}

double RelativeLuminance(const QColor& colour) {
  auto linear = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = colour.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

// Items of a fixed height in a list's popup.
class FixedHeightItems final : public QStyledItemDelegate {
 public:
  FixedHeightItems(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

// A style's icon made when first drawn. Every menu bar asks for the icon of its overflow button,
// which the window's never shows, and decoding it cost a twentieth of start-up.
class DeferredStyleIcon final : public QIconEngine {
 public:
  DeferredStyleIcon(const QStyle* style, QStyle::StandardPixmap which)
      : style_(style), which_(which) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().pixmap(size, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().actualSize(size, mode, state);
  }
  QIconEngine* clone() const override { return new DeferredStyleIcon(style_, which_); }

 private:
  const QIcon& Icon() {
    if (!icon_) icon_ = style_ ? style_->standardIcon(which_) : QIcon();
    return *icon_;
  }
  QPointer<const QStyle> style_;
  QStyle::StandardPixmap which_;
  std::optional<QIcon> icon_;
};

}  // namespace

void ListStyle::Install(const QString& base_key) {
  QStyle* base = base_key.isEmpty() ? nullptr : QStyleFactory::create(base_key);
  QApplication::setStyle(new ListStyle(base));  // the application owns it
}

void ListStyle::Apply(QComboBox* list, int visible_items, int item_height) {
  list->setProperty(kItemHeightProperty, item_height);
  list->setMaxVisibleItems(visible_items);
}

void ListStyle::SetWarning(QComboBox* list, bool warning) {
  QPalette palette = QApplication::palette(list);
  if (warning) {
    for (const QPalette::ColorRole role : {QPalette::Button, QPalette::Base}) {
      palette.setColor(role, QColor::fromRgb(kWarningColour));
    }
    for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::Text}) {
      palette.setColor(role, QColor::fromRgb(kWarningTextColour));
    }
  }
  list->setProperty(kWarningProperty, warning);
  list->setPalette(palette);
  list->update();
}

int ListStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* data) const {
  // A list, not a menu placed over the field.
  if (hint == SH_ComboBox_Popup && IsWindowList(widget)) return 0;
  return QProxyStyle::styleHint(hint, option, widget, data);
}

QSize ListStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                  const QWidget* widget) const {
  QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
  if (type == CT_ItemViewItem && IsWindowList(widget)) {
    result.setHeight(OwningList(widget)->property(kItemHeightProperty).toInt());
  }
  return result;
}

void ListStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                   QPainter* painter, const QWidget* widget) const {
  QProxyStyle::drawComplexControl(control, option, painter, widget);
  if (control != CC_ComboBox || !IsWarning(widget)) return;
  // Some styles draw a list in their own colours whatever its palette: the warning's red then
  // fills the field all the same.
  const QRect field = subControlRect(CC_ComboBox, option, SC_ComboBoxEditField, widget);
  painter->fillRect(field, QColor::fromRgb(kWarningColour));
}

void ListStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
  const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
  if (element != CE_ComboBoxLabel || !combo || !IsWindowList(widget)) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  painter->save();
  QStyleOptionComboBox shown = *combo;
  const QRect field = subControlRect(CC_ComboBox, combo, SC_ComboBoxEditField, widget);
  const bool focused = option->state & State_HasFocus;
  if (IsWarning(widget)) {
    // A warning stays plain red while focused: only the focus frame shows the focus.
    painter->setPen(QColor::fromRgb(kWarningTextColour));
  } else if (focused) {
    painter->fillRect(field, option->palette.brush(QPalette::Highlight));
    for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::Text}) {
      shown.palette.setBrush(role, option->palette.brush(QPalette::HighlightedText));
    }
    painter->setPen(option->palette.color(QPalette::HighlightedText));
  }
  QProxyStyle::drawControl(element, &shown, painter, widget);
  painter->restore();
  if (!focused) return;
  QStyleOptionFocusRect frame;
  frame.QStyleOption::operator=(*option);
  frame.rect = field;
  frame.backgroundColor = IsWarning(widget) ? QColor::fromRgb(kWarningColour)
                                            : option->palette.color(QPalette::Highlight);
  QProxyStyle::drawPrimitive(PE_FrameFocusRect, &frame, painter, widget);
}

void ListStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  // Some styles (Adwaita) give a list's popup an item delegate of their own, which adds margins
  // around each item: the window's lists keep items of their own height. Other styles leave the
  // popup unmade until it is opened, and its items then take their height from this style.
  const auto* list = qobject_cast<const QComboBox*>(widget);
  if (!list || !IsWindowList(list)) return;
  auto* view = list->findChild<QAbstractItemView*>();
  if (!view || dynamic_cast<FixedHeightItems*>(view->itemDelegate())) return;
  view->setItemDelegate(new FixedHeightItems(list->property(kItemHeightProperty).toInt(), view));
}

QIcon ListStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                              const QWidget* widget) const {
  if (icon == SP_ToolBarHorizontalExtensionButton && !option) {
    return QIcon(new DeferredStyleIcon(baseStyle(), icon));
  }
  return QProxyStyle::standardIcon(icon, option, widget);
}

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
