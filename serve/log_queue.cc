#include "serve/log_queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace k58::serve {
namespace {

// How long the end of the service waits for its last lines to be written.
constexpr std::chrono::seconds kDrainTime{2};

}  // namespace

struct LogQueue::State {
  Sink sink;
  std::size_t capacity = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  std::size_t dropped = 0;
  bool closing = false;
  bool finished = false;

  // The writer thread: everything it writes is taken out of the queue first, so that Post never
  // waits for the sink.
  void Write() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return closing || !lines.empty() || dropped != 0; });
      if (lines.empty() && dropped == 0) break;  // closing, and nothing left
      std::deque<std::string> batch;
      batch.swap(lines);
      const std::size_t lost = std::exchange(dropped, 0);
      lock.unlock();
      for (const std::string& line : batch) sink(line);
      if (lost != 0) {
        sink(std::to_string(lost) + " log lines dropped: the log could not keep up");
      }
      lock.lock();
    }
    finished = true;
    changed.notify_all();
  }
};

LogQueue::LogQueue(Sink sink, std::size_t capacity) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->capacity = capacity;
  std::thread([state = state_] { state->Write(); }).detach();
}

LogQueue::~LogQueue() {
  std::unique_lock lock(state_->mutex);
  state_->closing = true;
  state_->changed.notify_all();
  // The thread holds the state, so a writer blocked past the wait is harmless.
  (void)state_->changed.wait_for(lock, kDrainTime, [this] { return state_->finished; });
}

void LogQueue::Post(std::string line) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->lines.size() >= state_->capacity) {
      ++state_->dropped;
      return;
    }
    state_->lines.push_back(std::move(line));
  }
  state_->changed.notify_one();
}

}  // namespace k58::serve
