#include "serve/http_server.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "rds/error.h"
#include "rds/image.h"
#include "serve/admission.h"
#include "serve/asio.h"
#include "serve/endpoints.h"
#include "serve/http_request.h"
#include "serve/log_queue.h"
#include "serve/page.h"
#include "serve/platform.h"
#include "serve/service.h"

namespace k58::serve {
namespace {

using asio::ip::tcp;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::size_t kReadChunk = 1024;
constexpr std::chrono::seconds kSweepInterval{1};
// How long what a client still sends after its last answer is read and dropped, at most.
constexpr std::chrono::seconds kDrainTimeout{2};
constexpr KeepaliveTiming kKeepalive{std::chrono::seconds(60), std::chrono::seconds(10), 6};

struct StatusText {
  int status;
  std::string_view text;
};
constexpr std::array<StatusText, 14> kStatusTexts = {{
    {100, "Continue"},
    {200, "OK"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {431, "Request Header Fields Too Large"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
}};

std::string_view TextOf(int status) {
  for (const StatusText& entry : kStatusTexts) {
    if (entry.status == status) return entry.text;
  }
  return status == 505 ? "HTTP Version Not Supported" : "Error";
}

struct Response {
  Response() = default;
  Response(int status_code, std::string text, std::string type = "text/plain; charset=utf-8")
      : status(status_code), body(std::move(text)), content_type(std::move(type)) {}

  int status = 200;
  std::string body;
  std::string content_type = "text/plain; charset=utf-8";
  std::string extra_headers;  // whole lines, each with its CR LF
  bool close = false;
};

std::string Encode(const Response& response, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    std::string(TextOf(response.status)) + "\r\n";
  out += "Content-Type: " + response.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  out += response.extra_headers;
  out += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  return out + response.body;
}

// A reason on one line of valid UTF-8: control bytes, and bytes of the station's set that are
// not UTF-8, as "?".
std::string OneLine(std::string text) {
  const bool utf8 = DecodeUtf8(text).has_value();
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || (!utf8 && byte >= 0x80)) c = '?';
  }
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Compares in a time that does not depend on where the texts differ.
bool SameSecret(std::string_view a, std::string_view b) {
  unsigned char differs = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differs |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return differs == 0;
}

// The token of "Bearer TOKEN": the scheme's name in any case, as HTTP has it, and the spaces
// after it passed over. Empty for another scheme.
std::string_view BearerToken(std::string_view authorization) {
  const std::size_t space = authorization.find(' ');
  if (space == std::string_view::npos || Lower(authorization.substr(0, space)) != "bearer")
    return {};
  const std::string_view token = authorization.substr(space);
  return token.substr(std::min(token.find_first_not_of(' '), token.size()));
}

// The name of a Host header without its port: "[::1]:8080" gives "::1".
std::string HostName(std::string_view value) {
  if (value.starts_with('[')) {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return {};
    return std::string(value.substr(1, close - 1));
  }
  const std::size_t colon = value.find(':');
  if (colon != std::string_view::npos && value.find(':', colon + 1) != std::string_view::npos) {
    return {};  // an IPv6 address without its brackets
  }
  return std::string(value.substr(0, colon));
}

// Whether an Origin is the one a page of this service has, as the browser reached the service:
// "http://" and the request's Host (which passed its own check). A page elsewhere, on another
// port of this computer included, has another origin; a tunnel to the service on another local
// port is the same origin as itself.
bool OwnOrigin(std::string_view origin, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  origin.remove_prefix(kScheme.size());
  // A browser leaves out port 80; a client may name it.
  const auto without_80 = [](std::string_view authority) {
    return authority.ends_with(":80") ? authority.substr(0, authority.size() - 3) : authority;
  };
  return Lower(without_80(origin)) == Lower(without_80(host));
}

// The presence's word with spaces between its parts ("in use"), as /status has always given it.
std::string PresenceName(Presence presence) {
  std::string name(PresenceToken(presence));
  std::replace(name.begin(), name.end(), '-', ' ');
  return name;
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(asio::io_context& io, Control& control, const AllowList& allow, HttpOptions options,
       TextRules rules)
      : io_(io),
        control_(control),
        allow_(allow),
        options_(std::move(options)),
        template_(options_.rt_template),
        rules_(rules) {
    const ListenAddress address = ParseListenAddress(options_.listen, "--http", kHttpExample);
    ip_ = asio::ip::make_address(address.host);
    port_ = address.port;
    if (IsLoopback(ip_)) return;
    if (allow_.empty()) {
      throw Error("--http " + ShortenForMessage(options_.listen) +
                  " takes requests from beyond this computer: name who may send them with "
                  "--allow ADDR[/PREFIX], or give --allow any");
    }
    if (options_.token.empty()) {
      throw Error("--http " + ShortenForMessage(options_.listen) +
                  " takes requests from beyond this computer: give --http-token or "
                  "--http-token-file, so that only who knows it can send");
    }
  }

  void Listen();
  void Start();
  [[nodiscard]] std::uint16_t port() const { return port_; }
  void Stop();

 private:
  class Connection;

  void Admit(tcp::socket socket);
  [[nodiscard]] bool MakeRoom(const std::string& newcomer);
  void ArmSweep();
  void Sweep();

  // An answer given later, on the event loop.
  using Later = std::function<void(const Response&)>;

  // The answer to one request that was read whole; nothing when `later` gives it (a settings
  // file sent waits for its upload).
  std::optional<Response> Answer(const http::Request& request, const std::string& from,
                                 const std::string& host, Later later);
  std::optional<Response> Refusal(const http::Request& request, const std::string& from,
                                  const std::string& host, bool page);
  Response Set(const http::Request& request, const std::string& from, const std::string& host);
  Response Status() const;
  Response Show() const;
  Response OnAir() const;
  Response Page() const;
  std::optional<Response> Send(const http::Request& request, const std::string& from,
                               const std::string& host, Later later);
  [[nodiscard]] bool HostAllowed(const std::string& name) const;

  asio::io_context& io_;
  Control& control_;
  const AllowList& allow_;
  HttpOptions options_;
  RtTemplate template_;
  TextRules rules_;
  tcp::acceptor acceptor_{io_};
  AcceptLoop accept_{acceptor_, "an HTTP connection", "HTTP connections",
                     [this](std::string line) { control_.Log(std::move(line)); },
                     [this](tcp::socket socket) { Admit(std::move(socket)); }};
  asio::steady_timer sweep_timer_{io_};
  std::set<std::shared_ptr<Connection>> connections_;
  asio::ip::address ip_;
  std::uint16_t port_ = 0;  // the one asked for, then the one taken
  // The last step of the settings file being sent ("programming 262", "progress 128"), for
  // the page; shared with the send, which may end after this side has stopped.
  std::shared_ptr<std::string> send_progress_ = std::make_shared<std::string>();
  bool stopping_ = false;
};

// One HTTP connection: requests in, one at a time, answers out in their order.
class HttpServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, tcp::socket socket, std::string from, std::string host)
      : server_(server),
        socket_(std::move(socket)),
        from_(std::move(from)),
        host_(std::move(host)),
        idle_since_(std::chrono::steady_clock::now()),
        last_read_(idle_since_) {}

