#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace k58::serve {

// The service's log, written by a thread of its own so that a log reader that stalls (a full
// pipe, a journal that throttles) never stalls the service. At most `capacity` lines wait; a
// line beyond that is dropped and counted, and the count is logged once the writer catches up.
class LogQueue {
 public:
  using Sink = std::function<void(const std::string&)>;

  LogQueue(Sink sink, std::size_t capacity);
  // Waits a short while for the lines still queued; a writer still blocked then is left to end
  // with the process.
  ~LogQueue();
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Never blocks on the sink.
  void Post(std::string line);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace k58::serve
