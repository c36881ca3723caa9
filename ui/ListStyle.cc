#include "ui/ListStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyledItemDelegate>

#include "ui/Colours.h"

namespace k58 {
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

}  // namespace k58
