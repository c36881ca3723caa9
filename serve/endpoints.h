#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serve/asio.h"

namespace k58::serve {

struct ListenAddress {
  std::string host;  // an IP address: 127.0.0.1, ::1, 0.0.0.0
  std::uint16_t port = 0;
};

// "ADDR:PORT", with an IPv6 address in brackets ("[::1]:7058"). Throws Error, naming the option
// and an example of it.
[[nodiscard]] ListenAddress ParseListenAddress(std::string_view text,
                                               std::string_view option = "--listen",
                                               std::string_view example = "127.0.0.1:7058");

// An address as the allow list reads it: 4 or 16 bytes.
[[nodiscard]] std::vector<std::uint8_t> AddressBytes(const asio::ip::address& address);
// An IPv4 address seen through an IPv6 socket (::ffff:127.0.0.1).
[[nodiscard]] bool IsV4Mapped(const asio::ip::address& address);
// Loopback, an IPv4 one seen through an IPv6 socket included.
[[nodiscard]] bool IsLoopback(const asio::ip::address& address);
// An address as the log names it: IPv4 as it is (a mapped one too), IPv6 in brackets.
[[nodiscard]] std::string HostOf(const asio::ip::address& address);

// An endpoint as the log names it: "127.0.0.1:7058", "[::1]:7058".
template <typename Endpoint>
[[nodiscard]] std::string Describe(const Endpoint& endpoint) {
  return HostOf(endpoint.address()) + ":" + std::to_string(endpoint.port());
}

}  // namespace k58::serve
