// The service's log: lines reach the sink in order from a thread of its own; a sink that blocks
// never blocks the one who logs, and the lines it could not take are counted.
#include "serve/log_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace k58::serve {
namespace {

// A reader that stops reading: the sink takes one line and holds on to it until let go.
class HeldSink {
 public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::unique_lock lock(mutex_);
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      written.push_back(line);
    };
  }
  // The writer takes every queued line at once: only once it is stuck in the sink with the first
  // line is the number of lines that wait known.
  bool WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return holding_; });
  }
  void LetGo() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

  std::vector<std::string> written;  // read once the queue is gone

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool open_ = false;
};

TEST(LogQueue, ABlockedSinkDropsAndCountsWhatDoesNotFit) {
  HeldSink sink;
  {
    LogQueue log(sink.Sink(), 4);
    log.Post("line 0", LogLine::kEvent);
    EXPECT_TRUE(sink.WaitUntilHeld()) << "the sink never got the first line";
    for (int i = 1; i < 100; ++i) log.Post("line " + std::to_string(i), LogLine::kEvent);
    sink.LetGo();
  }  // waits for the queue to be written
  const std::vector<std::string> expected = {
      "line 0", "line 1", "line 2",
      "line 3", "line 4", "95 log lines dropped: the log could not keep up"};
  EXPECT_EQ(sink.written, expected);
}

// Under a flood, the lines that tell the service's state are kept and the events go first.
TEST(LogQueue, StateLinesAreNeverDroppedAndTakeTheirPlaceFromEvents) {
  HeldSink sink;
  {
    LogQueue log(sink.Sink(), 3);
    log.Post("first", LogLine::kState);
    EXPECT_TRUE(sink.WaitUntilHeld()) << "the sink never got the first line";
    log.Post("refused 1", LogLine::kEvent);
    log.Post("refused 2", LogLine::kEvent);
    log.Post("K58 absent", LogLine::kState);
    log.Post("refused 3", LogLine::kEvent);            // full: dropped
    log.Post("Verification PASSED", LogLine::kState);  // takes the place of "refused 1"
    log.Post("refused 4", LogLine::kEvent);            // dropped
    log.Post("K58 present", LogLine::kState);          // takes the place of "refused 2"
    log.Post("Stopped", LogLine::kState);              // no event left: waits beyond the capacity
    sink.LetGo();
  }
  const std::vector<std::string> expected = {
      "first",       "K58 absent", "Verification PASSED",
      "K58 present", "Stopped",    "4 log lines dropped: the log could not keep up"};
  EXPECT_EQ(sink.written, expected);
}

}  // namespace
}  // namespace k58::serve
