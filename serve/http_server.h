#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rds/charset.h"
#include "serve/allow_list.h"
#include "serve/control.h"
#include "serve/live_text.h"
#include "serve/now_playing.h"

namespace asio {
class io_context;
}

namespace k58::serve {

// A keep-alive connection answers at most this many requests, then closes after the last.
inline constexpr std::size_t kMaxRequestsPerConnection = 100;
// A keep-alive connection with no request under way is closed after this long.
inline constexpr std::chrono::seconds kIdleKeepAliveTimeout{10};

inline constexpr std::string_view kHttpExample = "127.0.0.1:7059";

struct HttpOptions {
  std::string listen;  // "ADDR:PORT" (`--http`); empty: no HTTP side
  // Names besides IP literals and localhost that a request's Host may give (`--http-host`): a
  // web page that rebinds a name of its own to this computer's address is refused by its Host.
  std::vector<std::string> hosts;
  // Required in every request when given (`--http-token`), and to listen beyond loopback.
  std::string token;
  std::string rt_template{kDefaultRtTemplate};  // `--rt-template`
};

// The HTTP side of the live service (`--http`): GET and POST /set, GET /status and GET /show,
// on the service's own event loop, under its allow list and its limits: as many connections
// as the text port, the same time-outs for slow clients, bounded requests. A web page cannot
// drive it: a request that a browser sends for a page (Origin, Sec-Fetch-Site) or under a name
// that is not this computer's (Host) is refused with nothing applied.
class HttpServer {
 public:
  // Throws Error for a template that cannot be read, an address that is none, and an address
  // beyond this computer without an allow list or a token.
  HttpServer(asio::io_context& io, Control& control, const AllowList& allow, HttpOptions options,
             TextRules rules);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the port. Throws Error when it cannot.
  void Listen();
  // Says so in the log and takes connections.
  void Start();
  [[nodiscard]] std::uint16_t port() const;
  // Closes the port and every connection.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace k58::serve
