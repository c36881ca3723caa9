#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "ui/Shell.h"

namespace k58 {

// The picture of the About box; a left click on it opens the maker's web address.
class AboutPicture : public QLabel {
  Q_OBJECT
 public:
  AboutPicture(Shell& shell, QWidget* parent);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  Shell& shell_;
};

// The About box: the maker's picture and an OK button that Enter and Esc both press.
class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  TAboutForm(Shell& shell, QWidget* owner);

  AboutPicture* Image1;
  QPushButton* Button1;

  // Esc closes the box with the result OK, as the button does.
  void reject() override { accept(); }
};

// Our own picture of the maker's name, drawn at the size the About box shows it.
[[nodiscard]] QPixmap MakerPicture(QSize size);

}  // namespace k58
