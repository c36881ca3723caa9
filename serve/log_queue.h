#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace k58::serve {

// Bytes a client sent as the log shows them: printable ASCII as it is, other bytes as \xNN, and
// cut short.
[[nodiscard]] std::string LogExcerpt(std::string_view bytes);

// The kinds of log line: a state line (an upload's result, the encoder's presence, start and
// stop, a count of what was dropped or refused) tells what the service is doing and is never
// dropped; an event (a refusal, a command taken) is one of many and may be.
enum class LogLine { kState, kEvent };

// The service's log, written by a thread of its own so that a log reader that stalls (a full
// pipe, a journal that throttles) never stalls the service. At most `capacity` lines wait: an
// event beyond that is dropped, and a state line takes the place of the oldest event waiting
// (or waits beyond the capacity when there is none: state lines come a few a second at most).
// What was dropped is counted, and the count logged once the writer catches up.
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
  void Post(std::string line, LogLine kind);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace k58::serve
