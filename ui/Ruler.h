#pragma once

#include <QWidget>

namespace k58 {

// A ruler above a text field: a tick every character width, long every 8 pixels.
class Ruler : public QWidget {
  Q_OBJECT
 public:
  explicit Ruler(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace k58
