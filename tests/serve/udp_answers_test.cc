// The bookkeeping of UDP senders: the bound on answers to one address, and the table of their
// communication modes that forgets the sender heard from least recently.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve/answer_budget.h"
#include "serve/lru_map.h"

namespace k58::serve {
namespace {

using namespace std::chrono_literals;
using Time = AnswerBudget::Time;

// A flood of 1000-byte answers every 10 ms for 3 s: in no second does more than the bound go to
// the flooded address, the bound is used, and the rest is counted.
TEST(AnswerBudget, NoSecondCarriesMoreThanTheBoundToOneAddress) {
  constexpr std::size_t kBound = 16 * 1024;
  AnswerBudget budget(kBound, 4);
  const Time start{};
  std::vector<std::pair<Time, std::size_t>> sent;
  std::size_t refused = 0;
  for (auto t = 0ms; t < 3000ms; t += 10ms) {
    if (budget.Spend("127.0.0.1", 1000, start + t)) {
      sent.emplace_back(start + t, 1000);
    } else {
      ++refused;
    }
  }
  std::size_t total = 0;
  for (const auto& [t, n] : sent) total += n;
  for (const auto& [from, n] : sent) {
    std::size_t in_second = 0;
    for (const auto& [t, m] : sent) {
      if (t >= from && t - from < 1s) in_second += m;
    }
    EXPECT_LE(in_second, kBound) << "the second from " << (from - start).count();
  }
  EXPECT_GE(total, 3 * 16000u);  // 16 answers of 1000 bytes fit each second
  const auto dropped = budget.TakeDropped();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->answers, refused);
  EXPECT_EQ(dropped->bytes, refused * 1000);
  EXPECT_EQ(dropped->addresses, 1u);
  EXPECT_EQ(dropped->first, "127.0.0.1");
  EXPECT_FALSE(budget.TakeDropped()) << "counted afresh";
}

TEST(AnswerBudget, AddressesHaveBoundsOfTheirOwnAndTheRestShareOne) {
  AnswerBudget budget(100, 2);
  const Time now{};
  EXPECT_TRUE(budget.Spend("a", 100, now));
  EXPECT_FALSE(budget.Spend("a", 1, now));
  EXPECT_TRUE(budget.Spend("b", 100, now));
  // The table is full of addresses answered in this second: c and d share what is left over.
  EXPECT_TRUE(budget.Spend("c", 60, now));
  EXPECT_FALSE(budget.Spend("d", 60, now));
  // A second later a and b have nothing left to count and make room.
  EXPECT_TRUE(budget.Spend("d", 100, now + 1s));
  EXPECT_TRUE(budget.Spend("a", 100, now + 1s));
  const auto dropped = budget.TakeDropped();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->answers, 2u);
  EXPECT_EQ(dropped->addresses, 2u);
}

TEST(LruMap, ForgetsTheEntryUsedLeastRecently) {
  LruMap<int, char> map(2);
  map.Put(1, 'a');
  map.Put(2, 'b');
  ASSERT_NE(map.Find(1), nullptr);  // 1 used: 2 is now the oldest
  map.Put(3, 'c');
  EXPECT_EQ(map.Find(2), nullptr);
  ASSERT_NE(map.Find(1), nullptr);
  EXPECT_EQ(*map.Find(1), 'a');
  map.Put(3, 'd');  // a new value, no new entry
  EXPECT_EQ(*map.Find(3), 'd');
  EXPECT_EQ(map.size(), 2u);
}

}  // namespace
}  // namespace k58::serve
