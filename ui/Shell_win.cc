// The desktop on Windows.
#include <QDir>

#include "ui/Shell.h"

namespace k58 {

// The system's "open" itself fails when no program is associated: nothing need be asked first.
bool HasViewerFor(const QUrl&) { return true; }

// The help sits beside the program, and the compiled help has the system's own viewer.
HelpPlace LocateHelp(const QString& program_dir) {
  const QDir dir(program_dir);
  return HelpPlace{dir.filePath(QStringLiteral("help")),
                   dir.filePath(QStringLiteral("TarqK58.chm")), false};
}

}  // namespace k58
