// The window's file handling and help where they meet Windows: device names, a file another
// program holds open while it is saved over, and the compiled help beside the program.
#include <gtest/gtest.h>
#include <windows.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "ui/Shell.h"
#include "ui/main_form_fixture.h"

namespace k58 {
namespace {

// A device name reaches a device wherever the path points; it is refused before it is opened.
TEST_F(MainFormTest, DeviceNamesAreRefusedAtOnce) {
  TMainForm& f = Form();
  f.DPS->setText("KEEP");
  for (const QString& path : {QStringLiteral("NUL"), dir.filePath("con.trq")}) {
    EXPECT_FALSE(f.OpenFile(path));
    EXPECT_TRUE(shell.errors.last().endsWith("\". Not a regular file."))
        << shell.errors.last().toStdString();
    EXPECT_EQ(f.DPS->text(), "KEEP");
  }
}

// An editor may hold the file open without letting it be replaced: the save fails, says so, and
// leaves the file as it was, with no temporary file beside it.
TEST_F(MainFormTest, SavingOverAFileHeldOpenLeavesItIntact) {
  TMainForm& f = Form();
  const QByteArray old_content = "PI=ABCD\r\nPTY=1\r\n";
  const QString path = WriteFile("held.trq", old_content);
  const HANDLE held = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  shell.save_answers = {path};
  f.miSaveAsClick();
  ::CloseHandle(held);
  EXPECT_EQ(shell.errors, QStringList{"Stream write error."});
  EXPECT_EQ(ReadFile(path), old_content);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"held.trq"});  // no leftovers
}

// Windows has a viewer of its own for the compiled help beside the program, so it comes first;
// the pages are the way out when nothing opens it.
TEST_F(MainFormTest, HelpOpensTheCompiledHelpFirst) {
  TMainForm& f = Form();
  const QDir program_dir(QCoreApplication::applicationDirPath());
  const HelpPlace help = LocateHelp(program_dir.path());
  EXPECT_EQ(help.chm, program_dir.filePath("TarqK58.chm"));
  EXPECT_EQ(help.html_folder, program_dir.filePath("help"));
  const QUrl chm_url = QUrl::fromLocalFile(help.chm);
  const QUrl html_url = QUrl::fromLocalFile(program_dir.filePath("help/index.html"));

  f.miHelpClick();
  EXPECT_EQ(shell.errors, QStringList{"The help is missing. It belongs in the folder \"" +
                                      QDir::toNativeSeparators(help.html_folder) + "\"."});
  QFile(help.chm).open(QIODevice::WriteOnly);
  program_dir.mkpath("help");
  QFile(program_dir.filePath("help/index.html")).open(QIODevice::WriteOnly);
  shell.errors.clear();
  f.miHelpClick();
  EXPECT_EQ(shell.opened, std::vector<QUrl>{chm_url});
  shell.opened.clear();
  shell.can_open_chm = false;
  f.miHelpClick();
  QFile::remove(help.chm);
  QFile::remove(program_dir.filePath("help/index.html"));
  program_dir.rmdir("help");
  EXPECT_EQ(shell.opened, (std::vector<QUrl>{chm_url, html_url}));
  EXPECT_TRUE(shell.errors.isEmpty());
}

}  // namespace
}  // namespace k58
