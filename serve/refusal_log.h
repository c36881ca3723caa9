#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace k58::serve {

// After a refused line, further refusals from the same address are counted for this long and
// logged as one line.
inline constexpr std::chrono::seconds kRefusalLogInterval{10};
// Addresses whose refusals are counted separately; the rest share one count.
inline constexpr std::size_t kRefusalSources = 256;

// Refusals logged without letting a flood of bad lines flood the log: the first refusal from
// an address is logged in full, later ones within kRefusalLogInterval are counted and logged as
// one line when the interval ends.
class RefusalLog {
 public:
  using Sink = std::function<void(const std::string&)>;
  using Time = std::chrono::steady_clock::time_point;

  // A refusal from `source`: logged in full when it is the first in its interval, counted
  // otherwise.
  void Refused(const std::string& source, const std::string& line, Time now, const Sink& log);

  // Logs the counts of the intervals that have ended (all of them with `all`).
  void Flush(Time now, const Sink& log, bool all = false);

 private:
  struct Count {
    Time since;
    std::size_t more;
  };
  std::map<std::string, Count, std::less<>> sources_;
};

}  // namespace k58::serve
