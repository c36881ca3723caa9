#pragma once

#include <QSize>

class QWidget;

namespace k58 {

// The size of a window whose content is laid out for one size.
//
// Where the window manager honours a fixed size (X11, Windows), the window keeps exactly its
// size and offers no maximize. Under Wayland it cannot refuse: the title bar Qt draws there has
// a maximize button whatever the window asks, the compositor may maximize a window on its own
// (weston's Super+Shift+M), and a compositor such as weston ends a client at once when its
// window keeps another size than the maximized one it was given. There the window only refuses
// to be smaller than its content: larger, it shows its content at the content's own size.
void FixWindowSize(QWidget* window, QSize size);

// The same for a window whose layout gives its size: it follows the layout's size.
void FixWindowSizeToLayout(QWidget* window);

// Whether the window system may give a window any size, whatever the window asks.
[[nodiscard]] bool WindowSystemSetsSizes();

}  // namespace k58
