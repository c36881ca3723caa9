// The service's log: lines reach the sink in order from a thread of its own; a sink that blocks
// never blocks the one who logs, and the lines it could not take are counted.
#include "serve/log_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace k58::serve {
namespace {

TEST(LogQueue, ABlockedSinkDropsAndCountsWhatDoesNotFit) {
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;  // the sink has a line and does not return
  bool open = false;
  std::vector<std::string> written;
  {
    LogQueue log(
        [&](const std::string& line) {
          std::unique_lock lock(mutex);
          holding = true;
          changed.notify_all();
          changed.wait(lock, [&] { return open; });  // a reader that does not read
          written.push_back(line);
        },
        4);
    // The writer takes every queued line at once: only once it is stuck in the sink with the
    // first line is the number of lines that wait known.
    log.Post("line 0", LogLine::kEvent);
    bool held = false;
    {
      std::unique_lock lock(mutex);
      held = changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding; });
    }
    EXPECT_TRUE(held) << "the sink never got the first line";
    for (int i = 1; i < 100; ++i) log.Post("line " + std::to_string(i), LogLine::kEvent);
    {
      const std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }  // waits for the queue to be written
  const std::vector<std::string> expected = {
      "line 0", "line 1", "line 2",
      "line 3", "line 4", "95 log lines dropped: the log could not keep up"};
  EXPECT_EQ(written, expected);
}

// Under a flood, the lines that tell the service's state are kept and the events go first.
TEST(LogQueue, StateLinesAreNeverDroppedAndTakeTheirPlaceFromEvents) {
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool open = false;
  std::vector<std::string> written;
  {
    LogQueue log(
        [&](const std::string& line) {
          std::unique_lock lock(mutex);
          holding = true;
          changed.notify_all();
          changed.wait(lock, [&] { return open; });
          written.push_back(line);
        },
        3);
    log.Post("first", LogLine::kState);
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
    }
    log.Post("refused 1", LogLine::kEvent);
    log.Post("refused 2", LogLine::kEvent);
    log.Post("K58 absent", LogLine::kState);
    log.Post("refused 3", LogLine::kEvent);            // full: dropped
    log.Post("Verification PASSED", LogLine::kState);  // takes the place of "refused 1"
    log.Post("refused 4", LogLine::kEvent);            // dropped
    log.Post("K58 present", LogLine::kState);          // takes the place of "refused 2"
    log.Post("Stopped", LogLine::kState);              // no event left: waits beyond the capacity
    {
      const std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  const std::vector<std::string> expected = {
      "first",       "K58 absent", "Verification PASSED",
      "K58 present", "Stopped",    "4 log lines dropped: the log could not keep up"};
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace k58::serve
