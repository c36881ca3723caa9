// When the service uploads and what, on a manual clock: the settle and merge waits, changes that
// arrive during an upload, the hold after a failure, what radios would not see, and the
// RadioText A/B flag.
#include "serve/upload_plan.h"

#include <gtest/gtest.h>

namespace k58::serve {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

OnAir Station(std::string text = "Start", std::string dps = "ON AIR") {
  OnAir on_air;
  on_air.settings.PI = "21DB";
  on_air.settings.DPS = std::move(dps);
  on_air.settings.TEXT = std::move(text);
  return on_air;
}

class UploadPlanTest : public ::testing::Test {
 protected:
  ManualClock clock{1000};
  UploadPlan plan{clock, Station(), /*rt_toggle=*/true};

  // Uploads what waits once it is due, as the service does; what it said it sent.
  std::string UploadWhenDue(bool passes = true) {
    const std::optional<milliseconds> due = plan.Due();
    if (!due) return "<nothing due>";
    clock.Advance(*due);
    const UploadPlan::Upload upload = plan.Begin();
    plan.End(passes);
    return upload.sent + (plan.text_ab() ? " [B]" : " [A]");
  }
};

TEST_F(UploadPlanTest, TheFileGoesOutFirstThenOnlyWhatChanges) {
  EXPECT_TRUE(plan.Pending());
  EXPECT_EQ(plan.Due(), milliseconds(kSettleTime));
  EXPECT_EQ(UploadWhenDue(), "every setting [A]");
  EXPECT_FALSE(plan.Pending());
  EXPECT_EQ(plan.Due(), std::nullopt);
  OnAir next = Station();
  next.settings.PTY = 10;
  plan.Changed(next);
  EXPECT_EQ(UploadWhenDue(), "PTY [A]");
}

// Each change waits 50 ms for the next, but the first waits at most 500 ms: a stream of
// commands 20 ms apart still uploads.
TEST_F(UploadPlanTest, CommandsTogetherWaitForEachOtherButAStreamCannotHoldOff) {
  (void)UploadWhenDue();
  plan.Changed(Station("one"));
  clock.Advance(30ms);
  plan.Changed(Station("two"));
  EXPECT_EQ(plan.Due(), milliseconds(kSettleTime));
  for (int i = 0; i < 30; ++i) {
    clock.Advance(20ms);
    plan.Changed(Station("song " + std::to_string(i)));
  }
  ASSERT_TRUE(plan.Due());
  EXPECT_EQ(*plan.Due(), 0ms) << "500 ms after the first change";
}

// A stream that passes through the value the encoder holds keeps its wait; a change after a
// quiet spell in step starts a new one.
TEST_F(UploadPlanTest, PassingThroughTheValueOnTheEncoderKeepsTheWait) {
  (void)UploadWhenDue();
  plan.Changed(Station("other"));
  clock.Advance(460ms);
  plan.Changed(Station());  // back in step: nothing to upload
  EXPECT_FALSE(plan.Pending());
  clock.Advance(20ms);
  plan.Changed(Station("other"));
  EXPECT_EQ(plan.Due(), 20ms) << "the first change's 500 ms";
  plan.Changed(Station());
  clock.Advance(kSettleTime);
  plan.Changed(Station("other"));
  EXPECT_EQ(plan.Due(), milliseconds(kSettleTime)) << "a new wait";
}

TEST_F(UploadPlanTest, ChangesDuringAnUploadGoOutTogetherAfterIt) {
  (void)UploadWhenDue();
  plan.Changed(Station("next"));
  clock.Advance(kSettleTime);
  const UploadPlan::Upload upload = plan.Begin();
  EXPECT_EQ(upload.sent, "TEXT");
  EXPECT_TRUE(plan.uploading());
  EXPECT_EQ(plan.Due(), std::nullopt);
  OnAir more = Station("later");
  more.settings.PTY = 3;
  plan.Changed(more);
  more.settings.MS = 1;
  plan.Changed(more);
  EXPECT_TRUE(plan.Pending());
  clock.Advance(200ms);  // the upload's time
  plan.End(true);
  EXPECT_EQ(UploadWhenDue(), "PTY MS TEXT [A]");
}

TEST_F(UploadPlanTest, AFailedUploadWaitsForACommandOrTheEncodersReturn) {
  EXPECT_EQ(UploadWhenDue(/*passes=*/false), "every setting [A]");
  EXPECT_TRUE(plan.Pending());
  EXPECT_EQ(plan.Due(), std::nullopt) << "no retry loop";
  plan.EncoderBack();
  EXPECT_EQ(UploadWhenDue(/*passes=*/false), "every setting [A]");
  plan.Changed(Station("new"));
  EXPECT_EQ(UploadWhenDue(), "every setting [B]") << "what the encoder holds is unknown";
}

// What is compared is what goes on air: a RadioText padded with spaces is the same 64
// characters, and neither uploads nor flips the flag.
TEST_F(UploadPlanTest, WhatRadiosWouldNotSeeUploadsNothing) {
  (void)UploadWhenDue();
  plan.Changed(Station("Start   "));
  EXPECT_FALSE(plan.Pending());
  EXPECT_EQ(plan.Due(), std::nullopt);
  plan.Changed(Station("Start   ", "NEWS"));
  EXPECT_EQ(UploadWhenDue(), "DPS [A]") << "the PS only: the flag stays";
}

TEST_F(UploadPlanTest, TheFlagChangesWithTheTextAndOnRequest) {
  (void)UploadWhenDue();
  plan.Changed(Station("second"));
  EXPECT_EQ(UploadWhenDue(), "TEXT [B]");
  plan.RequestToggle();
  plan.Changed(Station("second"));
  EXPECT_EQ(UploadWhenDue(), "RT A/B [A]");

  UploadPlan fixed(clock, Station(), /*rt_toggle=*/false);
  clock.Advance(kSettleTime);
  (void)fixed.Begin();
  fixed.End(true);
  fixed.Changed(Station("other"));
  fixed.RequestToggle();
  clock.Advance(kSettleTime);
  EXPECT_EQ(fixed.Begin().sent, "TEXT");
  EXPECT_FALSE(fixed.text_ab());
}

// A static PS turned dynamic again changes what is on air though DPS stayed the same.
TEST_F(UploadPlanTest, AStaticPsTurningDynamicIsAChange) {
  OnAir fixed = Station("Start", "KISS FM ");
  fixed.static_ps = "KISS FM ";
  plan.Changed(fixed);
  (void)UploadWhenDue();
  OnAir dynamic = fixed;
  dynamic.static_ps.reset();
  dynamic.settings.Parse = 2;
  plan.Changed(dynamic);
  EXPECT_EQ(UploadWhenDue(), "DPS PARSE [A]");
}

}  // namespace
}  // namespace k58::serve
