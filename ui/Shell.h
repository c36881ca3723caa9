#pragma once

#include <QString>
#include <QUrl>

class QDialog;
class QWidget;

namespace k58 {

// Everything the window asks of the desktop: the file dialogs, the standard error box, opening
// a document or web address, and modal boxes. Tests replace it, so that nothing blocks.
class Shell {
 public:
  // The user's answer when changed settings would be lost.
  enum class SaveAnswer { kSave, kDiscard, kCancel };

  virtual ~Shell() = default;
  // The chosen path, or an empty text when the user cancelled. The dialog starts in `folder`
  // (the working directory when it is empty).
  virtual QString GetOpenPath(QWidget* parent, const QString& folder) = 0;
  // The chosen path after the overwrite question, or an empty text when the user cancelled.
  virtual QString GetSavePath(QWidget* parent, const QString& folder) = 0;
  virtual void ShowError(QWidget* parent, const QString& caption, const QString& text) = 0;
  // Asks whether to save before changes are lost: Save, Discard or Cancel, Save the default and
  // Esc for Cancel.
  virtual SaveAnswer AskToSave(QWidget* parent, const QString& caption, const QString& text) = 0;
  // Asks the desktop to open a file or web address; false when nothing could open it.
  virtual bool OpenUrl(const QUrl& url) = 0;
  virtual void RunModal(QDialog& dialog) = 0;
};

// The real desktop: Qt's file dialogs and message box, and the desktop's "open". In a scripted
// run (a screenshot) nobody is there to press OK: errors then go to standard error instead of a
// box.
class DesktopShell final : public Shell {
 public:
  enum class Errors { kInABox, kOnStandardError };
  explicit DesktopShell(Errors errors = Errors::kInABox) : errors_(errors) {}

  QString GetOpenPath(QWidget* parent, const QString& folder) override;
  QString GetSavePath(QWidget* parent, const QString& folder) override;
  void ShowError(QWidget* parent, const QString& caption, const QString& text) override;
  SaveAnswer AskToSave(QWidget* parent, const QString& caption, const QString& text) override;
  bool OpenUrl(const QUrl& url) override;
  void RunModal(QDialog& dialog) override;

 private:
  Errors errors_;
};

// The platform's part of the desktop (Shell_posix.cc, Shell_win.cc).

// Whether the desktop has a program for `url`; true where it cannot be asked beforehand.
[[nodiscard]] bool HasViewerFor(const QUrl& url);

// Where the user's help of the program in `program_dir` is: the HTML pages (index.html and the
// others in one folder) and the compiled help.
struct HelpPlace {
  QString html_folder;
  QString chm;      // TarqK58.chm
  bool html_first;  // whether the pages are offered before the compiled help
};
[[nodiscard]] HelpPlace LocateHelp(const QString& program_dir);

}  // namespace k58
