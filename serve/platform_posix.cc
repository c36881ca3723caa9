#include <csignal>

#include "serve/platform.h"

namespace k58::serve {

struct StopRequests::State {
  explicit State(asio::io_context& io) : signals(io, SIGINT, SIGTERM) {}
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

void SetListenOption(asio::ip::tcp::acceptor& acceptor, asio::error_code& error) {
  acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
}

void SetListenOption(asio::ip::udp::socket&, asio::error_code& error) { error.clear(); }

}  // namespace k58::serve
