#include "serve/log_queue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "rds/error.h"

namespace k58::serve {
namespace {

// How long the end of the service waits for its last lines to be written.
constexpr std::chrono::seconds kDrainTime{2};

constexpr std::size_t kLogExcerpt = 60;

}  // namespace

std::string LogExcerpt(std::string_view bytes) {
  std::string out;
  for (const char c : bytes.substr(0, kLogExcerpt)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      out.append("\\x").append(HexByte(byte));
    }
  }
  if (bytes.size() > kLogExcerpt) out += "...";
  return out;
}

struct LogQueue::State {
  Sink sink;
  std::size_t capacity = 0;
  std::mutex mutex;
  std::condition_variable changed;
  struct Entry {
    std::string line;
    LogLine kind;
  };
  std::deque<Entry> lines;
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
      std::deque<Entry> batch;
      batch.swap(lines);
      const std::size_t lost = std::exchange(dropped, 0);
      lock.unlock();
      for (const Entry& entry : batch) sink(entry.line);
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

void LogQueue::Post(std::string line, LogLine kind) {
  {
    const std::lock_guard lock(state_->mutex);
    auto& lines = state_->lines;
    if (lines.size() >= state_->capacity) {
      if (kind == LogLine::kEvent) {
        ++state_->dropped;
        return;
      }
      const auto event = std::find_if(lines.begin(), lines.end(), [](const State::Entry& entry) {
        return entry.kind == LogLine::kEvent;
      });
      if (event != lines.end()) {
        lines.erase(event);
        ++state_->dropped;
      }
    }
    lines.push_back({std::move(line), kind});
  }
  state_->changed.notify_one();
}

}  // namespace k58::serve
