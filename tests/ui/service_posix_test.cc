// The window and a running `k58ctl serve` sharing one encoder behind a pseudo-terminal: the
// window, opened first, lets the encoder go when the service appears, shows its presence as the
// service reports it, sends through it and opens what it holds.
#include <gtest/gtest.h>

#include "link/backends.h"
#include "support/pty_encoder.h"
#include "support/serve_harness.h"
#include "ui/main_form_fixture.h"

namespace k58 {
namespace {

TEST(WindowAndService, TheWindowLetsTheEncoderGoAndSendsThroughTheService) {
  testing::PtyEncoder encoder;
  ASSERT_FALSE(encoder.path().empty());
  testing::TempDir dir;
  const std::string station = dir.Write("station.trq", testing::kStation);
  SteadyClock clock;
  BackendOptions options;
  options.port = encoder.path();
  Backend backend = MakeBackend(options, clock);
  EncoderLink link(*backend.driver);
  FakeShell shell;
  TMainForm form(link, clock, shell);
  form.Timer1Timer();  // the window opens the encoder, and holds it
  const QString present = form.StatusBar1->PanelText(1);

  testing::ServeProcess serve(station, {"--port", encoder.path()});
  ASSERT_NE(serve.port(), 0);
  ASSERT_TRUE(serve.process().WaitForErr("K58 is in use by another program", testing::kPatience));
  form.UseService("127.0.0.1:" + std::to_string(serve.port()), EncoderIdentity(options));
  form.Timer1Timer();  // the service is there: the window lets the encoder go
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED")) << "the service has it";
  form.Timer1Timer();
  EXPECT_EQ(form.StatusBar1->PanelText(1), present);
  EXPECT_TRUE(form.SendToRDSBtn->isEnabled());

  form.Text->setText("From the window");
  form.PTY->setCurrentIndex(5);
  form.SendToRDSBtnClick();
  EXPECT_TRUE(form.StatusBar1->PanelText(0).startsWith("Verification PASSED ,completed in "))
      << form.StatusBar1->PanelText(0).toStdString();
  EXPECT_NE(serve.NextUpload().find(" sent by tcp 127.0.0.1:"), std::string::npos);
  testing::Client client(serve.port());
  EXPECT_EQ(testing::ReadSettings(client.Show()).TEXT, "From the window");
  EXPECT_TRUE(shell.errors.isEmpty()) << shell.errors.join(" | ").toStdString();

  // File > Open On-Air Settings: what the service holds, in place of the fields' values.
  form.Text->setText("Edited");
  form.PTY->setCurrentIndex(9);
  form.miOpenOnAirClick();
  EXPECT_EQ(form.Text->text(), "From the window");
  EXPECT_EQ(form.PTY->currentIndex(), 5);
}

}  // namespace
}  // namespace k58
