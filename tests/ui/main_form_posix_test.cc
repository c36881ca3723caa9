// The window's file handling and desktop shell where they meet POSIX systems: FIFOs and devices,
// a write cut short by a file-size limit, xdg-mime standing between Qt and xdg-open, and the help
// below share/ as packages install it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>

#include "ui/Shell.h"
#include "ui/main_form_fixture.h"

namespace k58 {
namespace {

// A FIFO without a writer and a device are refused at once instead of freezing the window.
TEST_F(MainFormTest, FifosAndDevicesAreRefusedAtOnce) {
  TMainForm& f = Form();
  f.DPS->setText("KEEP");
  const QString fifo = dir.filePath("fifo.trq");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  for (const QString& path : {fifo, QStringLiteral("/dev/zero")}) {
    EXPECT_FALSE(f.OpenFile(path));
    EXPECT_EQ(shell.errors.last(), "Cannot open file \"" + path + "\". Not a regular file.");
    EXPECT_EQ(f.DPS->text(), "KEEP");
  }
}

TEST_F(MainFormTest, FailingSaveLeavesTheOldFileIntact) {
  TMainForm& f = Form();
  const QByteArray old_content = "PI=ABCD\r\nPTY=1\r\n";
  const QString path = WriteFile("keep.trq", old_content);
  shell.save_answers = {path};
  f.DPS->setText(QString(64, QLatin1Char('X')));
  // The file-size limit makes the write fail part-way, as a full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 40;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  f.miSaveAsClick();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_EQ(shell.errors, QStringList{"Stream write error."});
  EXPECT_EQ(ReadFile(path), old_content);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.trq"});  // no leftovers
}

// Where the desktop has no program for a kind of file, Qt would still report it opened once
// xdg-open has started; the desktop shell asks xdg-mime first and opens nothing.
TEST(DesktopShell, OpensNothingTheDesktopHasNoProgramFor) {
  QTemporaryDir bin;
  const QString asked = bin.filePath("asked");
  const QString launched = bin.filePath("launched");
  auto script = [&](const QString& name, const QString& body) {
    QFile file(bin.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
  };
  script("xdg-mime", "echo \"$@\" >> '" + asked + "'");  // knows no program for anything
  script("xdg-open", "touch '" + launched + "'");
  const QByteArray old_path = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");
  QFile(bin.filePath("TarqK58.chm")).open(QIODevice::WriteOnly);
  DesktopShell shell;
  const bool help_opened = shell.OpenUrl(QUrl::fromLocalFile(bin.filePath("TarqK58.chm")));
  const bool web_opened = shell.OpenUrl(QUrl("https://www.example.com/"));
  qputenv("PATH", old_path);
  EXPECT_FALSE(help_opened);
  EXPECT_FALSE(web_opened);
  EXPECT_FALSE(QFile::exists(launched));
  QFile file(asked);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(),
            "query default application/vnd.ms-htmlhelp\nquery default x-scheme-handler/https\n");
}

TEST_F(MainFormTest, HelpOpensItsHtmlPagesOrTheHelpFileOrSaysWhereTheyAre) {
  // The help beside the test program, as the build puts it beside confk58; with none there, the
  // window names the folder the package installs it in.
  TMainForm& f = Form();
  const QDir program_dir(QCoreApplication::applicationDirPath());
  const QString chm = program_dir.filePath("TarqK58.chm");
  const QString html = program_dir.filePath("help/index.html");
  const QUrl chm_url = QUrl::fromLocalFile(chm);
  const QUrl html_url = QUrl::fromLocalFile(html);
  const QString installed = QDir::cleanPath(program_dir.filePath("../share/confk58/help"));
  const QString missing = "The help is missing. It belongs in the folder \"" + installed + "\".";
  const QString no_viewer = "No program here can show the help. Its pages are in the folder \"" +
                            program_dir.filePath("help") + "\".";
  struct Case {
    bool chm;
    bool html;
    bool viewer_for_chm;
    bool any_viewer;
    std::vector<QUrl> asked;
    QString message;  // empty when the help was shown
  };
  const Case cases[] = {
      {false, false, true, true, {}, missing},
      {true, false, true, true, {chm_url}, ""},
      {true, true, true, true, {html_url}, ""},  // the HTML pages first
      {true, true, false, true, {html_url}, ""},
      {true, false, false, true, {chm_url}, no_viewer},
      {true, true, true, false, {html_url, chm_url}, no_viewer},
      {false, true, false, false, {html_url}, no_viewer},
  };
  for (const Case& c : cases) {
    if (c.chm) QFile(chm).open(QIODevice::WriteOnly);
    if (c.html) {
      program_dir.mkpath("help");
      QFile(html).open(QIODevice::WriteOnly);
    }
    shell.opened.clear();
    shell.errors.clear();
    shell.can_open_chm = c.viewer_for_chm;
    shell.can_open_anything = c.any_viewer;
    f.miHelpClick();
    QFile::remove(chm);
    QFile::remove(html);
    const auto context = ::testing::Message()
                         << c.chm << c.html << c.viewer_for_chm << c.any_viewer;
    EXPECT_EQ(shell.opened, c.asked) << context;
    EXPECT_EQ(shell.errors, c.message.isEmpty() ? QStringList() : QStringList{c.message})
        << context;
  }
  program_dir.rmdir("help");
}

// Installed, the help is below share/ beside the program's bin/; in the build tree it is beside the
// program, and a help there comes first.
TEST(LocateHelp, FindsTheHelpBesideTheProgramElseBelowShare) {
  QTemporaryDir root;
  QDir dir(root.path());
  const QString bin = dir.filePath("bin");
  const QString share = dir.filePath("share/confk58");
  struct Case {
    std::vector<const char*> files;  // below the root
    QString place;                   // where the help is looked for
  };
  const Case cases[] = {
      {{}, share},
      {{"share/confk58/help/index.html"}, share},
      {{"share/confk58/TarqK58.chm"}, share},
      {{"bin/help/index.html", "share/confk58/help/index.html"}, bin},
      {{"bin/TarqK58.chm", "share/confk58/TarqK58.chm"}, bin},
      {{"bin/help/fields.html", "share/confk58/help/index.html"}, share},  // no start page
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(dir.removeRecursively() && dir.mkpath("bin"));
    for (const char* file : c.files) {
      ASSERT_TRUE(dir.mkpath(QFileInfo(dir.filePath(file)).path()));
      ASSERT_TRUE(QFile(dir.filePath(file)).open(QIODevice::WriteOnly));
    }
    const HelpPlace help = LocateHelp(bin);
    const auto context = ::testing::Message() << c.files.size() << " " << c.place.toStdString();
    EXPECT_EQ(help.html_folder, c.place + "/help") << context;
    EXPECT_EQ(help.chm, c.place + "/TarqK58.chm") << context;
    EXPECT_TRUE(help.html_first) << context;
  }
}

}  // namespace
}  // namespace k58
