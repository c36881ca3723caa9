// The window under test on the simulated encoder, with a shell that answers its dialogs from
// queues and notes what it showed, so that nothing waits for a user.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDialog>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <deque>
#include <memory>
#include <ostream>
#include <vector>

#include "link/clock.h"
#include "link/encoder_link.h"
#include "link/simulated_encoder.h"
#include "ui/Main.h"
#include "ui/Shell.h"
#include "ui/Storage.h"

// Texts in a failure's message as text, not as code units.
inline void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }

namespace k58 {

// Answers the window's questions from queues and notes what it showed, so nothing blocks.
class FakeShell final : public Shell {
 public:
  std::deque<QString> open_answers;
  std::deque<QString> save_answers;
  int open_asks = 0;
  int save_asks = 0;
  QStringList errors;
  QString error_caption;
  std::vector<QUrl> opened;
  bool can_open_chm = true;
  bool can_open_anything = true;
  int modal_runs = 0;

  QStringList dialog_folders;  // where each file dialog started
  // Answers to "save the changes?", Discard when none is left; the questions asked.
  std::deque<SaveAnswer> save_question_answers;
  QStringList save_questions;

  QString GetOpenPath(QWidget*, const QString& folder) override {
    dialog_folders << folder;
    return Next(open_answers, open_asks);
  }
  QString GetSavePath(QWidget*, const QString& folder) override {
    dialog_folders << folder;
    return Next(save_answers, save_asks);
  }
  void ShowError(QWidget*, const QString& caption, const QString& text) override {
    error_caption = caption;
    errors << text;
  }
  SaveAnswer AskToSave(QWidget*, const QString&, const QString& text) override {
    save_questions << text;
    if (save_question_answers.empty()) return SaveAnswer::kDiscard;
    const SaveAnswer answer = save_question_answers.front();
    save_question_answers.pop_front();
    return answer;
  }
  bool OpenUrl(const QUrl& url) override {
    opened.push_back(url);  // every address asked for
    return can_open_anything && (can_open_chm || !url.path().endsWith(".chm"));
  }
  void RunModal(QDialog&) override { ++modal_runs; }

 private:
  static QString Next(std::deque<QString>& answers, int& asks) {
    ++asks;
    if (answers.empty()) return {};
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override { QSettings(kOrganisation, kApplication).clear(); }

  TMainForm& Form() {
    if (!form_) {
      form_ = std::make_unique<TMainForm>(link, clock, shell);
      form_->show();
    }
    return *form_;
  }

  QString WriteFile(const QString& name, const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
  }

  static QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  SteadyClock clock;
  SimulatedEncoder sim{clock};
  EncoderLink link{sim};
  FakeShell shell;
  QTemporaryDir dir;
  std::unique_ptr<TMainForm> form_;
};

}  // namespace k58
