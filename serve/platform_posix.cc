#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <csignal>

#include "serve/platform.h"

namespace k58::serve {

// SIGHUP too: the terminal the service was started from closed. The service ends as cleanly
// then (the encoder released, "Stopped" logged) as when it is asked to.
struct StopRequests::State {
  explicit State(asio::io_context& io) : signals(io, SIGINT, SIGTERM, SIGHUP) {}
  asio::signal_set signals;
};

StopRequests::StopRequests(asio::io_context& io) : state_(std::make_unique<State>(io)) {}
StopRequests::~StopRequests() = default;

void StopRequests::Watch(std::function<void()> stop) {
  state_->signals.async_wait([stop = std::move(stop)](asio::error_code error, int) {
    if (!error) stop();
  });
}

void StopRequests::Done() {}

void RequestStop() { std::raise(SIGTERM); }

void SetListenOption(asio::ip::tcp::acceptor& acceptor, asio::error_code& error) {
  acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
}

void SetListenOption(asio::ip::udp::socket&, asio::error_code& error) { error.clear(); }

void SetKeepalive(asio::ip::tcp::socket& socket, const KeepaliveTiming& timing) {
  asio::error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  const int native = socket.native_handle();
  const int idle = static_cast<int>(timing.idle.count());
  const int interval = static_cast<int>(timing.interval.count());
  (void)::setsockopt(native, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(native, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)::setsockopt(native, IPPROTO_TCP, TCP_KEEPCNT, &timing.probes, sizeof timing.probes);
}

}  // namespace k58::serve