  void Start() { Read(); }

  void Close() {
    if (closed_) return;
    closed_ = true;
    asio::error_code ignored;
    socket_.close(ignored);
    server_.connections_.erase(shared_from_this());
  }

  [[nodiscard]] const std::string& from() const { return from_; }
  // Since when the connection has been quiet: no answer waiting, and no request begun or none
  // of its bytes since then. A client that sends half a request and goes quiet gives its place
  // up as readily as one that sends nothing.
  [[nodiscard]] std::optional<SteadyTime> idle_since() const {
    if (waiting_ || writing_ || !outbox_.empty()) return std::nullopt;
    return request_since_ ? last_read_ : idle_since_;
  }

  // Why the connection should be closed now, if it should; a request too slow to arrive is
  // answered 408 first.
  [[nodiscard]] std::optional<std::string> Overdue(SteadyTime now) {
    if (write_since_ && now - *write_since_ >= kUnreadReplyTimeout) {
      return "answers unread for " + std::to_string(kUnreadReplyTimeout.count()) + " s";
    }
    if (request_since_ && now - *request_since_ >= kUnfinishedLineTimeout && !close_after_write_) {
      server_.control_.LogEvent("Closed " + from_ + ": a request unfinished for " +
                                std::to_string(kUnfinishedLineTimeout.count()) + " s");
      Respond(Response(408, "- a request unfinished for " +
                                std::to_string(kUnfinishedLineTimeout.count()) + " s\r\n"),
              /*close=*/true);
      request_since_.reset();
      Flush();
      return std::nullopt;
    }
    if (draining_since_ && now - *draining_since_ >= kDrainTimeout) return std::string();
    if (const auto idle = idle_since();
        idle && !request_since_ && now - *idle >= kIdleKeepAliveTimeout) {
      return std::string();  // a quiet keep-alive connection: closed without a log line
    }
    return std::nullopt;
  }

