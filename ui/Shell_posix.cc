// The desktop on Linux and other freedesktop systems.
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

#include "ui/Shell.h"

// The help's folder relative to the program's, as the build installs them (bin/ and share/).
#ifndef K58_HELP_FROM_PROGRAM
#define K58_HELP_FROM_PROGRAM "../share/confk58"
#endif

namespace k58 {

// On freedesktop systems Qt hands every address to xdg-open and reports success once that has
// started, even when nothing then opens the file; xdg-mime tells beforehand. Where it cannot be
// asked, the answer is left to the desktop.
bool HasViewerFor(const QUrl& url) {
  const QString xdg_mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (xdg_mime.isEmpty()) return true;
  const QString type = url.isLocalFile() ? QMimeDatabase().mimeTypeForFile(url.toLocalFile()).name()
                                         : QStringLiteral("x-scheme-handler/") + url.scheme();
  QProcess query;
  query.start(xdg_mime, {QStringLiteral("query"), QStringLiteral("default"), type});
  constexpr int kQueryTimeoutMs = 3000;
  if (!query.waitForFinished(kQueryTimeoutMs) || query.exitStatus() != QProcess::NormalExit) {
    query.kill();
    query.waitForFinished(kQueryTimeoutMs);
    return true;
  }
  return !query.readAllStandardOutput().trimmed().isEmpty();
}

// Installed, the help is architecture-independent data below share/; in the build tree it sits
// beside the program, and a help found there comes first. The compiled help has no viewer on
// most of these desktops, so the HTML pages are offered before it.
HelpPlace LocateHelp(const QString& program_dir) {
  const auto place = [](const QDir& dir) {
    return HelpPlace{dir.filePath(QStringLiteral("help")),
                     dir.filePath(QStringLiteral("TarqK58.chm")), true};
  };
  const HelpPlace beside = place(QDir(program_dir));
  if (QFileInfo::exists(QDir(beside.html_folder).filePath(QStringLiteral("index.html"))) ||
      QFileInfo::exists(beside.chm)) {
    return beside;
  }
  return place(QDir(
      QDir::cleanPath(program_dir + QLatin1Char('/') + QStringLiteral(K58_HELP_FROM_PROGRAM))));
}

}  // namespace k58
