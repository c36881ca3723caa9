// The floor of the start-up benchmark: a bare Qt 6 window of the same size, shown and closed.
// With --label it shows one line of text, which makes Qt load its font database as every window
// that shows text must. Both quit once the window has painted itself.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <cstring>

// Quits once the window has painted itself for the first time.
class QuitWhenPainted : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      QTimer::singleShot(0, qApp, &QApplication::quit);
    }
    return false;
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare window"));
  window.setFixedSize(663, 290);
  if (argc > 1 && std::strcmp(argv[1], "--label") == 0) {
    auto* label = new QLabel(QStringLiteral("Ready"), &window);
    label->move(4, 4);
  }
  window.installEventFilter(new QuitWhenPainted(&window));
  window.show();
  return QApplication::exec();
}