  // The answer to the request under way, given later: the requests after it follow.
  void Answered(const Response& response) {
    if (closed_ || !waiting_) return;
    waiting_ = false;
    ++served_;
    Respond(response,
            response.close || !waiting_keep_alive_ || served_ >= kMaxRequestsPerConnection);
    Process();
  }

 private:
  void Read() {
    // Nothing more is read while an answer waits, so that requests sent after it cannot pile up.
    if (closed_ || reading_ || waiting_ || input_ended_ || (close_after_write_ && !draining_since_))
      return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](asio::error_code error, std::size_t n) {
                              self->reading_ = false;
                              if (self->closed_) return;
                              if (error) {
                                self->input_ended_ = true;
                                self->request_since_.reset();
                                if (!self->writing_ && self->outbox_.empty()) self->Close();
                                return;
                              }
                              if (self->draining_since_) return self->Read();
                              self->last_read_ = std::chrono::steady_clock::now();
                              self->input_.append(self->chunk_.data(), n);
                              self->Process();
                            });
  }

  void Process() {
    while (!closed_ && !close_after_write_ && !waiting_ && outbox_.size() < kMaxOutbox) {
      input_.erase(0, reader_.Take(input_));
      if (reader_.state() == http::RequestReader::State::kBody && reader_.expects_continue() &&
          !continue_sent_) {
        outbox_ += "HTTP/1.1 100 Continue\r\n\r\n";
        continue_sent_ = true;
      }
      if (reader_.state() == http::RequestReader::State::kFailed) {
        const http::Failure& failure = reader_.failure();
        server_.control_.Refused(host_, "Refused " + from_ + ": " + failure.reason);
        Respond(Response(failure.status, "- " + failure.reason + "\r\n"), /*close=*/true);
        break;
      }
      if (reader_.state() != http::RequestReader::State::kDone) break;
      const http::Request& request = reader_.request();
      std::optional<Response> response =
          server_.Answer(request, from_, host_, [weak = weak_from_this()](const Response& later) {
            if (const auto self = weak.lock()) self->Answered(later);
          });
      if (response) {
        ++served_;
        Respond(*response,
                response->close || !request.KeepAlive() || served_ >= kMaxRequestsPerConnection);
      } else {
        waiting_ = true;
        waiting_keep_alive_ = request.KeepAlive();
      }
      reader_.Next();
      continue_sent_ = false;
    }
    const SteadyTime now = std::chrono::steady_clock::now();
    if (!reader_.started()) {
      request_since_.reset();
      idle_since_ = now;
    } else if (!request_since_) {
      request_since_ = now;
    }
    Flush();
    if (outbox_.size() < kMaxOutbox) Read();
  }

  void Respond(const Response& response, bool close) {
    outbox_ += Encode(response, close);
    if (close) close_after_write_ = true;
  }

  void Flush() {
    if (writing_ || closed_) return;
    if (outbox_.empty()) {
      if (close_after_write_ || input_ended_) Close();
      return;
    }
    writing_ = true;
    write_since_ = std::chrono::steady_clock::now();
    sending_.swap(outbox_);
    outbox_.clear();
    asio::async_write(socket_, asio::buffer(sending_),
                      [self = shared_from_this()](asio::error_code error, std::size_t) {
                        self->writing_ = false;
                        self->write_since_.reset();
                        std::string().swap(self->sending_);
                        if (self->closed_) return;
                        if (error) {
                          self->Close();
                          return;
                        }
                        if (self->close_after_write_ && self->outbox_.empty()) {
                          // The answer first, then the end: a client sees both.
                          asio::error_code ignored;
                          self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                          self->Drain();
                          return;
                        }
                        self->idle_since_ = std::chrono::steady_clock::now();
                        self->Process();
                      });
  }

  // After the last answer: what the client still sends (the rest of a body refused as too
  // large) is read and dropped until it stops or for kDrainTimeout, so that closing does not
  // reset the connection under an answer the client has not read yet.
  void Drain() {
    if (input_ended_) return Close();
    draining_since_ = std::chrono::steady_clock::now();
    std::string().swap(input_);
    Read();
  }

  Impl& server_;
  tcp::socket socket_;
  std::string from_;  // "http ADDRESS:PORT", for the log
  std::string host_;  // the address alone: refusals are counted per address
  std::array<char, kReadChunk> chunk_{};
  std::string input_;  // bytes read and not yet taken
  http::RequestReader reader_;
  std::string outbox_;
  std::string sending_;
  SteadyTime idle_since_;
  SteadyTime last_read_;                      // when bytes last came
  std::optional<SteadyTime> request_since_;   // a request begun and not yet read whole
  std::optional<SteadyTime> draining_since_;  // the last answer sent, the rest being dropped
  std::optional<SteadyTime> write_since_;     // answers on their way
  std::size_t served_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  bool waiting_ = false;  // for the answer to the last request read
  bool waiting_keep_alive_ = false;
  bool continue_sent_ = false;
  bool close_after_write_ = false;
  bool input_ended_ = false;
  bool closed_ = false;
};

