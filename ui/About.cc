#include "ui/About.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>

#include "ui/Main.h"
#include "ui/Storage.h"

namespace k58 {

QPixmap MakerPicture(QSize size, qreal pixel_ratio) {
  QPixmap pixmap(size * pixel_ratio);
  pixmap.setDevicePixelRatio(pixel_ratio);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0, QColor(16, 40, 112));
  sky.setColorAt(1, QColor(40, 96, 200));
  painter.fillRect(pixmap.rect(), sky);
  // Three arcs of a radio wave on the left, the maker's name on the right.
  painter.setPen(QPen(QColor(255, 200, 40), 3));
  const QPointF centre(22, size.height() / 2.0);
  for (int r = 8; r <= 24; r += 8) {
    painter.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
  }
  QFont name(QStringLiteral("DejaVu Sans"));
  name.setPixelSize(24);
  name.setBold(true);
  painter.setFont(name);
  painter.setPen(Qt::white);
  painter.drawText(QRect(52, 4, size.width() - 56, 32), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("TARQUELL"));
  QFont model = name;
  model.setPixelSize(12);
  model.setBold(false);
  painter.setFont(model);
  painter.drawText(QRect(52, 34, size.width() - 56, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("K58 RDS/RBDS Encoder"));
  return pixmap;
}

AboutPicture::AboutPicture(Shell& shell, QWidget* parent) : QLabel(parent), shell_(shell) {
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(QStringLiteral("Tarquell"));
  setAccessibleDescription(QStringLiteral("Opens the maker's web site"));
}

void AboutPicture::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QString address = MakerWebAddress();
  if (shell_.OpenUrl(QUrl(address))) return;
  shell_.ShowError(window(), QString::fromLatin1(kApplicationTitle),
                   ErrorBoxText(QStringLiteral("No program here can open ") + address));
}

QString AboutText() {
  return QStringLiteral("confK58\nVersion %1\nCopyright \u00A9 2026 Tarquell")
      .arg(QStringLiteral(K58_VERSION));
}

TAboutForm::TAboutForm(Shell& shell, QWidget* owner) : QDialog(owner) {
  constexpr int kMargin = 15;
  setWindowTitle(QStringLiteral("About"));
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  setFont(font);
  Image1 = new AboutPicture(shell, this);
  Image1->setGeometry(15, 5, 210, 61);
  Credits = new QLabel(AboutText(), this);
  Credits->setTextInteractionFlags(Qt::TextSelectableByMouse);  // to copy the version
  // The box grows to the credits' own size, whatever the font they are shown in.
  const QSize credits = Credits->sizeHint();
  Credits->setGeometry(Image1->geometry().right() + 1 + kMargin,
                       Image1->y() + std::max(0, (Image1->height() - credits.height()) / 2),
                       credits.width(), credits.height());
  const int width = Credits->geometry().right() + 1 + kMargin;
  const int buttons_y = std::max(75, Credits->geometry().bottom() + 1 + 9);
  setFixedSize(width, buttons_y + 25 + 9);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setGeometry((width - 75) / 2, buttons_y, 75, 25);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  DrawPicture();
}

void TAboutForm::DrawPicture() {
  Image1->setPixmap(MakerPicture(Image1->size(), devicePixelRatioF()));
}

void TAboutForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  DrawPicture();  // now on the screen it shows on
  if (windowHandle()) {
    connect(windowHandle(), &QWindow::screenChanged, this, &TAboutForm::DrawPicture,
            Qt::UniqueConnection);
  }
}

}  // namespace k58
