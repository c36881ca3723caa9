#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

namespace k58 {

// Quits the application once the watched window has painted itself for the first time: shown,
// with its content. Start-up measurements end there.
class QuitWhenPainted : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      QTimer::singleShot(0, qApp, &QApplication::quit);  // after the children's paint
    }
    return false;
  }
};

}  // namespace k58
