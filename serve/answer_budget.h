#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace k58::serve {

// The bytes answered over UDP to one address, bounded: a datagram's sender address is easy to
// forge, so without a bound a small request would earn a forged victim many times its size.
// At most `bytes_per_second` bytes go to one address in any second; an answer beyond that is
// dropped and counted, for one log line that sums them up.
class AnswerBudget {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // `addresses`: how many addresses are counted apart; beyond them, addresses that answers
  // reached in the last second share one budget.
  AnswerBudget(std::size_t bytes_per_second, std::size_t addresses);

  // Whether an answer of `bytes` may go to `address` at `now`; one that may not is counted.
  [[nodiscard]] bool Spend(const std::string& address, std::size_t bytes, Time now);

  struct Dropped {
    std::size_t answers = 0;
    std::size_t bytes = 0;
    std::size_t addresses = 0;  // counted up to 256
    std::string first;          // the first address whose answers were dropped
  };
  // The answers dropped since the last call, and the count started afresh; nullopt for none.
  [[nodiscard]] std::optional<Dropped> TakeDropped();

 private:
  // The answers sent to one address within the last second, oldest first.
  struct Window {
    std::deque<std::pair<Time, std::size_t>> sent;
    std::size_t bytes = 0;
    void Expire(Time now);
  };

  Window& WindowOf(const std::string& address, Time now);

  std::size_t bytes_per_second_;
  std::size_t addresses_;
  std::map<std::string, Window, std::less<>> windows_;
  Window shared_;  // the addresses beyond the table's size
  Dropped dropped_;
  std::set<std::string, std::less<>> dropped_to_;  // the addresses of dropped_
};

}  // namespace k58::serve
