#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <utility>

namespace k58::serve {

// A map of at most `capacity` entries that forgets the one used least recently to make room.
template <typename Key, typename Value>
class LruMap {
 public:
  explicit LruMap(std::size_t capacity) : capacity_(capacity) {}

  // The value of `key`, now the most recently used; nullptr when it is not held.
  [[nodiscard]] Value* Find(const Key& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->second;
  }

  // Sets the value of `key`, now the most recently used.
  void Put(const Key& key, Value value) {
    if (Value* held = Find(key)) {
      *held = std::move(value);
      return;
    }
    if (order_.size() >= capacity_ && !order_.empty()) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
  }

  [[nodiscard]] std::size_t size() const { return order_.size(); }

 private:
  using Entries = std::list<std::pair<Key, Value>>;
  std::size_t capacity_;
  Entries order_;  // most recently used first
  std::map<Key, typename Entries::iterator> index_;
};

}  // namespace k58::serve
