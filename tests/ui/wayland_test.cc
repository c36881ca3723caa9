// The window under a real Wayland compositor: weston, headless, started by the test. Weston
// ends a client whose window keeps another size than the maximized one it was given; the
// program must survive every size the compositor asks for. Without weston this test fails; it
// never skips.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "link/simulated_encoder.h"
#include "support/child_process.h"
#include "ui/Main.h"
#include "ui/Preview.h"
#include "ui/WindowSize.h"

namespace k58 {
namespace {

constexpr int kWaitMs = 5000;

// Asks the window system to maximize `window`, has it paint at the size it then has, and puts it
// back as the title bar's button does. A fixed `content` keeps its size throughout.
void MaximizeAndRestore(QWidget* window, QWidget* content = nullptr) {
  const QSize normal = window->size();
  const QSize content_size = content ? content->size() : QSize();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->windowHandle()->showMaximized();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return window->isMaximized() && window->width() > normal.width(); }, kWaitMs))
      << "never maximized: " << window->width() << "x" << window->height();
  window->repaint();  // the commit at which a compositor checks the size
  QTest::qWait(200);
  if (content) {
    EXPECT_EQ(content->size(), content_size);  // the content keeps its own size
  }
  window->windowHandle()->setWindowStates(Qt::WindowNoState);
  // A window sized by its layout may come back a little taller, its wrapped lines laid out anew.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return !window->isMaximized() && (!content || window->size() == normal); }, kWaitMs))
      << "not restored: " << window->width() << "x" << window->height();
  window->repaint();
  QTest::qWait(200);
}

TEST(Wayland, MaximizingTheWindowAndThePreviewIsHarmless) {
  ASSERT_TRUE(WindowSystemSetsSizes()) << QGuiApplication::platformName().toStdString();
  SteadyClock clock;
  SimulatedEncoder sim{clock};
  EncoderLink link{sim};
  DesktopShell shell(DesktopShell::Errors::kOnStandardError);
  TMainForm form(link, clock, shell);
  form.show();
  MaximizeAndRestore(&form, form.centralWidget());
  form.miPreviewClick();
  ASSERT_NE(form.PreviewForm, nullptr);
  MaximizeAndRestore(form.PreviewForm);
  // Still connected: a protocol error would have ended the program before this line.
  EXPECT_TRUE(form.windowHandle()->isExposed());
}

// Weston on a socket of its own, headless, until the test program ends.
class Weston {
 public:
  explicit Weston(const QString& runtime_dir)
      : socket_(QStringLiteral("k58-test-%1").arg(QCoreApplication::applicationPid())),
        runtime_dir_(runtime_dir) {}
  ~Weston() {
    if (!process_) return;
    process_->Signal(SIGTERM);  // weston then ends the clients it started too
    (void)process_->Wait(std::chrono::seconds(5));
  }
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;

  bool Start() {
    const std::string log = QDir(runtime_dir_).filePath("weston.log").toStdString();
    // The compositor ends with the test program, even when a protocol error ends that at once.
    process_ = std::make_unique<testing::ChildProcess>(
        "/usr/bin/setpriv",
        std::vector<std::string>{"--pdeathsig", "TERM", "/usr/bin/weston",
                                 "--backend=headless-backend.so", "--use-pixman", "--idle-time=0",
                                 "--socket=" + socket_.toStdString(), "--log=" + log});
    const QString socket_path = QDir(runtime_dir_).filePath(socket_);
    for (int waited = 0; waited < kWaitMs; waited += 20) {
      if (QFileInfo::exists(socket_path)) return true;
      if (!process_->running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  [[nodiscard]] const QString& socket() const { return socket_; }

 private:
  QString socket_;
  QString runtime_dir_;
  std::unique_ptr<testing::ChildProcess> process_;
};

}  // namespace
}  // namespace k58

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QTemporaryDir runtime;  // the compositor's socket and the user's configuration
  ::chmod(runtime.path().toLocal8Bit().constData(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  setenv("XDG_CONFIG_HOME", runtime.path().toLocal8Bit().constData(), 1);
  k58::Weston weston(runtime.path());
  if (!weston.Start()) {
    std::fprintf(stderr, "weston did not start (is the weston package installed?)\n");
    return 1;
  }
  setenv("WAYLAND_DISPLAY", weston.socket().toLocal8Bit().constData(), 1);
  setenv("QT_QPA_PLATFORM", "wayland", 1);
  QApplication app(argc, argv);
  k58::SetUpApplication();
  return RUN_ALL_TESTS();
}