void HttpServer::Impl::Listen() {
  asio::error_code error;
  const tcp::endpoint endpoint(ip_, port_);
  acceptor_.open(endpoint.protocol(), error);
  if (!error) SetListenOption(acceptor_, error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (!error) port_ = acceptor_.local_endpoint(error).port();
  if (error) {
    asio::error_code ignored;
    acceptor_.close(ignored);
    throw Error("Cannot listen on " + options_.listen + " for HTTP: " + error.message());
  }
}

void HttpServer::Impl::Start() {
  control_.Log("HTTP on " + HostOf(ip_) + ":" + std::to_string(port_) +
               (options_.token.empty() ? "" : " (a token required)"));
  accept_.Start();
  ArmSweep();
}

void HttpServer::Impl::Stop() {
  if (stopping_) return;
  stopping_ = true;
  asio::error_code ignored;
  acceptor_.close(ignored);
  accept_.Stop();
  sweep_timer_.cancel();
  const auto connections = connections_;  // each Close leaves the set
  for (const auto& connection : connections) connection->Close();
}

void HttpServer::Impl::Admit(tcp::socket socket) {
  asio::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) return;
  const std::string host = HostOf(peer.address());
  const std::string from = "http " + host + ":" + std::to_string(peer.port());
  if (!Allowed(allow_, peer.address())) {
    control_.Refused(host, "Refused " + from + ": not on the allow list");
    socket.close(error);
    return;
  }
  if (connections_.size() >= kMaxClients && !MakeRoom(from)) {
    TellBusyAndClose(socket, Encode(Response(503, "- busy\r\n"), true));
    control_.Refused(host, "Refused " + from + ": busy");
    return;
  }
  SetKeepalive(socket, kKeepalive);
  auto connection = std::make_shared<Connection>(*this, std::move(socket), from, host);
  connections_.insert(connection);
  connection->Start();
}

