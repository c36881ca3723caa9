#pragma once
// How a listening TCP port takes its connections, the same for the text port and for HTTP: peers
// on the allow list only; at most kMaxClients open at once, a newcomer beyond that taking the
// place of the connection idle longest once it has been idle for kIdleBeforeMakingRoom, and
// told it is busy otherwise; and an accept loop that outlasts running out of descriptors.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "serve/allow_list.h"
#include "serve/asio.h"

namespace k58::serve {

// Every open TCP connection counts against this until it is closed, on each port. A text
// connection is idle while it sends no line (quiet), an HTTP one between requests whose answers
// have gone out.
inline constexpr std::size_t kMaxClients = 32;
inline constexpr std::chrono::seconds kIdleBeforeMakingRoom{2};

// Whether a peer may connect: anyone when no allow list was given.
[[nodiscard]] bool Allowed(const AllowList& allow, const asio::ip::address& address);

// The open connection a newcomer may take the place of: the one idle longest, once it has been
// idle for kIdleBeforeMakingRoom; none (null) while every one is busier than that.
// `idle_since(connection)` gives when a connection became idle, or nothing while it is at work.
template <typename Connections, typename IdleSince>
[[nodiscard]] typename Connections::value_type GivingWay(
    const Connections& open, IdleSince idle_since, std::chrono::steady_clock::time_point now) {
  typename Connections::value_type idlest{};
  std::chrono::steady_clock::time_point since{};
  for (const auto& connection : open) {
    const std::optional<std::chrono::steady_clock::time_point> idle = idle_since(*connection);
    if (idle && (!idlest || *idle < since)) {
      idlest = connection;
      since = *idle;
    }
  }
  if (!idlest || now - since < kIdleBeforeMakingRoom) return {};
  return idlest;
}

// Tells a newcomer refused for want of room why, in the few bytes that always fit a new
// connection's send buffer, and closes it.
void TellBusyAndClose(asio::ip::tcp::socket& socket, std::string_view reply);

// Takes the connections of one listening socket until stopped, handing each to `admit`. Out of
// descriptors, the waiting connection stays queued and accepting it again at once would fail at
// once, for ever: a pause that grows, and one log line for the whole episode.
class AcceptLoop {
 public:
  // `one` and `many` name the connections in the log: "a connection" and "connections" give
  // "Cannot take a connection: ...; trying again" and "Taking connections again".
  AcceptLoop(asio::ip::tcp::acceptor& acceptor, std::string one, std::string many,
             std::function<void(std::string)> log,
             std::function<void(asio::ip::tcp::socket)> admit);

  void Start();
  // The owner closes the acceptor; this ends the pause and takes nothing more.
  void Stop();

 private:
  void Failed(const asio::error_code& error);

  asio::ip::tcp::acceptor& acceptor_;
  asio::steady_timer timer_;
  std::string one_;
  std::string many_;
  std::function<void(std::string)> log_;
  std::function<void(asio::ip::tcp::socket)> admit_;
  std::chrono::milliseconds pause_;
  bool failing_ = false;
  bool stopped_ = false;
};

}  // namespace k58::serve
