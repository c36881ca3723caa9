#include "ui/WindowSize.h"

#include <QGuiApplication>
#include <QLayout>
#include <QWidget>

namespace k58 {
namespace {

// A window with a title, a system menu, minimize and close, but no maximize: without
// CustomizeWindowHint, Qt adds every button back whatever the other flags say.
void OfferNoMaximize(QWidget* window) {
  const Qt::WindowFlags type = window->windowFlags() & Qt::WindowType_Mask;
  Qt::WindowFlags flags = type | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (type == Qt::Window) flags |= Qt::WindowMinimizeButtonHint;
  window->setWindowFlags(flags);
}

}  // namespace

bool WindowSystemSetsSizes() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void FixWindowSize(QWidget* window, QSize size) {
  OfferNoMaximize(window);
  if (!WindowSystemSetsSizes()) {
    window->setFixedSize(size);
    return;
  }
  window->setMinimumSize(size);
  window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  window->resize(size);
}

void FixWindowSizeToLayout(QWidget* window) {
  OfferNoMaximize(window);
  window->layout()->setSizeConstraint(WindowSystemSetsSizes() ? QLayout::SetMinimumSize
                                                              : QLayout::SetFixedSize);
}

}  // namespace k58