// Closes the connection that has been idle longest, when it has been idle long enough.
bool HttpServer::Impl::MakeRoom(const std::string& newcomer) {
  const auto idlest = GivingWay(
      connections_, [](const Connection& connection) { return connection.idle_since(); },
      std::chrono::steady_clock::now());
  if (!idlest) return false;
  control_.LogEvent("Closed " + idlest->from() + ": idle, its place taken by " + newcomer);
  idlest->Close();
  return true;
}

void HttpServer::Impl::ArmSweep() {
  sweep_timer_.expires_after(kSweepInterval);
  sweep_timer_.async_wait([this](asio::error_code error) {
    if (error || stopping_) return;
    Sweep();
    ArmSweep();
  });
}

void HttpServer::Impl::Sweep() {
  const SteadyTime now = std::chrono::steady_clock::now();
  std::vector<std::pair<std::shared_ptr<Connection>, std::string>> overdue;
  for (const auto& connection : connections_) {
    if (auto reason = connection->Overdue(now)) overdue.emplace_back(connection, *reason);
  }
  for (const auto& [connection, reason] : overdue) {
    if (!reason.empty()) control_.LogEvent("Closed " + connection->from() + ": " + reason);
    connection->Close();
  }
}

bool HttpServer::Impl::HostAllowed(const std::string& name) const {
  if (name.empty()) return false;
  const std::string lower = Lower(name);
  if (lower == "localhost") return true;
  asio::error_code error;
  (void)asio::ip::make_address(name, error);
  if (!error) return true;
  return std::any_of(options_.hosts.begin(), options_.hosts.end(),
                     [&lower](const std::string& host) { return Lower(host) == lower; });
}

// The Host must be this computer's (an IP address, localhost or a --http-host name): a page that
// rebinds a name of its own to this computer gives that name. A browser tells of the page a
// request comes from (Origin, Sec-Fetch-Site): only this service's own page may send, and it
// sends its Origin. Requests without the token are refused where a token is required. The page
// itself (`page`) is no change and holds no secret: any navigation may fetch it, so that the
// page can ask for the token; the Host rule holds for it too.
std::optional<Response> HttpServer::Impl::Refusal(const http::Request& request,
                                                  const std::string& from, const std::string& host,
                                                  bool page) {
  std::optional<Response> refusal;
  const auto refuse = [&](int status, const std::string& reason) {
    control_.Refused(host, "Refused " + from + ": " + reason);
    refusal = Response{status, "- " + reason + "\r\n"};
  };
  const std::string* fetch_site = request.Find("sec-fetch-site");
  const std::string* host_header = request.Find("host");
  const std::string* origin = request.Find("origin");
  const bool own_page =
      origin != nullptr && host_header != nullptr && OwnOrigin(*origin, *host_header);
  if (host_header == nullptr && request.minor_version >= 1) {
    refuse(400, "an HTTP/1.1 request without Host");
  } else if (host_header != nullptr && !HostAllowed(HostName(*host_header))) {
    refuse(403, "the Host " + LogExcerpt(*host_header) +
                    " is not an IP address or localhost (name it with --http-host)");
  } else if (page) {
    return std::nullopt;
  } else if (origin != nullptr && !own_page) {
    refuse(403, "a request from another web page (Origin " + LogExcerpt(*origin) + ")");
  } else if (fetch_site != nullptr && Lower(*fetch_site) != (own_page ? "same-origin" : "none")) {
    refuse(403, "a request from a web page (Sec-Fetch-Site " + LogExcerpt(*fetch_site) + ")");
  } else if (!options_.token.empty()) {
    const std::string* authorization = request.Find("authorization");
    bool given =
        authorization != nullptr && SameSecret(BearerToken(*authorization), options_.token);
    for (const http::Field& field :
         http::ReadForm(request.query).value_or(std::vector<http::Field>())) {
      if (field.name == "token" && SameSecret(field.value, options_.token)) given = true;
    }
    if (!given) {
      refuse(401, "no token or a wrong one");
      refusal->extra_headers = "WWW-Authenticate: Bearer realm=\"k58ctl\"\r\n";
    }
  }
  return refusal;
}

