#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>

namespace k58::serve {

// TCP keepalive timing for a connected socket, so that a peer that vanished
// without closing (a cable pulled, a machine switched off) is found in minutes rather than the
// system's default of two hours. Keepalive itself is switched on through Asio's portable option;
// the timing is each system's own. Best effort: a system that refuses keeps its defaults.
struct KeepaliveTiming {
  std::chrono::seconds idle;      // quiet time before the first probe
  std::chrono::seconds interval;  // between probes
  int probes;                     // unanswered probes before the connection is dropped
};

void SetKeepaliveTiming(asio::ip::tcp::socket& socket, const KeepaliveTiming& timing);

}  // namespace k58::serve
