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

// The About box: the maker's picture with the program's name, version and copyright beside it,
// and an OK button that Enter and Esc both press.
class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  TAboutForm(Shell& shell, QWidget* owner);

  AboutPicture* Image1;
  QLabel* Credits;  // name, version and copyright
  QPushButton* Button1;

  // Esc closes the box with the result OK, as the button does.
  void reject() override { accept(); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Draws the picture anew for the screen's pixel density, so that it stays sharp when scaled.
  void DrawPicture();
};

// Our own picture of the maker's name, drawn at the size the About box shows it, in device
// pixels for `pixel_ratio` (1.5 at 144 DPI).
[[nodiscard]] QPixmap MakerPicture(QSize size, qreal pixel_ratio = 1.0);

// The lines beside the picture: the program's name and version, and the copyright.
[[nodiscard]] QString AboutText();

}  // namespace k58