std::optional<Response> HttpServer::Impl::Answer(const http::Request& request,
                                                 const std::string& from, const std::string& host,
                                                 Later later) {
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  const bool page = get && (request.path == "/" || request.path == "/favicon.ico");
  if (std::optional<Response> refusal = Refusal(request, from, host, page)) return *refusal;
  Response response;
  if (page) {
    return request.path == "/" ? Page() : Response{200, std::string(PageIcon()), "image/svg+xml"};
  } else if (request.path == "/onair") {
    // The page asks with POST, which carries its Origin; a GET carries none.
    if (get || post) return OnAir();
    response = Response(405, "- /onair takes GET and POST\r\n");
    response.extra_headers = "Allow: GET, POST\r\n";
  } else if (request.path == "/send") {
    if (post) return Send(request, from, host, std::move(later));
    response = Response(405, "- /send takes POST\r\n");
    response.extra_headers = "Allow: POST\r\n";
  } else if (request.path == "/") {
    response = Response(405, "- / takes GET\r\n");
    response.extra_headers = "Allow: GET\r\n";
  } else if (request.path == "/set") {
    if (get || post) return Set(request, from, host);
    response = Response(405, "- /set takes GET and POST\r\n");
    response.extra_headers = "Allow: GET, POST\r\n";
  } else if (request.path == "/status" || request.path == "/show") {
    if (get) return request.path == "/status" ? Status() : Show();
    response = Response(405, "- " + request.path + " takes GET\r\n");
    response.extra_headers = "Allow: GET\r\n";
  } else {
    response =
        Response(404, "- no such page: /, /set, /send, /status, /show and /onair are here\r\n");
  }
  return response;
}

Response HttpServer::Impl::Set(const http::Request& request, const std::string& from,
                               const std::string& host) {
  const auto refuse = [&](int status, const std::string& reason) {
    control_.Refused(host, "Refused " + from + ": " + request.path + ": " + LogExcerpt(reason));
    return Response{status, "- " + OneLine(reason) + "\r\n"};
  };
  auto read = http::SetFields(request);
  if (const auto* failure = std::get_if<http::Failure>(&read)) {
    return refuse(failure->status, failure->reason);
  }
  NowPlaying song;
  bool has_song = false;
  bool has_rt = false;
  std::vector<Change> changes;
  TextNotes notes;  // what fitting the song's fields took
  for (const http::Field& field : std::get<std::vector<http::Field>>(read)) {
    const std::string name = Lower(field.name);
    if (name == "artist" || name == "title" || name == "album") {
      // Each field fits the station before the template joins them, so that a field left with
      // nothing drops its separator.
      FittedUtf8 fitted = FitUtf8(field.value, rules_);
      notes.Add(fitted.notes);
      (name == "artist"  ? song.artist
       : name == "title" ? song.title
                         : song.album) = std::move(fitted.utf8);
      has_song = true;
      continue;
    }
    if (name.find('=') != std::string::npos) {
      return refuse(400, "Unknown setting '" + ShortenForMessage(field.name) + "'");
    }
    has_rt = has_rt || name == "rt" || name == "text";
    changes.push_back({field.name, field.value});
  }
  if (has_song) {
    if (has_rt) return refuse(400, "Give rt, or artist and title, not both");
    if (song.artist.empty() && song.title.empty() && song.album.empty() && notes.empty()) {
      return refuse(400, "The artist, the title and the album are all empty");
    }
    // Fields that held nothing the station can show give an empty text: the file's goes back.
    changes.push_back({"RT", template_.Fill(song)});
  }
  if (changes.empty()) {
    return refuse(400, "Nothing to set: give rt=, ps=, or artist= and title=");
  }
  Applied applied = control_.Apply(changes, from, host);
  if (applied.refusal) return Response{400, "- " + OneLine(*applied.refusal) + "\r\n"};
  // The service logs what fitting its values took; what fitting the song's fields took is
  // this side's to log.
  if (!notes.empty()) control_.LogEvent(from + ": " + notes.OneLine(rules_.charset));
  notes.Add(applied.notes);
  std::string body = "+\r\n";
  for (const std::string& line : notes.Lines(rules_.charset)) body += line + "\r\n";
  return Response{200, std::move(body)};
}

