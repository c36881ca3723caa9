#pragma once

// What the live service needs of the platform, one implementation file per platform: how the
// user or the system asks it to stop, how it keeps its port for itself, and how soon it finds a
// peer that vanished.
#include <chrono>
#include <functional>
#include <memory>

#include "serve/asio.h"

namespace k58::serve {

// Requests to end the program: SIGINT, SIGTERM and SIGHUP; on Windows Ctrl+C, Ctrl+Break and the
// console window closing (or the user logging off), where the system ends the process as soon
// as the handler returns, so the handler waits for the end steps (DTR released) first.
// A request that comes before Watch() is held until then.
class StopRequests {
 public:
  explicit StopRequests(asio::io_context& io);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // `stop` runs on the io_context's thread when a request comes.
  void Watch(std::function<void()> stop);
  // The end steps are done: a waiting console close may now end the process.
  void Done();

  struct State;  // the platform's; public so that a system callback can reach it

 private:
  std::unique_ptr<State> state_;
};

// Asks the live service of this process to stop, as SIGTERM or a console's Ctrl+C does: for a
// service manager that runs the service inside this process and asks it to stop from a thread
// of its own. A request that comes before the service is made is held for it.
void RequestStop();

// Sets, before the bind, the option under which the service holds its listening address: on
// Windows exclusively (no other program can bind the same port, not even with SO_REUSEADDR);
// elsewhere with the address reusable, so a restart need not wait for old connections to end.
void SetListenOption(asio::ip::tcp::acceptor& acceptor, asio::error_code& error);
void SetListenOption(asio::ip::udp::socket& socket, asio::error_code& error);

// TCP keepalive for a connected socket, so that a peer that vanished without closing (a cable
// pulled, a machine switched off) is found in minutes rather than the system's default of two
// hours. Best effort: a system that refuses keeps its defaults.
struct KeepaliveTiming {
  std::chrono::seconds idle;      // quiet time before the first probe
  std::chrono::seconds interval;  // between probes
  int probes;                     // unanswered probes before the connection is dropped
};
void SetKeepalive(asio::ip::tcp::socket& socket, const KeepaliveTiming& timing);

}  // namespace k58::serve
