#include "serve/admission.h"

#include <algorithm>
#include <utility>

#include "serve/endpoints.h"

namespace k58::serve {
namespace {

constexpr std::chrono::milliseconds kFirstAcceptPause{50};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

}  // namespace

bool Allowed(const AllowList& allow, const asio::ip::address& address) {
  return allow.empty() || allow.Allows(AddressBytes(address));
}

void TellBusyAndClose(asio::ip::tcp::socket& socket, std::string_view reply) {
  asio::error_code ignored;
  socket.non_blocking(true, ignored);
  asio::write(socket, asio::buffer(reply), ignored);
  socket.close(ignored);
}

AcceptLoop::AcceptLoop(asio::ip::tcp::acceptor& acceptor, std::string one, std::string many,
                       std::function<void(std::string)> log,
                       std::function<void(asio::ip::tcp::socket)> admit)
    : acceptor_(acceptor),
      timer_(acceptor.get_executor()),
      one_(std::move(one)),
      many_(std::move(many)),
      log_(std::move(log)),
      admit_(std::move(admit)),
      pause_(kFirstAcceptPause) {}

void AcceptLoop::Start() {
  acceptor_.async_accept([this](asio::error_code error, asio::ip::tcp::socket socket) {
    if (stopped_ || error == asio::error::operation_aborted) return;
    if (error) {
      Failed(error);
      return;
    }
    if (std::exchange(failing_, false)) {
      log_("Taking " + many_ + " again");
      pause_ = kFirstAcceptPause;
    }
    admit_(std::move(socket));
    Start();
  });
}

void AcceptLoop::Stop() {
  stopped_ = true;
  timer_.cancel();
}

void AcceptLoop::Failed(const asio::error_code& error) {
  if (!std::exchange(failing_, true)) {
    log_("Cannot take " + one_ + ": " + error.message() + "; trying again");
  }
  timer_.expires_after(pause_);
  pause_ = std::min(pause_ * 2, kLongestAcceptPause);
  timer_.async_wait([this](asio::error_code wait_error) {
    if (!wait_error && !stopped_) Start();
  });
}

}  // namespace k58::serve
