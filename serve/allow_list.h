#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace k58::serve {

// The source addresses allowed to reach the service (`--allow`): each entry an IPv4 or IPv6
// address, with an optional prefix length (192.168.1.0/24, fd00::/8), or "any". An IPv4
// address seen through an IPv6 socket (::ffff:192.168.1.5) is matched as the IPv4 address.
class AllowList {
 public:
  // Throws Error for an entry that is none of these.
  void Add(std::string_view entry);

  [[nodiscard]] bool empty() const { return !any_ && ranges_.empty(); }
  [[nodiscard]] bool any() const { return any_; }
  enum class Family { kIpv4, kIpv6 };
  // Whether an entry names addresses of the family (an IPv4 one seen through IPv6 is IPv4).
  [[nodiscard]] bool Names(Family family) const;
  // `address`: 4 bytes (IPv4) or 16 (IPv6), in network order.
  [[nodiscard]] bool Allows(std::span<const std::uint8_t> address) const;

 private:
  struct Range {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t size = 4;  // 4 or 16
    unsigned prefix = 32;
  };

  bool any_ = false;
  std::vector<Range> ranges_;
};

}  // namespace k58::serve
