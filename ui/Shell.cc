#include "ui/Shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <cstdio>

namespace k58 {
namespace {

const QStringList kFilters = {QStringLiteral("RDS settings (*.trq)"),
                              QStringLiteral("All files (*)")};

QString RunFileDialog(QWidget* parent, const QString& folder, QFileDialog::AcceptMode mode) {
  QFileDialog dialog(parent, QString(), folder);
  dialog.setAcceptMode(mode);
  dialog.setNameFilters(kFilters);
  dialog.setDefaultSuffix(QStringLiteral("trq"));
  dialog.setOption(QFileDialog::ReadOnly, false);
  if (mode == QFileDialog::AcceptOpen) {
    dialog.setFileMode(QFileDialog::ExistingFile);
  } else {
    dialog.setFileMode(QFileDialog::AnyFile);  // Qt asks before overwriting an existing file
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

}  // namespace

QString DesktopShell::GetOpenPath(QWidget* parent, const QString& folder) {
  return RunFileDialog(parent, folder, QFileDialog::AcceptOpen);
}

QString DesktopShell::GetSavePath(QWidget* parent, const QString& folder) {
  return RunFileDialog(parent, folder, QFileDialog::AcceptSave);
}

void DesktopShell::ShowError(QWidget* parent, const QString& caption, const QString& text) {
  if (errors_ == Errors::kOnStandardError) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(text));
    return;
  }
  QMessageBox::critical(parent, caption, text, QMessageBox::Ok);
}

Shell::SaveAnswer DesktopShell::AskToSave(QWidget* parent, const QString& caption,
                                          const QString& text) {
  // Nobody is there to answer in a scripted run: what is changed stays unsaved, as it would
  // without the question.
  if (errors_ == Errors::kOnStandardError) return SaveAnswer::kDiscard;
  QMessageBox box(QMessageBox::Warning, caption, text,
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
  box.setDefaultButton(QMessageBox::Save);
  box.setEscapeButton(QMessageBox::Cancel);
  switch (box.exec()) {
    case QMessageBox::Save:
      return SaveAnswer::kSave;
    case QMessageBox::Discard:
      return SaveAnswer::kDiscard;
    default:
      return SaveAnswer::kCancel;
  }
}

bool DesktopShell::OpenUrl(const QUrl& url) {
  return HasViewerFor(url) && QDesktopServices::openUrl(url);
}

void DesktopShell::RunModal(QDialog& dialog) { dialog.exec(); }

}  // namespace k58
