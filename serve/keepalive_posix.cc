#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "serve/keepalive.h"

namespace k58::serve {

void SetKeepaliveTiming(asio::ip::tcp::socket& socket, const KeepaliveTiming& timing) {
  const int native = socket.native_handle();
  const int idle = static_cast<int>(timing.idle.count());
  const int interval = static_cast<int>(timing.interval.count());
  (void)::setsockopt(native, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(native, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)::setsockopt(native, IPPROTO_TCP, TCP_KEEPCNT, &timing.probes, sizeof timing.probes);
}

}  // namespace k58::serve
