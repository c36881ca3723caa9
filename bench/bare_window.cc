// The floor of the start-up benchmark: a bare Qt 6 window of the same size, shown and closed.
// With --label it shows one line of text, which makes Qt load its font database as every window
// that shows text must. Both quit once the window has painted itself.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

#include "ui/QuitWhenPainted.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare window"));
  window.setFixedSize(663, 290);
  if (argc > 1 && std::strcmp(argv[1], "--label") == 0) {
    auto* label = new QLabel(QStringLiteral("Ready"), &window);
    label->move(4, 4);
  }
  window.installEventFilter(new k58::QuitWhenPainted(&window));
  window.show();
  return QApplication::exec();
}