Response HttpServer::Impl::Status() const {
  const ServiceStatus status = control_.Status();
  std::string json = "{\"encoder\":" + http::JsonString(PresenceName(status.presence));
  json += ",\"pending\":" + std::string(status.pending ? "true" : "false");
  json += ",\"uploading\":" + std::string(status.uploading ? "true" : "false");
  json += ",\"last_result\":" + http::JsonString(status.last_result);
  json += ",\"rt\":" + http::JsonString(Utf8FromBytes(status.rt, rules_.charset));
  json += ",\"ps\":" + http::JsonString(Utf8FromBytes(status.ps, rules_.charset));
  json += ",\"ps_static\":" + std::string(status.static_ps ? "true" : "false");
  json += ",\"rt_ab\":" + std::string(status.text_ab ? "1" : "0");
  json += "}\r\n";
  return Response{200, std::move(json), "application/json"};
}

Response HttpServer::Impl::OnAir() const {
  return Response{200,
                  OnAirJson(control_.Status(), rules_.charset, std::chrono::system_clock::now(),
                            *send_progress_),
                  "application/json"};
}

// A whole settings file as the body (its bytes as on disk), the DPS parse mode as ?parse=N:
// answered when its upload has ended, 200 and "+ " with the result, 503 when the upload failed
// or the encoder is absent, 400 when the file is refused.
std::optional<Response> HttpServer::Impl::Send(const http::Request& request,
                                               const std::string& from, const std::string& host,
                                               Later later) {
  const auto refuse = [&](const std::string& reason) {
    control_.Refused(host, "Refused " + from + ": /send: " + LogExcerpt(reason));
    return Response{400, "- " + OneLine(reason) + "\r\n"};
  };
  int parse = 0;
  const auto fields = http::ReadForm(request.query);
  if (!fields) return refuse("The query is not a form");
  for (const http::Field& field : *fields) {
    if (Lower(field.name) == "token") continue;
    if (Lower(field.name) != "parse") {
      return refuse("Unknown field '" + ShortenForMessage(field.name) + "': give ?parse=N");
    }
    if (field.value.size() != 1 || field.value[0] < '0' || field.value[0] > '9') {
      return refuse("parse must be a number from 0 to 9, not '" + ShortenForMessage(field.value) +
                    "'");
    }
    parse = field.value[0] - '0';
  }
  if (request.body.empty()) return refuse("No settings file: send its bytes as the body");
  send_progress_->clear();
  control_.SendFile(
      request.body, parse, from, host,
      [progress = send_progress_](const std::string& line) { *progress = line; },
      [this, later = std::move(later)](const SendEnd& end) {
        const int status = end.kind == SendEnd::Kind::kPassed   ? 200
                           : end.kind == SendEnd::Kind::kFailed ? 503
                                                                : 400;
        const Response response{status, (status == 200 ? "+ " : "- ") + OneLine(end.text) + "\r\n"};
        // Never inside the call that asked: a refusal ends the send at once.
        asio::post(io_, [later, response] { later(response); });
      });
  return std::nullopt;
}

// The page is answered with a policy that lets it load nothing from elsewhere and run only its
// own inline script and style, in no other site's frame.
Response HttpServer::Impl::Page() const {
  Response response{200, PageHtml(!options_.token.empty()), "text/html; charset=utf-8"};
  response.extra_headers = "Content-Security-Policy: " + PageSecurityPolicy() +
                           "\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n";
  return response;
}

Response HttpServer::Impl::Show() const {
  return Response{200, Utf8FromBytes(control_.Show(), rules_.charset)};
}

HttpServer::HttpServer(asio::io_context& io, Control& control, const AllowList& allow,
                       HttpOptions options, TextRules rules)
    : impl_(std::make_unique<Impl>(io, control, allow, std::move(options), rules)) {}
HttpServer::~HttpServer() = default;
void HttpServer::Listen() { impl_->Listen(); }
void HttpServer::Start() { impl_->Start(); }
std::uint16_t HttpServer::port() const { return impl_->port(); }
void HttpServer::Stop() { impl_->Stop(); }

}  // namespace k58::serve
