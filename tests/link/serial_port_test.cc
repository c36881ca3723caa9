// The serial-port backend against a pseudo-terminal, with a small encoder emulator on the other
// side in a thread of its own, as a real K58 would sit behind /dev/ttyUSB0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "link/encoder_link.h"
#include "link/memory_decoder.h"
#include "link/presence.h"
#include "link/serial_port_driver.h"
#include "link/simulated_encoder.h"
#include "link/upload.h"
#include "support/link_fixtures.h"
#include "support/pty_encoder.h"

namespace k58 {
namespace {

using testing::PtyEncoder;

TEST(SerialPortDriver, UploadsThroughAPseudoTerminal) {
  PtyEncoder encoder;
  ASSERT_FALSE(encoder.path().empty());
  SerialPortDriver driver(encoder.path());
  EncoderLink link(driver);
  ASSERT_EQ(PollPresence(link).presence, Presence::kPresent);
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

// Each cause of an absence is told apart: no such port, a port this user may not open, and
// what is no encoder's port.
// The presence a poll of the port finds, as a user without root's rights: root opens a file
// whatever its permissions, so a run as root polls from a child that has given them up.
int PresenceOfPortAsUser(const std::string& path) {
  const auto poll = [&path] {
    SerialPortDriver driver(path);
    EncoderLink link(driver);
    return static_cast<int>(PollPresence(link).presence);
  };
  if (::geteuid() != 0) return poll();
  const pid_t child = ::fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    _exit(::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 ? poll() : 99);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SerialPortDriver, MissingPortNoPermissionOrNotATerminal) {
  const std::filesystem::path unreadable =
      std::filesystem::temp_directory_path() / "k58_unreadable_port";
  { std::ofstream(unreadable) << ""; }
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  const std::pair<std::string, Presence> cases[] = {
      {"/nonexistent/ttyUSB9", Presence::kNoSuchPort},
      {"/dev/ttyK58-none", Presence::kNoSuchPort},
      {unreadable.string(), Presence::kNoPermission},
      {"/dev/null", Presence::kAbsent},
  };
  for (const auto& [path, presence] : cases) {
    EXPECT_EQ(PresenceOfPortAsUser(path), static_cast<int>(presence)) << path;
  }
  std::filesystem::remove(unreadable);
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

namespace k58 {
namespace {

using testing::PtyEncoder;

TEST(SerialPortDriver, SecondOpenerIsRefusedAsInUse) {
  PtyEncoder encoder;
  SerialPortDriver first(encoder.path());
  EncoderLink holder(first);
  ASSERT_TRUE(ConnectEncoder(holder));

  SerialPortDriver second(encoder.path());
  DeviceHandle handle = 0;
  EXPECT_EQ(second.OpenEx("12345678", kOpenBySerialNumber, &handle), driver_status::kDeviceInUse);
  EXPECT_EQ(handle, 0u);
  EncoderLink other(second);
  EXPECT_EQ(PollPresence(other).presence, Presence::kInUse);
  EXPECT_EQ(other.open_status(), driver_status::kDeviceInUse);

  holder.Close();
  EXPECT_EQ(PollPresence(other).presence, Presence::kPresent);
}

// A signal that interrupts the wait for a reply (a timer of the program, a debugger) must not
// cost the page: the wait goes on until its own deadline.
TEST(SerialPortDriver, TimerSignalsDuringTheWaitAreNoFailure) {
  PtyEncoder encoder({.reply_delay = std::chrono::milliseconds(25)});
  SerialPortDriver driver(encoder.path());
  EncoderLink link(driver);
  ASSERT_TRUE(ConnectEncoder(link));

  struct sigaction tick {};
  tick.sa_handler = [](int) {};
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGALRM, &tick, &previous), 0);  // no SA_RESTART: poll() gets EINTR
  const itimerval every_2ms{{0, 2000}, {0, 2000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every_2ms, nullptr), 0);

  SteadyClock clock;
  Uploader uploader(link, clock, {});
  testing::RecordingObserver observer;
  StationSettings settings;
  settings.PI = "C008";
  PsFrameList frames;
  const SendOutcome outcome = uploader.Send(settings, frames, observer);

  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(outcome, SendOutcome::kPassed) << observer.panel0.back();
  EXPECT_EQ(DecodeEncoderMemory(encoder.memory()).pi, 0xC008);
}

}  // namespace
}  // namespace k58
