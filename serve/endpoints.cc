/*
 * Checks the text of a listen option and splits it into host and port, and turns socket addresses
 * into raw bytes or log text. The functions share no state. An IPv4 address mapped into IPv6
 * counts as its IPv4 self for loopback and logging, but AddressBytes still gives all 16 bytes of
 * it.
 */
#include "serve/endpoints.h"

#include "rds/error.h"
#include "serve/asio.h"

namespace k58::serve {

// An address as the allow list reads it: 4 or 16 bytes.
std::vector<std::uint8_t> AddressBytes(const asio::ip::address& address) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return {bytes.begin(), bytes.end()};
  }
  const auto bytes = address.to_v6().to_bytes();
  return {bytes.begin(), bytes.end()};
}

bool IsV4Mapped(const asio::ip::address& address) {
  return address.is_v6() && address.to_v6().is_v4_mapped();
}

// Loopback, an IPv4 one seen through an IPv6 socket included.
bool IsLoopback(const asio::ip::address& address) {
  // The mapped form must be unwrapped first: the IPv6 test knows only ::1 and would say no to
  // ::ffff:127.0.0.1.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

std::string HostOf(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  if (!address.is_v6()) return address.to_string();
  // Appended rather than "[" + text + "]", which GCC 12's optimizer takes for an overlapping copy.
  std::string text = "[";
  text.append(address.to_string()).append("]");
  return text;
}

ListenAddress ParseListenAddress(std::string_view text, std::string_view option,
                                 std::string_view example) {
  const auto bad = [text, option, example] {
    return Error(std::string(option) + " needs an IP address and a port, such as " +
                 std::string(example) + ", not '" + ShortenForMessage(text) + "'");
  };
  // The last colon splits off the port, since an IPv6 host has colons of its own: [::1]:7058 gives
  // [::1] and 7058.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) throw bad();
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // Five digits at most keep the number below 100000, so it cannot overflow before the range
  // check. Port 0 passes.
  if (host.empty() || port.empty() || port.size() > 5) throw bad();
  unsigned number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') throw bad();
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number > 65535) throw bad();
  // Parsed only as a check: the host is returned as text, and the error code turns a failure into
  // this function's own Error.
  asio::error_code error;
  (void)asio::ip::make_address(std::string(host), error);
  if (error) throw bad();
  return {std::string(host), static_cast<std::uint16_t>(number)};
}

}  // namespace k58::serve
