#include "link/presence.h"

#include <gtest/gtest.h>

#include "link/simulated_encoder.h"
#include "support/link_fixtures.h"

namespace k58 {
namespace {

using testing::RecordingDriver;

const PresencePoll kPresent = {Presence::kPresent, false};
const PresencePoll kFound = {Presence::kPresent, true};
const PresencePoll kAbsent = {Presence::kAbsent, true};

const std::vector<std::string> kConnectCalls = {"OpenEx",
                                                "ResetDevice",
                                                "SetUsbParameters(256,0)",
                                                "SetTimeouts(1000,1000)",
                                                "SetBaudRate(115200)",
                                                "SetFlowControl(0,17,19)",
                                                "SetDataCharacteristics(8,0,0)",
                                                "SetLatencyTimer(10)",
                                                "SetBitMode(0,0)",
                                                "ClrDtr"};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PresenceTest : public ::testing::Test {
 protected:
  ManualClock clock;
  SimulatedEncoder sim{clock, {.absent_at_start = true}};
  RecordingDriver driver{sim};
  EncoderLink link{driver};

  PresencePoll Poll() {
    driver.calls.clear();
    return PollPresence(link);
  }
};

TEST_F(PresenceTest, ALinkThatEndsReleasesTheEncoder) {
  sim.SetPresent(true);
  {
    EncoderLink window{sim};
    ASSERT_EQ(PollPresence(window), kFound);
    EXPECT_EQ(sim.open_handle_count(), 1u);
  }
  EXPECT_EQ(sim.open_handle_count(), 0u);
  EXPECT_EQ(Poll(), kFound) << "another program finds it free";
}

TEST_F(PresenceTest, AbsentPresentUnpluggedAndBackAgain) {
  EXPECT_EQ(Poll(), kAbsent);
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"GetStatus", "OpenEx"}));
  EXPECT_EQ(Poll(), kAbsent);  // one open attempt every tick

  sim.SetPresent(true);
  EXPECT_EQ(Poll(), kFound);
  EXPECT_EQ(driver.calls, Concat({"GetStatus"}, kConnectCalls));
  EXPECT_FALSE(sim.dtr());

  EXPECT_EQ(Poll(), kPresent);
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"GetStatus"}));

  sim.SetPresent(false);
  EXPECT_EQ(Poll(), kAbsent);
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"GetStatus", "Close", "OpenEx"}));

  sim.SetPresent(true);
  EXPECT_EQ(Poll(), kFound);
  EXPECT_EQ(driver.calls, Concat({"GetStatus"}, kConnectCalls));
}

TEST_F(PresenceTest, ReconnectionClosesTheOldHandleFirst) {
  sim.SetPresent(true);
  ASSERT_EQ(Poll(), kFound);
  const DeviceHandle first = link.handle();
  // The device was reset behind our back: the status query fails on a handle still open.
  sim.SetPresent(false);
  sim.SetPresent(true);
  ASSERT_EQ(Poll(), kFound);
  EXPECT_EQ(driver.calls, Concat({"GetStatus", "Close"}, kConnectCalls));
  EXPECT_NE(link.handle(), first);
  EXPECT_EQ(sim.open_handle_count(), 1u);
}

TEST_F(PresenceTest, FailingConfigurationAfterAnOpenStillCountsAsPresent) {
  sim.SetPresent(true);
  driver.failing = {"ResetDevice", "SetBaudRate", "SetTimeouts", "ClrDtr"};
  EXPECT_EQ(Poll(), kFound);
  EXPECT_EQ(driver.calls, Concat({"GetStatus"}, kConnectCalls));  // nothing skipped after a failure
}

TEST_F(PresenceTest, OtherSerialNumberIsNotTheEncoder) {
  sim.SetPresent(true);
  link.encoder_serial_number = "FT000001";
  EXPECT_EQ(Poll(), kAbsent);
}

}  // namespace
}  // namespace k58
