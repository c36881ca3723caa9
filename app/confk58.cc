// confk58: the window of confK58, the Model K58 RDS/RBDS encoder tool.
#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "link/backends.h"
#include "ui/Main.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("confK58"));
  QApplication::setApplicationVersion(QStringLiteral(K58_VERSION));
  QApplication::setApplicationDisplayName(QString::fromLatin1(k58::kApplicationTitle));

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
  parser.addOptions({simulate, port, screenshot});
  parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("Settings file to open."),
                               QStringLiteral("[file]"));
  parser.process(app);

  k58::BackendOptions options;
  options.simulate = parser.isSet(simulate);
  options.port = parser.value(port).toStdString();
  k58::SteadyClock clock;
  k58::Backend backend = k58::MakeBackend(options, clock);
  k58::EncoderLink link(*backend.driver);
  k58::DesktopShell shell;

  k58::TMainForm window(link, clock, shell);
  window.move(window.screen()->availableGeometry().center() - window.rect().center());
  window.show();
  if (!parser.positionalArguments().isEmpty()) {
    window.OpenFile(parser.positionalArguments().constFirst());
  }
  if (parser.isSet(screenshot)) {
    QTimer::singleShot(200, &window, [&] {
      const bool saved = window.grab().save(parser.value(screenshot), "PNG");
      if (!saved) std::fprintf(stderr, "confk58: cannot write the screenshot\n");
      QApplication::exit(saved ? 0 : 1);
    });
  }
  return QApplication::exec();
}
