#include "serve/admission.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace k58::serve {
namespace {

using std::chrono::milliseconds;
using Time = std::chrono::steady_clock::time_point;

struct Connection {
  std::optional<milliseconds> idle_for;  // nothing while at work
};

// Which of the open connections a newcomer takes the place of, given how long each has been
// idle; -1 for none.
int GivesWay(const std::vector<std::optional<milliseconds>>& idle_for) {
  const Time now = Time() + std::chrono::hours(1);
  std::vector<std::shared_ptr<Connection>> open;
  for (const auto& idle : idle_for) open.push_back(std::make_shared<Connection>(Connection{idle}));
  const auto chosen = GivingWay(
      open,
      [now](const Connection& c) -> std::optional<Time> {
        if (!c.idle_for) return std::nullopt;
        return now - *c.idle_for;
      },
      now);
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (open[i] == chosen) return static_cast<int>(i);
  }
  return -1;
}

TEST(GivingWay, TheIdlestOnceIdleLongEnoughAndNeverOneAtWork) {
  const auto at_work = std::nullopt;
  const milliseconds enough = kIdleBeforeMakingRoom;
  EXPECT_EQ(GivesWay({}), -1);
  EXPECT_EQ(GivesWay({at_work, at_work}), -1);
  EXPECT_EQ(GivesWay({enough - milliseconds(1), milliseconds(0)}), -1) << "no one idle enough";
  EXPECT_EQ(GivesWay({enough, enough - milliseconds(1)}), 0);
  EXPECT_EQ(GivesWay({enough, at_work, enough * 3, enough * 2}), 2);
  EXPECT_EQ(GivesWay({at_work, enough * 5}), 1);
}

}  // namespace
}  // namespace k58::serve
