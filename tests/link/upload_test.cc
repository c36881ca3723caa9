#include "link/upload.h"

#include <gtest/gtest.h>

#include "link/encoder_link.h"
#include "link/memory_decoder.h"
#include "link/pages.h"
#include "link/presence.h"
#include "link/simulated_encoder.h"
#include "rds/error.h"
#include "support/hex.h"
#include "support/link_fixtures.h"

namespace k58 {
namespace {

using namespace std::chrono_literals;
using testing::HexText;
using testing::RecordingDriver;
using testing::RecordingObserver;

// A station with `frames` PS frames: a text of that many characters scrolls one by one.
StationSettings StationWithFrames(int frames) {
  StationSettings s;
  s.PI = "21DB";
  s.PTY = 9;
  s.TEXT = "On air";
  s.DPS = std::string(static_cast<std::size_t>(frames), 'K');
  s.Parse = frames == 0 ? 0 : 1;
  return s;
}

std::vector<std::uint8_t> ExpectedWire(const StationSettings& settings) {
  PsFrameList frames;
  std::vector<std::uint8_t> wire = {kGreeting};
  for (const Page& page : UploadPages(BuildImage(settings, frames))) {
    const auto bytes = PageBytes(page);
    wire.insert(wire.end(), bytes.begin(), bytes.end());
  }
  return wire;
}

// Wire bytes up to and including page `last` (0 = the header page).
std::vector<std::uint8_t> WireUpToPage(const StationSettings& settings, std::size_t last) {
  auto wire = ExpectedWire(settings);
  wire.resize(1 + kPageSize * (last + 1));
  return wire;
}

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ConnectEncoder(link));
    sim.ClearWire();
    driver.calls.clear();
  }

  SendOutcome Send(const StationSettings& settings) {
    PsFrameList frames;
    return uploader.Send(settings, frames, observer);
  }

  void ExpectUploadEnded() {
    EXPECT_FALSE(observer.progress_visible);
    EXPECT_TRUE(observer.send_enabled);
    EXPECT_FALSE(sim.dtr());
  }

  ManualClock clock{1'000'000};
  SimulatedEncoder sim{clock};
  RecordingDriver driver{sim};
  EncoderLink link{driver};
  RecordingObserver observer;
  std::function<void()> during_waits;
  // Each pass of a wait handles messages for one millisecond of the fake clock.
  Uploader uploader{link, clock, [this] {
                      clock.Advance(1ms);
                      if (during_waits) during_waits();
                    }};
};

TEST_F(UploadTest, ExactBytesOnTheWireAndPassed) {
  for (int frames : {0, 1, 4, 64}) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    const StationSettings settings = StationWithFrames(frames);
    sim.ClearWire();
    observer = RecordingObserver{};
    ASSERT_EQ(Send(settings), SendOutcome::kPassed);
    EXPECT_EQ(HexText(sim.wire()), HexText(ExpectedWire(settings)));
    const std::uint32_t total = ByteTotal(static_cast<std::uint8_t>(frames));
    ASSERT_EQ(observer.panel0.size(), 2u);
    EXPECT_EQ(observer.panel0[0], "Programming " + std::to_string(total) + " bytes total");
    const std::size_t pages = 1 + 13 + PsPageCount(static_cast<std::uint8_t>(frames));
    EXPECT_EQ(observer.panel0[1],
              "Verification PASSED ,completed in " + std::to_string(12 * pages) + " msec.");
    EXPECT_EQ(observer.minimum, 1);
    EXPECT_EQ(observer.maximum, static_cast<int>(total));
    EXPECT_EQ(observer.position, observer.maximum);  // full, never beyond
    EXPECT_EQ(observer.highest_position, observer.maximum);
    ExpectUploadEnded();
  }
}

TEST_F(UploadTest, DriverCallsOfAnUpload) {
  ASSERT_EQ(Send(StationWithFrames(0)), SendOutcome::kPassed);
  const std::vector<std::string> page = {"PurgeTx", "Write(19)", "Read(1)"};
  std::vector<std::string> expected = {"PurgeRx", "SetDtr",   "PurgeRx",
                                       "PurgeTx", "Write(1)", "Read(1)"};
  for (int i = 0; i < 1 + 13 + 1; ++i) expected.insert(expected.end(), page.begin(), page.end());
  expected.push_back("ClrDtr");
  EXPECT_EQ(driver.calls, expected);
}

TEST_F(UploadTest, EncoderHoldsWhatAReceiverWouldShow) {
  StationSettings s = StationWithFrames(0);
  s.DPS = "NEWS AT TEN";
  s.Parse = 9;
  s.TP = 1;
  s.TA = 1;
  s.DI = 1;
  s.AF = {1, 0, 204, 0, 0, 0, 0};
  ASSERT_EQ(Send(s), SendOutcome::kPassed);
  const ReceiverView view = DecodeEncoderMemory(sim.memory());
  EXPECT_EQ(view.bad_blocks, 0);
  EXPECT_EQ(view.bad_groups, 0);
  EXPECT_EQ(view.pi, 0x21DB);
  EXPECT_EQ(view.pty, 9);
  EXPECT_TRUE(view.tp);
  EXPECT_EQ(view.ta, true);
  EXPECT_EQ(view.di, 1);
  EXPECT_EQ(view.af_mhz, (std::vector<double>{87.6, 107.9}));
  EXPECT_EQ(view.ps_frames, (std::vector<std::string>{"NEWS AT ", "TEN     "}));
  EXPECT_EQ(view.radiotext, "On air" + std::string(58, ' '));
}

