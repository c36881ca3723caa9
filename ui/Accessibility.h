#pragma once

#include <QString>
#include <QWidget>

class QComboBox;

namespace k58 {

// How the window's controls present themselves to screen readers, beyond what Qt's own
// accessibility interfaces give them.
//
// A drop-down list the user cannot type in has no text of its own on every platform: some
// screen readers then name it after its label and never say which item it shows. A list given
// to ReportCurrentItem keeps its accessible name (the label's words) and reads its shown item as
// its value and as read-only text, and tells each change of the item as a change of that text,
// which screen readers speak as the new item.
void ReportCurrentItem(QComboBox* list);

// Gives a widget the status bar's role, so that a screen reader's "read the status bar" command
// finds it.
void ActAsStatusBar(QWidget* widget);

// Speaks short messages that appear away from the keyboard focus (an upload's result, the
// encoder coming and going): each one is a notification that appears, which screen readers read
// out at once, whatever has the focus. It shows nothing on screen.
class Announcer : public QWidget {
  Q_OBJECT
 public:
  explicit Announcer(QWidget* parent);
  void Announce(const QString& message);
  [[nodiscard]] const QString& LastMessage() const { return message_; }

 signals:
  // The notification with `message` has just appeared.
  void Announced(const QString& message);

 private:
  QString message_;
};

}  // namespace k58
