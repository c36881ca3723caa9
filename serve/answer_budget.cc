#include "serve/answer_budget.h"

#include <iterator>

namespace k58::serve {
namespace {

constexpr std::chrono::seconds kWindow{1};
// Addresses told apart in a count of dropped answers.
constexpr std::size_t kDroppedAddresses = 256;

}  // namespace

AnswerBudget::AnswerBudget(std::size_t bytes_per_second, std::size_t addresses)
    : bytes_per_second_(bytes_per_second), addresses_(addresses) {}

void AnswerBudget::Window::Expire(Time now) {
  while (!sent.empty() && now - sent.front().first >= kWindow) {
    bytes -= sent.front().second;
    sent.pop_front();
  }
}

AnswerBudget::Window& AnswerBudget::WindowOf(const std::string& address, Time now) {
  if (const auto known = windows_.find(address); known != windows_.end()) return known->second;
  if (windows_.size() >= addresses_) {
    // Addresses that nothing reached in the last second have nothing left to count.
    for (auto entry = windows_.begin(); entry != windows_.end();) {
      entry->second.Expire(now);
      entry = entry->second.sent.empty() ? windows_.erase(entry) : std::next(entry);
    }
  }
  if (windows_.size() >= addresses_) return shared_;
  return windows_[address];
}

bool AnswerBudget::Spend(const std::string& address, std::size_t bytes, Time now) {
  Window& window = WindowOf(address, now);
  window.Expire(now);
  if (window.bytes + bytes <= bytes_per_second_) {
    window.sent.emplace_back(now, bytes);
    window.bytes += bytes;
    return true;
  }
  ++dropped_.answers;
  dropped_.bytes += bytes;
  if (dropped_.first.empty()) dropped_.first = address;
  if (dropped_to_.size() < kDroppedAddresses) dropped_to_.insert(address);
  return false;
}

std::optional<AnswerBudget::Dropped> AnswerBudget::TakeDropped() {
  if (dropped_.answers == 0) return std::nullopt;
  dropped_.addresses = dropped_to_.size();
  dropped_to_.clear();
  return std::exchange(dropped_, Dropped{});
}

}  // namespace k58::serve