TEST_F(UploadTest, WithoutPsFramesNoFlagsOrAfsAreOnAir) {
  StationSettings s = StationWithFrames(0);
  s.TA = 1;
  s.DI = 1;
  s.AF = {1, 0, 204, 0, 0, 0, 0};
  ASSERT_EQ(Send(s), SendOutcome::kPassed);
  const ReceiverView view = DecodeEncoderMemory(sim.memory());
  EXPECT_TRUE(view.ps_frames.empty());
  EXPECT_FALSE(view.ta.has_value());
  EXPECT_FALSE(view.music.has_value());
  EXPECT_FALSE(view.di.has_value());
  EXPECT_FALSE(view.af_mhz.has_value());
  const std::string shown = DescribeReceiverView(view);
  EXPECT_NE(shown.find("TA, MS and DI not sent"), std::string::npos) << shown;
  EXPECT_NE(shown.find("AF not sent"), std::string::npos) << shown;
}

// What radios show, in UTF-8, not the bytes on air: a terminal shows "Café", not "Caf\xE9".
TEST_F(UploadTest, TheViewShowsTheTextsAsRadiosDisplayThem) {
  StationSettings s = StationWithFrames(1);
  s.DPS = "CAF\xC2";   // É in the receivers' table
  s.Parse = 9;         // one frame, left-aligned
  s.TEXT = "Caf\x82";  // é
  ASSERT_EQ(Send(s), SendOutcome::kPassed);
  const std::string shown = DescribeReceiverView(DecodeEncoderMemory(sim.memory()));
  EXPECT_NE(shown.find("  [CAF\xC3\x89    ]\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("RT [Caf\xC3\xA9 "), std::string::npos) << shown;
}

TEST_F(UploadTest, RefusedGreetingStillSendsHeaderPageOnly) {
  sim.set_faults({.refuse_greeting = true});
  const StationSettings s = StationWithFrames(4);
  EXPECT_EQ(Send(s), SendOutcome::kFailed);
  EXPECT_EQ(HexText(sim.wire()), HexText(WireUpToPage(s, 0)));
  EXPECT_EQ(observer.panel0.back(), "Verification FAILED ,completed in 12 msec.");
  EXPECT_EQ(observer.position, 3);  // the header page advances the bar, accepted or not
  ExpectUploadEnded();
}

TEST_F(UploadTest, EveryFaultStopsAtItsPageAndEndsFailed) {
  struct Case {
    const char* name;
    SimulatedFaults faults;
    std::size_t last_page_on_wire;
    int position;  // the refused page does not advance the bar
  };
  const Case cases[] = {
      {"refused", {.refuse_page = 5}, 5, 1 + 2 + 16 * 4},
      {"garbled reply", {.wrong_reply_page = 14}, 14, 1 + 2 + 16 * 13},
      {"bad CRC on the line", {.corrupt_page = 1}, 1, 1 + 2},
      {"refused header", {.refuse_page = 0}, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    observer = RecordingObserver{};
    sim.set_faults(c.faults);
    const StationSettings s = StationWithFrames(8);
    EXPECT_EQ(Send(s), SendOutcome::kFailed);
    EXPECT_EQ(sim.wire().size(), 1 + kPageSize * (c.last_page_on_wire + 1));
    EXPECT_EQ(observer.position, c.position);
    EXPECT_TRUE(observer.panel0.back().starts_with("Verification FAILED ,completed in "));
    ExpectUploadEnded();
  }
}

TEST_F(UploadTest, BadCrcPageIsNotStored) {
  sim.set_faults({.corrupt_page = 1});
  EXPECT_EQ(Send(StationWithFrames(1)), SendOutcome::kFailed);
  EXPECT_EQ(sim.memory()[kRtAddress], 0xFF);
  EXPECT_EQ(sim.memory()[0], 1);  // the header page before it was stored
}

TEST_F(UploadTest, SilenceCostsTheReadTimeOutAndThePause) {
  sim.set_faults({.silent_from_page = 3});
  const StationSettings s = StationWithFrames(2);
  EXPECT_EQ(Send(s), SendOutcome::kFailed);
  EXPECT_EQ(HexText(sim.wire()), HexText(WireUpToPage(s, 3)));
  EXPECT_EQ(observer.panel0.back(),
            "Verification FAILED ,completed in " + std::to_string(4 * 12 + 1000) + " msec.");
  ExpectUploadEnded();
}

TEST_F(UploadTest, UnpluggedMidUploadEndsFailedAndReconnectsLater) {
  sim.set_faults({.unplug_at_page = 7});
  EXPECT_EQ(Send(StationWithFrames(8)), SendOutcome::kFailed);
  EXPECT_FALSE(sim.present());
  EXPECT_EQ(sim.wire().size(), 1 + kPageSize * 7);
  EXPECT_FALSE(observer.progress_visible);
  EXPECT_TRUE(observer.send_enabled);  // the next poll disables it
  EXPECT_EQ(PollPresence(link), (PresencePoll{Presence::kAbsent, true}));
  sim.set_faults({});
  sim.SetPresent(true);
  EXPECT_EQ(PollPresence(link), (PresencePoll{Presence::kPresent, true}));
  EXPECT_EQ(Send(StationWithFrames(8)), SendOutcome::kPassed);
}

TEST_F(UploadTest, BadPiSendsNothingAndTouchesNothing) {
  StationSettings s = StationWithFrames(1);
  s.PI = "12G";
  EXPECT_THROW(Send(s), Error);
  EXPECT_TRUE(sim.wire().empty());
  EXPECT_TRUE(driver.calls.empty());
  EXPECT_EQ(observer.calls, 0);
  EXPECT_FALSE(uploader.running());
}

TEST_F(UploadTest, SecondSendDuringAnUploadStartsNothing) {
  std::optional<SendOutcome> inner;
  during_waits = [&] {
    if (!inner) {
      PsFrameList frames;
      RecordingObserver other;
      inner = uploader.Send(StationWithFrames(3), frames, other);
      EXPECT_EQ(other.calls, 0);
    }
  };
  const StationSettings s = StationWithFrames(1);
  EXPECT_EQ(Send(s), SendOutcome::kPassed);
  EXPECT_EQ(inner, SendOutcome::kAlreadyRunning);
  EXPECT_EQ(HexText(sim.wire()), HexText(ExpectedWire(s)));
  EXPECT_FALSE(uploader.running());
}

TEST_F(UploadTest, AnErrorInAMessageHandlerStillEndsTheUpload) {
  during_waits = [] { throw std::runtime_error("handler failed"); };
  EXPECT_THROW(Send(StationWithFrames(1)), std::runtime_error);
  ExpectUploadEnded();
  EXPECT_FALSE(uploader.running());
}

TEST_F(UploadTest, PollDuringUploadLeavesTheButtonAlone) {
  std::vector<PresencePoll> views;
  during_waits = [&] {
    if (clock.TickMs() % 100 == 0) views.push_back(PollPresence(link));
  };
  EXPECT_EQ(Send(StationWithFrames(4)), SendOutcome::kPassed);
  ASSERT_FALSE(views.empty());
  for (const auto& view : views) EXPECT_EQ(view, (PresencePoll{Presence::kPresent, false}));
}

TEST_F(UploadTest, DecoderFlagsDamagedGroups) {
  ASSERT_EQ(Send(StationWithFrames(2)), SendOutcome::kPassed);
  EncoderMemory memory = sim.memory();
  EXPECT_EQ(DecodeEncoderMemory(memory).bad_blocks, 0);
  memory[kRtAddress + 13 * 3 + 7] ^= 0x10;  // one bit of RadioText group 3, block 3
  memory[kPsAddress + 52 + 1] ^= 0x01;      // one bit of the PI of frame 2, segment 0
  const ReceiverView view = DecodeEncoderMemory(memory);
  EXPECT_EQ(view.bad_blocks, 2);
  EXPECT_EQ(view.groups, 16 + 2 * 4);
}

TEST(WaitMs, HandlesMessagesAtLeastOnceAndAcrossTheWrap) {
  ManualClock clock(0xFFFFFFFFu - 4);  // the tick counter wraps during the wait
  int passes = 0;
  const MessagePump pump = [&] {
    ++passes;
    clock.Advance(1ms);
  };
  WaitMs(0, clock, pump);
  EXPECT_EQ(passes, 1);
  passes = 0;
  WaitMs(12, clock, pump);
  EXPECT_EQ(passes, 12);
  WaitMs(-5, clock, {});  // no pump, no wait
}

TEST(EncoderLink, SerialNumberIsCutToFortyNineCharacters) {
  ManualClock clock;
  SimulatedEncoder sim(clock);
  EncoderLink link(sim);
  EXPECT_NE(link.OpenBySerialNumber(std::string(60, '7')), driver_status::kOk);
  EXPECT_EQ(std::string(link.serial_number()), std::string(49, '7'));
  EXPECT_EQ(link.OpenBySerialNumber(""), driver_status::kDeviceNotFound);
  EXPECT_EQ(std::string(link.serial_number()), "");
}

TEST(EncoderLink, FailedReadLeavesRxBufferAlone) {
  ManualClock clock;
  SimulatedEncoder sim(clock);
  EncoderLink link(sim);
  ASSERT_TRUE(ConnectEncoder(link));
  link.TxBuffer()[0] = kGreeting;
  link.WriteTx(1);
  ASSERT_EQ(link.ReadRx(1), 1u);
  EXPECT_EQ(link.RxBuffer()[0], '+');
  sim.SetPresent(false);
  EXPECT_EQ(link.ReadRx(1), 0u);
  EXPECT_EQ(link.RxBuffer()[0], '+');
}

}  // namespace
}  // namespace k58
