// confk58: the window of confK58, the Model K58 RDS/RBDS encoder tool.
#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <functional>
#include <string_view>

#include "link/backends.h"
#include "serve/client.h"
#include "ui/Main.h"
#include "ui/QuitWhenPainted.h"

namespace {

// --help and --version need no display: they are answered before the window system is reached.
bool AnswersWithoutWindow(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // As a string_view, the argument is compared by its text; == on two char pointers would
    // compare addresses.
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h" || arg == "--help-all" || arg == "--version" ||
        arg == "-v") {
      return true;
    }
  }
  return false;
}

// Any error that escapes an event handler (running out of memory, say) ends that one command with
// the standard error box; the program goes on.
class Application final : public QApplication {
 public:
  using QApplication::QApplication;
  // Empty until main has a window to show errors in. An exception caught before then is dropped
  // without a message.
  std::function<void(const std::exception&)> on_error;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      // The catch has to sit here, around a single delivery, because Qt does not support
      // exceptions passing through its event loop. With nested deliveries the innermost one
      // catches.
      return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
      if (on_error) on_error(error);
      // Tells Qt that the receiver did not handle the event.
      return false;
    }
  }
};

int Refuse(const char* message) {
  std::fprintf(stderr, "confk58: %s\n", message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the Application is constructed, since Qt reads this variable and loads the
  // platform plugin there.
  if (AnswersWithoutWindow(argc, argv)) qputenv("QT_QPA_PLATFORM", "minimal");
  Application app(argc, argv);
  k58::SetUpApplication();
  QApplication::setApplicationVersion(QStringLiteral(K58_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Configuration tool for the Model K58 RDS/RBDS encoder"));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption simulate(QStringLiteral("simulate"),
                                    QStringLiteral("Use the built-in simulated encoder."));
  const QCommandLineOption port(QStringLiteral("port"),
                                QStringLiteral("Reach the encoder through a serial port."),
                                QStringLiteral("PATH"));
  const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                      QStringLiteral("Write a PNG of the window and quit."),
                                      QStringLiteral("FILE"));
  const QCommandLineOption quit_when_shown(
      QStringLiteral("quit-when-shown"),
      QStringLiteral("Quit once the window has been shown and painted (start-up measurements)."));
  // The last argument is the default value, so parser.value(service) yields an address even when
  // the option is not given.
  const QCommandLineOption service(
      QStringLiteral("service"),
      QStringLiteral("Send through the k58ctl serve on this address when it holds the same "
                     "encoder (default %1).")
          .arg(QString::fromLatin1(k58::serve::kDefaultServiceAddress.data(),
                                   k58::serve::kDefaultServiceAddress.size())),
      QStringLiteral("ADDR:PORT"),
      QString::fromLatin1(k58::serve::kDefaultServiceAddress.data(),
                          k58::serve::kDefaultServiceAddress.size()));
  parser.addOptions({simulate, port, screenshot, quit_when_shown, service});
  parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("Settings file to open."),
                               QStringLiteral("[file]"));
  // Ends the process itself for --help, --version and an unknown option, so the code below sees
  // only well-formed options.
  parser.process(app);
  if (parser.positionalArguments().size() > 1) {
    return Refuse("too many arguments: give at most one settings file");
  }
  // value() is empty both for a missing --port and for one given as empty text; only isSet() tells
  // them apart.
  if (parser.isSet(port) && parser.value(port).isEmpty()) {
    return Refuse("--port needs a serial port path, not an empty text");
  }

  k58::BackendOptions options;
  options.simulate = parser.isSet(simulate);
  options.port = parser.value(port).toStdString();
  // Each object from here to the window is built on earlier ones. Locals are destroyed in reverse
  // order, so the window goes first, while the link, driver and clock still exist.
  k58::SteadyClock clock;
  k58::Backend backend = k58::MakeBackend(options, clock);
  k58::EncoderLink link(*backend.driver);
  // A scripted run has nobody to press OK: its errors go to standard error.
  k58::DesktopShell shell(parser.isSet(screenshot) ? k58::DesktopShell::Errors::kOnStandardError
                                                   : k58::DesktopShell::Errors::kInABox);

  k58::TMainForm window(link, clock, shell);
  window.UseService(parser.value(service).toStdString(), k58::EncoderIdentity(options));
  window.ShowBackendHint(QString::fromStdString(backend.hint));
  app.on_error = [&window](const std::exception& error) { window.ShowError(error); };
  // Centre minus half the window gives the top left corner: on a free area of 1920x1040 at 0,0 an
  // 800x600 window goes to (959-399, 519-299) = (560, 220).
  window.move(window.screen()->availableGeometry().center() - window.rect().center());
  // Installed before show(), so that the first show and paint events pass through the filter.
  if (parser.isSet(quit_when_shown)) window.installEventFilter(new k58::QuitWhenPainted(&window));
  window.show();
  // Stays true when no file is named, so the exit code then depends on the screenshot alone.
  bool opened = true;
  if (!parser.positionalArguments().isEmpty()) {
    opened = window.OpenFile(parser.positionalArguments().constFirst());
  }
  if (parser.isSet(screenshot)) {
    // Fires from the event loop that exec() starts. The locals captured by reference are still
    // alive then, because main does not return before exec() does.
    QTimer::singleShot(200, &window, [&] {
      const bool saved = window.grab().save(parser.value(screenshot), "PNG");
      if (!saved) std::fprintf(stderr, "confk58: cannot write the screenshot\n");
      // A file that failed to open still gets its screenshot, but the exit code is 1.
      QApplication::exit(saved && opened ? 0 : 1);
    });
  }
  return QApplication::exec();
}
