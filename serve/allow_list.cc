#include "serve/allow_list.h"

#include <algorithm>

#include "rds/error.h"
#include "serve/asio.h"

namespace k58::serve {
namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// An IPv4 address seen through an IPv6 socket is that IPv4 address.
std::span<const std::uint8_t> Unmapped(std::span<const std::uint8_t> address) {
  if (address.size() == 16 &&
      std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.begin())) {
    return address.subspan(12);
  }
  return address;
}

}  // namespace

void AllowList::Add(std::string_view entry) {
  const auto bad = [entry] {
    return Error("--allow needs an IP address with an optional /PREFIX, or any, not '" +
                 ShortenForMessage(entry) + "'");
  };
  if (entry == "any") {
    any_ = true;
    return;
  }
  const std::size_t slash = entry.find('/');
  const std::string_view host = entry.substr(0, slash);
  // A zone (fe80::1%eth0) would have to be matched too, and an address's zone is not seen.
  if (host.find('%') != std::string_view::npos) {
    throw Error("--allow takes no zone (%" + ShortenForMessage(host.substr(host.find('%') + 1)) +
                "): give the address alone, not '" + ShortenForMessage(entry) + "'");
  }
  asio::error_code error;
  const asio::ip::address address = asio::ip::make_address(std::string(host), error);
  if (error) throw bad();
  Range range;
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), range.bytes.begin());
  } else {
    const auto bytes = address.to_v6().to_bytes();
    const auto plain = Unmapped(bytes);
    std::copy(plain.begin(), plain.end(), range.bytes.begin());
    range.size = plain.size();
  }
  range.prefix = static_cast<unsigned>(range.size * 8);
  if (slash != std::string_view::npos) {
    // A decimal number, leading zeros or not; any number of digits, counted no further than
    // past the largest prefix.
    const std::string_view digits = entry.substr(slash + 1);
    if (digits.empty()) throw bad();
    unsigned prefix = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') throw bad();
      prefix = std::min(prefix * 10 + static_cast<unsigned>(c - '0'), 1000u);
    }
    // A mapped address's prefix counts the 96 bits ahead of its IPv4 part.
    if (range.size == 4 && address.is_v6()) {
      if (prefix < 96) throw bad();
      prefix -= 96;
    }
    if (prefix > range.size * 8) throw bad();
    range.prefix = prefix;
  }
  ranges_.push_back(range);
}

bool AllowList::Names(Family family) const {
  const std::size_t size = family == Family::kIpv4 ? 4 : 16;
  return any_ || std::any_of(ranges_.begin(), ranges_.end(),
                             [size](const Range& range) { return range.size == size; });
}

bool AllowList::Allows(std::span<const std::uint8_t> address) const {
  if (any_) return true;
  const auto plain = Unmapped(address);
  return std::any_of(ranges_.begin(), ranges_.end(), [plain](const Range& range) {
    if (range.size != plain.size()) return false;
    const unsigned whole = range.prefix / 8;
    if (!std::equal(plain.begin(), plain.begin() + whole, range.bytes.begin())) return false;
    const unsigned rest = range.prefix % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (plain[whole] & mask) == (range.bytes[whole] & mask);
  });
}

}  // namespace k58::serve
