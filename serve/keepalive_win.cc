#include <winsock2.h>
#include <mstcpip.h>

#include "serve/keepalive.h"

namespace k58::serve {

// The system takes the idle time and the interval; the number of probes is its own (10).
void SetKeepaliveTiming(asio::ip::tcp::socket& socket, const KeepaliveTiming& timing) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(timing.idle.count() * 1000);
  values.keepaliveinterval = static_cast<ULONG>(timing.interval.count() * 1000);
  DWORD returned = 0;
  (void)::WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0,
                   &returned, nullptr, nullptr);
}

}  // namespace k58::serve
