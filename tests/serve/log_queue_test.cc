// The service's log: lines reach the sink in order from a thread of its own; a sink that blocks
// never blocks the one who logs, and the lines it could not take are counted.
#include "serve/log_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace k58::serve {
namespace {

TEST(LogQueue, ABlockedSinkDropsAndCountsWhatDoesNotFit) {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<std::string> written;
  {
    LogQueue log(
        [&](const std::string& line) {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return open; });  // a reader that does not read
          written.push_back(line);
        },
        4);
    // The first line may already be with the sink; at most 4 more wait, the rest are dropped.
    for (int i = 0; i < 100; ++i) log.Post("line " + std::to_string(i));
    {
      const std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }  // waits for the queue to be written
  ASSERT_GE(written.size(), 5u);
  ASSERT_LE(written.size(), 6u);
  EXPECT_EQ(written.front(), "line 0");
  const std::size_t kept = written.size() - 1;
  EXPECT_EQ(written.back(),
            std::to_string(100 - kept) + " log lines dropped: the log could not keep up");
  for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(written[i], "line " + std::to_string(i));
}

}  // namespace
}  // namespace k58::serve
