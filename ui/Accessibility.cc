#include "ui/Accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>

namespace k58 {
namespace {

// Which of the interfaces below a widget gets. The mark is set right after the widget is made,
// before anything asks for its interface (Qt keeps the first interface it makes for an object).
constexpr char kKindProperty[] = "k58AccessibleKind";
enum class Kind { kList = 1, kStatusBar, kNotification };

// A drop-down list whose shown item is its value and its (read-only) text.
class CurrentItemAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit CurrentItemAccessible(QComboBox* list)
      : QAccessibleWidget(list, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return Shown();
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = List()->view()->isVisible();
    s.collapsed = !s.expanded;
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QStringList actionNames() const override {
    return QAccessibleWidget::actionNames() << showMenuAction();
  }

  void doAction(const QString& action) override {
    if (action == showMenuAction() || action == pressAction()) {
      List()->showPopup();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

  // The text: the shown item, which the user changes by picking another one only.
  QString text(int start, int end) const override { return Shown().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(Shown().size()); }
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  // A list with the focus shows its item highlighted, as text selected whole.
  void selection(int, int* start, int* end) const override {
    *start = 0;
    *end = selectionCount() > 0 ? characterCount() : 0;
  }
  int selectionCount() const override { return List()->hasFocus() && characterCount() > 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }

 private:
  QComboBox* List() const { return static_cast<QComboBox*>(widget()); }
  QString Shown() const { return List()->currentText(); }
};

class NotificationAccessible : public QAccessibleWidget {
 public:
  explicit NotificationAccessible(Announcer* announcer)
      : QAccessibleWidget(announcer, QAccessible::Notification) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<Announcer*>(widget())->LastMessage();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* MarkedWidgetAccessible(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  switch (static_cast<Kind>(widget->property(kKindProperty).toInt())) {
    case Kind::kList:
      if (auto* list = qobject_cast<QComboBox*>(widget)) return new CurrentItemAccessible(list);
      return nullptr;
    case Kind::kStatusBar:
      return new QAccessibleWidget(widget, QAccessible::StatusBar);
    case Kind::kNotification:
      if (auto* announcer = qobject_cast<Announcer*>(widget)) {
        return new NotificationAccessible(announcer);
      }
      return nullptr;
  }
  return nullptr;
}

void Mark(QWidget* widget, Kind kind) {
  static const bool installed = [] {
    QAccessible::installFactory(MarkedWidgetAccessible);
    return true;
  }();
  (void)installed;
  widget->setProperty(kKindProperty, static_cast<int>(kind));
}

// Tells screen readers each new item of a list as new text in place of the old.
class ItemChangeReporter : public QObject {
 public:
  explicit ItemChangeReporter(QComboBox* list) : QObject(list), shown_(list->currentText()) {
    connect(list, &QComboBox::currentIndexChanged, this, [this, list] {
      const QString now = list->currentText();
      if (now == shown_) return;
      shown_ = now;
      if (now.isEmpty()) return;  // a list being refilled
      // Only the insertion: a screen reader that is told the old item went would say that
      // a selection was deleted before the new item.
      QAccessibleTextInsertEvent event(list, 0, now);
      QAccessible::updateAccessibility(&event);
    });
  }

 private:
  QString shown_;
};

}  // namespace

void ReportCurrentItem(QComboBox* list) {
  Mark(list, Kind::kList);
  new ItemChangeReporter(list);
}

void ActAsStatusBar(QWidget* widget) { Mark(widget, Kind::kStatusBar); }

Announcer::Announcer(QWidget* parent) : QWidget(parent) {
  Mark(this, Kind::kNotification);
  setGeometry(0, 0, 0, 0);
  setFocusPolicy(Qt::NoFocus);
  hide();
}

void Announcer::Announce(const QString& message) {
  if (message.isEmpty()) return;
  message_ = message;
  // A notification is read as it appears; one that is up already appears again.
  hide();
  show();
  emit Announced(message_);
}

}  // namespace k58
