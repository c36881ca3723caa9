// The window with Windows' own platform plugin (under Wine, on an X server), reaching the encoder
// the way confk58.exe does: through FTDI's D2XX driver, which is the stand-in ftd2xx.dll when
// the test program has one beside it. What the window shows is read from its widgets.
//   --gtest_filter=Window.D2xxPresent     run beside the stand-in DLL
//   --gtest_filter=Window.D2xxMissing     run with no ftd2xx.dll anywhere
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "link/backends.h"
#include "link/clock.h"
#include "link/encoder_link.h"
#include "ui/Main.h"
#include "ui/PresenceView.h"
#include "ui/Shell.h"
#include "ui/ruler_measure.h"

namespace k58 {
namespace {

constexpr int kWaitMs = 10000;

class WindowOverUsb {
 public:
  WindowOverUsb()
      : backend_(MakeBackend(BackendOptions{}, clock_)),
        link_(*backend_.driver),
        shell_(DesktopShell::Errors::kOnStandardError),
        form_(link_, clock_, shell_) {
    form_.ShowBackendHint(QString::fromStdString(backend_.hint));
    form_.show();
  }
  TMainForm& form() { return form_; }
  QString Panel(int panel) const { return form_.StatusBar1->PanelText(panel); }

 private:
  SteadyClock clock_;
  Backend backend_;
  EncoderLink link_;
  DesktopShell shell_;
  TMainForm form_;
};

TEST(Window, D2xxPresent) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("windows"));
  WindowOverUsb window;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.form(), kWaitMs));
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return window.Panel(1) == QLatin1String(kEncoderPresent); }, kWaitMs))
      << window.Panel(1).toStdString();
  EXPECT_EQ(window.Panel(0), QStringLiteral("Ready"));  // no hint: the driver is there
}

TEST(Window, D2xxMissing) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("windows"));
  WindowOverUsb window;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.form(), kWaitMs));
  EXPECT_EQ(window.Panel(1), QLatin1String(kEncoderAbsent));
  EXPECT_EQ(window.Panel(0).toStdString(),
            "ftd2xx.dll was not found: install FTDI's D2XX driver for the K58's USB chip");
}

// The sans and fixed fonts of the Wine prefix keep the 64 characters of DPS and TEXT under the
// rulers' ticks, as on Linux.
TEST(Window, FullTextFieldsStandUnderTheirTicks) {
  WindowOverUsb window;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.form(), kWaitMs));
  ExpectEveryCharacterUnderItsTick(window.form().DPS, window.form().PB1);
  ExpectEveryCharacterUnderItsTick(window.form().Text, window.form().PB2);
}

}  // namespace
}  // namespace k58

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "windows");
  QApplication app(argc, argv);
  k58::SetUpApplication();
  return RUN_ALL_TESTS();
}
