// The serial-port backend against a pseudo-terminal, with a small encoder emulator on the other
// side in a thread of its own, as a real K58 would sit behind /dev/ttyUSB0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "link/encoder_link.h"
#include "link/memory_decoder.h"
#include "link/presence.h"
#include "link/serial_port_driver.h"
#include "link/simulated_encoder.h"
#include "link/upload.h"
#include "support/link_fixtures.h"

namespace k58 {
namespace {

// The encoder side of a pseudo-terminal. A pseudo-terminal has no DTR line, so a pause in the
// traffic marks the start of a new upload instead.
class PtyEncoder {
 public:
  PtyEncoder() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    termios tio{};
    ::tcgetattr(master_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master_, TCSANOW, &tio);
    path_ = ::ptsname(master_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~PtyEncoder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
  }
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] EncoderMemory memory() {
    while (busy_) std::this_thread::yield();
    return protocol_.memory();
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) {
        protocol_.Reset();  // idle: the next byte is a greeting
        continue;
      }
      std::uint8_t bytes[64];
      const ssize_t got = ::read(master_, bytes, sizeof bytes);
      busy_ = true;
      for (ssize_t i = 0; i < got; ++i) {
        if (const auto reply = protocol_.Receive(bytes[i])) {
          (void)!::write(master_, &*reply, 1);
        }
      }
      busy_ = false;
    }
  }

  int master_ = -1;
  std::string path_;
  EncoderProtocol protocol_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> busy_ = false;
  std::thread thread_;
};

TEST(SerialPortDriver, UploadsThroughAPseudoTerminal) {
  PtyEncoder encoder;
  ASSERT_FALSE(encoder.path().empty());
  SerialPortDriver driver(encoder.path());
  EncoderLink link(driver);
  ASSERT_EQ(PollPresence(link).panel1, "K58 present");
  EXPECT_NE(link.SetDtr(), driver_status::kOk);  // no modem lines: failed and ignored

  SteadyClock clock;
  Uploader uploader(link, clock, {});
  testing::RecordingObserver observer;
  StationSettings settings;
  settings.PI = "C008";
  settings.DPS = "SERIAL LINE";
  settings.TEXT = "Over a pseudo-terminal";
  PsFrameList frames;
  ASSERT_EQ(uploader.Send(settings, frames, observer), SendOutcome::kPassed)
      << observer.panel0.back();
  const ReceiverView view = DecodeEncoderMemory(encoder.memory());
  EXPECT_EQ(view.pi, 0xC008);
  EXPECT_EQ(view.ps_frames, (std::vector<std::string>{" SERIAL ", "  LINE  "}));
  EXPECT_EQ(view.bad_blocks, 0);
}

TEST(SerialPortDriver, MissingPortOrNotATerminalIsAbsent) {
  for (const char* path : {"/nonexistent/ttyUSB9", "/dev/null"}) {
    SerialPortDriver driver(path);
    EncoderLink link(driver);
    EXPECT_EQ(PollPresence(link).panel1, "K58 absent") << path;
  }
}

TEST(SerialPortDriver, SilentPortTimesOutWithNothing) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  SerialPortDriver driver(::ptsname(master));
  EncoderLink link(driver);
  ASSERT_TRUE(ConnectEncoder(link));
  link.SetTimeouts(50, 50);
  EXPECT_EQ(link.ReadRx(1), 0u);
  ::close(master);
}

}  // namespace
}  // namespace k58
