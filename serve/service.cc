#include "serve/service.h"

#include <algorithm>
#include <asio.hpp>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "link/pages.h"
#include "link/presence.h"
#include "link/upload.h"
#include "rds/error.h"
#include "rds/image.h"
#include "serve/allow_list.h"
#include "serve/answer_budget.h"
#include "serve/log_queue.h"
#include "serve/lru_map.h"
#include "serve/platform.h"
#include "serve/serial_line.h"
#include "store/settings_file.h"

namespace k58::serve {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::size_t kReadChunk = 1024;
// A client that does not read its replies stops being read once this much waits for it.
constexpr std::size_t kMaxOutbox = 64 * 1024;
constexpr std::size_t kMaxDatagram = 65536;
constexpr std::size_t kLogExcerpt = 60;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBusy = "- busy\r\n";
// The upload's waits run at most this many handlers per pass, and a handler takes at most this
// many lines, so that a client that streams commands cannot hold an upload off.
constexpr std::size_t kHandlersPerPump = 8;
constexpr std::size_t kLinesPerHandler = 16;
// Lines of the log that may wait for a slow reader before lines are dropped.
constexpr std::size_t kLogQueueLines = 4096;
// UDP senders whose UECP communication mode is kept; past this, the sender heard from least
// recently is forgotten (and answered in mode 2 again).
constexpr std::size_t kUdpModes = 256;
// Addresses whose refusals are counted separately; the rest share one count.
constexpr std::size_t kRefusalSources = 256;
constexpr std::chrono::seconds kSweepInterval{1};
// A UECP serial line that ended is opened again this often, as the encoder is polled.
constexpr std::chrono::seconds kSerialRetryInterval{1};
// A connection's peer that stops answering is dropped within about two minutes.
constexpr KeepaliveTiming kKeepalive{std::chrono::seconds(60), std::chrono::seconds(10), 6};
// A failing accept (descriptors exhausted) is tried again after a pause that grows to this.
constexpr std::chrono::milliseconds kFirstAcceptPause{50};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

// What the encoder holds, or is being sent: what goes on air, and its image without the A/B
// flag.
struct Held {
  OnAir on_air;
  EncoderImage image;
};

// Thrown by the message pump to abandon an upload when the service stops; the upload's end
// steps still run on the way out.
struct UploadAborted {};

std::string HexByte(std::uint8_t byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {kHex[byte >> 4], kHex[byte & 0xF]};
}

// A command as the log shows it: printable ASCII as it is, other bytes as \xNN, cut short.
std::string Excerpt(std::string_view bytes) {
  std::string out;
  for (const char c : bytes.substr(0, kLogExcerpt)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      out.append("\\x").append(HexByte(byte));
    }
  }
  if (bytes.size() > kLogExcerpt) out += "...";
  return out;
}

// A refusal's reason on one reply line: control bytes of a value it quotes become "?".
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

std::string JoinNames(const std::vector<std::string_view>& names) {
  std::string out;
  for (const std::string_view name : names) out.append(out.empty() ? "" : " ").append(name);
  return out;
}

// What the window's status panel 0 would show of an upload.
class PanelObserver final : public UploadObserver {
 public:
  explicit PanelObserver(std::string& panel0) : panel0_(panel0) {}
  void SetSendEnabled(bool) override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int) override {}
  void SetProgressVisible(bool) override {}
  void SetPanel0(const std::string& text) override { panel0_ = text; }

 private:
  std::string& panel0_;
};

// Refusals logged without letting a flood of bad lines flood the log: the first refusal from
// an address is logged in full, later ones within kRefusalLogInterval are counted and logged as
// one line when the interval ends.
class RefusalLog {
 public:
  using Sink = std::function<void(const std::string&)>;

  void Refused(const std::string& source, const std::string& line, SteadyTime now,
               const Sink& log) {
    auto entry = sources_.find(source);
    if (entry == sources_.end() && sources_.size() >= kRefusalSources) {
      entry = sources_.try_emplace("other addresses", Count{now, 0}).first;
    }
    if (entry != sources_.end()) {
      ++entry->second.more;
      return;
    }
    sources_.emplace(source, Count{now, 0});
    log(line);
  }

  // Logs the counts of the intervals that have ended (all of them with `all`).
  void Flush(SteadyTime now, const Sink& log, bool all = false) {
    for (auto entry = sources_.begin(); entry != sources_.end();) {
      const Count& count = entry->second;
      if (!all && now - count.since < kRefusalLogInterval) {
        ++entry;
        continue;
      }
      if (count.more != 0) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(now - count.since).count();
        log("Refused " + std::to_string(count.more) + " more from " + entry->first +
            " in the last " + std::to_string(seconds) + " s");
      }
      entry = sources_.erase(entry);
    }
  }

 private:
  struct Count {
    SteadyTime since;
    std::size_t more;
  };
  std::map<std::string, Count, std::less<>> sources_;
};

// An address as the allow list reads it: 4 or 16 bytes.
std::vector<std::uint8_t> AddressBytes(const asio::ip::address& address) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return {bytes.begin(), bytes.end()};
  }
  const auto bytes = address.to_v6().to_bytes();
  return {bytes.begin(), bytes.end()};
}

bool IsV4Mapped(const asio::ip::address& address) {
  return address.is_v6() && address.to_v6().is_v4_mapped();
}

// Loopback, an IPv4 one seen through an IPv6 socket included.
bool IsLoopback(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

std::string HostOf(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

template <typename Endpoint>
std::string Describe(const Endpoint& endpoint) {
  return HostOf(endpoint.address()) + ":" + std::to_string(endpoint.port());
}

}  // namespace

ListenAddress ParseListenAddress(std::string_view text, std::string_view option,
                                 std::string_view example) {
  const auto bad = [text, option, example] {
    return Error(std::string(option) + " needs an IP address and a port, such as " +
                 std::string(example) + ", not '" + ShortenForMessage(text) + "'");
  };
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) throw bad();
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty() || port.empty() || port.size() > 5) throw bad();
  unsigned number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') throw bad();
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number > 65535) throw bad();
  asio::error_code error;
  (void)asio::ip::make_address(std::string(host), error);
  if (error) throw bad();
  return {std::string(host), static_cast<std::uint16_t>(number)};
}

class Service::Impl final : public Control {
 public:
  Impl(EncoderLink& link, Clock& clock, StationSettings base, ServeOptions options)
      : link_(link),
        options_(std::move(options)),
        settings_(std::move(base), options_.convert_text),
        uploader_(link, clock, [this] { Pump(); }),
        observer_(panel0_) {
    if (options_.log) log_.emplace(options_.log, kLogQueueLines);
    for (const std::string& entry : options_.allow) allow_.Add(entry);
    in_force_image_ = BuildOnAirImage(settings_.on_air());
    const SteadyTime now = std::chrono::steady_clock::now();
    first_change_ = now;  // the file's settings wait for their first upload
    last_change_ = now;
  }

  void Listen();
  [[nodiscard]] std::uint16_t port() const { return port_; }
  void Run();
  void Stop() {
    asio::post(io_, [this] { BeginStop(); });
  }

  // Carries out one line of a client and gives the reply for it (TCP clients only get it).
  std::string Handle(const LineReader::Line& line, const std::string& from,
                     const std::string& host);
  // Carries out one UECP frame of an input whose communication mode is `mode` (which the frame
  // may change) and gives the answers it calls for.
  std::string HandleFrame(const uecp::FrameResult& frame, uecp::Mode& mode, const std::string& from,
                          const std::string& host);

  // What the HTTP side and the now-playing files ask of the service.
  std::optional<std::string> Apply(const std::vector<Change>& changes, const std::string& from,
                                   const std::string& host) override;
  [[nodiscard]] ServiceStatus Status() const override;
  [[nodiscard]] std::string Show() const override;
  // A line about the service's state: never dropped from the log.
  void Log(std::string line) override {
    if (log_) log_->Post(std::move(line), LogLine::kState);
  }
  // One event of many (a refusal, a command taken): dropped first when the log cannot keep up.
  void LogEvent(std::string line) override {
    if (log_) log_->Post(std::move(line), LogLine::kEvent);
  }
  void Refused(const std::string& host, const std::string& line) override {
    refusals_.Refused(host, line, std::chrono::steady_clock::now(),
                      [this](const std::string& text) { LogEvent(text); });
  }

 private:
  class TcpClient;

  [[nodiscard]] bool Allowed(const asio::ip::address& address) const {
    return allow_.empty() || allow_.Allows(AddressBytes(address));
  }
  void StartAccept();
  void AcceptFailed(const asio::error_code& error);
  void Admit(tcp::socket socket);
  [[nodiscard]] bool MakeRoom(const std::string& newcomer);
  void Changed();
  void StartReceive();
  void OnDatagram(std::size_t size);
  void HandleDatagramItem(const uecp::MixedReader::Item& item, const std::string& host);
  void OpenSerial();
  void ReopenSerial();
  void ReadSerial();
  void SendAnswer(const std::string& answer);
  void ReportDroppedAnswers(SteadyTime now, bool all = false);
  void ProcessDatagram();
  void ArmSweep();
  void Sweep();
  void PollPresence();
  void ArmPresencePoll();
  void ScheduleUpload();
  void Upload();
  void Pump();
  void BeginStop();
  [[nodiscard]] bool Pending() const;
  [[nodiscard]] bool CanUpload() const {
    return !stopping_ && !uploading_ && present_.value_or(false) && !retry_held_ && Pending();
  }
  [[nodiscard]] std::string StatusLine() const;

  EncoderLink& link_;
  ServeOptions options_;
  LiveSettings settings_;
  Uploader uploader_;
  std::string panel0_ = "Ready";
  PanelObserver observer_;
  std::optional<LogQueue> log_;
  RefusalLog refusals_;
  AllowList allow_;

  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  asio::steady_timer accept_timer_{io_};
  std::chrono::milliseconds accept_pause_ = kFirstAcceptPause;
  bool accept_failing_ = false;
  udp::socket udp_{io_};
  std::vector<char> datagram_ = std::vector<char>(kMaxDatagram);
  udp::endpoint datagram_from_;
  std::string_view datagram_rest_;  // the lines of the datagram not yet taken
  std::string datagram_source_;
  uecp::MixedReader datagram_reader_;
  LruMap<udp::endpoint, uecp::Mode> udp_modes_{kUdpModes};  // the senders that changed theirs
  AnswerBudget udp_answers_{kUdpAnswerBytesPerSecond, kUdpModes};
  SteadyTime answers_counted_since_ = std::chrono::steady_clock::now();
  std::unique_ptr<SerialLine> serial_;
  asio::steady_timer serial_timer_{io_};
  std::array<char, kReadChunk> serial_chunk_{};
  uecp::FrameOnlyReader serial_reader_;
  // Several encoders may share a line: none answers unless told to.
  uecp::Mode serial_mode_ = uecp::Mode::kUnidirectional;
  asio::steady_timer presence_timer_{io_};
  asio::steady_timer settle_timer_{io_};
  asio::steady_timer sweep_timer_{io_};
  StopRequests stop_requests_{io_};
  std::set<std::shared_ptr<TcpClient>> clients_;  // every open connection, until it is closed
  std::uint16_t port_ = 0;

  // What goes on air from the settings in force, as the encoder holds it (the A/B flag aside):
  // what is compared with what the encoder holds, so that a change radios would not see (a
  // RadioText's trailing spaces) uploads nothing.
  EncoderImage in_force_image_;
  // What the encoder holds: unknown at start and after an upload that failed.
  std::optional<Held> on_encoder_;
  std::optional<Held> sending_;              // while an upload runs
  std::optional<SteadyTime> first_change_;   // the first change the next upload will carry
  std::optional<SteadyTime> in_step_since_;  // a command brought the settings back in step
  SteadyTime last_change_;
  std::optional<bool> present_;
  bool uploading_ = false;
  bool upload_due_ = false;
  // After a failed upload the changes wait for a new command or the encoder's return, rather
  // than being retried in a loop.
  bool retry_held_ = false;
  bool stopping_ = false;
  // The RadioText A/B flag of the last upload, and the text it put on air; a UECP frame that
  // asks for the toggle.
  bool text_ab_ = false;
  std::optional<std::string> uploaded_text_;
  bool toggle_requested_ = false;
  std::array<bool, 256> skipped_logged_{};  // UECP elements passed over, by code
  // The inputs of their own rooms, when asked for.
  std::unique_ptr<HttpServer> http_;
  std::vector<std::unique_ptr<FileWatch>> watches_;
};

// One TCP connection: its lines in, its replies out. It holds its place among the clients from
// the moment it is admitted until its socket is closed, whatever its state. A client that does
// not read its replies is no longer read once kMaxOutbox bytes wait for it, so that memory stays
// bounded; the sweep closes it when they stay unread.
class Service::Impl::TcpClient : public std::enable_shared_from_this<TcpClient> {
 public:
  TcpClient(Impl& service, tcp::socket socket, std::string from, std::string host)
      : service_(service),
        socket_(std::move(socket)),
        from_(std::move(from)),
        host_(std::move(host)),
        last_line_(std::chrono::steady_clock::now()) {}

  void Start() { Continue(); }

  // Closes the connection and frees its place; handlers still under way end quietly.
  void Close() {
    if (closed_) return;
    closed_ = true;
    asio::error_code ignored;
    socket_.close(ignored);
    service_.clients_.erase(shared_from_this());
  }

  [[nodiscard]] const std::string& from() const { return from_; }
  // The last time a line ended (the connection's start before the first).
  [[nodiscard]] SteadyTime last_line() const { return last_line_; }

  // Why the connection should be closed now, if it should.
  [[nodiscard]] std::optional<std::string> Overdue(SteadyTime now) const {
    if (line_since_ && now - *line_since_ >= kUnfinishedLineTimeout) {
      return "a line unfinished for " + std::to_string(kUnfinishedLineTimeout.count()) + " s";
    }
    if (write_since_ && now - *write_since_ >= kUnreadReplyTimeout) {
      return "replies unread for " + std::to_string(kUnreadReplyTimeout.count()) + " s";
    }
    return std::nullopt;
  }

 private:
  // Every byte of a connection passes here, a line at a time.
  void ProcessSome() {
    bool ended = false;
    for (std::size_t n = 0;
         n < kLinesPerHandler && !input_.empty() && outbox_.size() < kMaxOutbox;) {
      uecp::MixedReader::Item item;
      input_.remove_prefix(reader_.Take(input_, item));
      if (!item.line && !item.frame) continue;
      ended = true;
      ++n;
      if (item.line && IsHttpLine(item.line->text)) {
        // A web page's request (a form posted across sites): nothing more of it is taken.
        service_.Refused(host_, "Refused " + from_ +
                                    ": an HTTP request, closed (a web page cannot send commands)");
        Close();
        return;
      }
      outbox_ += item.line ? service_.Handle(*item.line, from_, host_)
                           : service_.HandleFrame(*item.frame, mode_, from_, host_);
    }
    const SteadyTime now = std::chrono::steady_clock::now();
    if (ended) last_line_ = now;
    if (!reader_.partial()) {
      line_since_.reset();
    } else if (ended || !line_since_) {
      line_since_ = now;
    }
    Flush();
    Continue();
  }

  // Goes on with what there is to do: the input left, or a further read.
  void Continue() {
    if (closed_ || reading_ || posted_) return;
    if (input_.empty()) {
      if (!input_ended_) {
        Read();
      } else if (!writing_ && outbox_.empty()) {
        Close();
      }
      return;
    }
    if (outbox_.size() >= kMaxOutbox) return;  // the end of the write goes on
    // The rest of the chunk after the other handlers have had a turn.
    posted_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->posted_ = false;
      if (!self->closed_) self->ProcessSome();
    });
  }

  void Read() {
    reading_ = true;
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](asio::error_code error, std::size_t n) {
                              self->OnRead(error, n);
                            });
  }

  void OnRead(asio::error_code error, std::size_t n) {
    reading_ = false;
    if (closed_) return;
    if (error) {
      // A line cut off by the end of the stream is never taken as a command; the replies to the
      // lines before it still go out to a client that only closed its sending side.
      input_ended_ = true;
      line_since_.reset();
      Flush();
      Continue();
      return;
    }
    input_ = std::string_view(chunk_.data(), n);
    ProcessSome();
  }

  void Flush() {
    if (writing_ || outbox_.empty() || closed_) return;
    writing_ = true;
    write_since_ = std::chrono::steady_clock::now();
    sending_.swap(outbox_);
    outbox_.clear();
    asio::async_write(socket_, asio::buffer(sending_),
                      [self = shared_from_this()](asio::error_code error, std::size_t) {
                        self->OnWritten(error);
                      });
  }

  void OnWritten(asio::error_code error) {
    writing_ = false;
    write_since_.reset();
    std::string().swap(sending_);
    if (closed_) return;
    if (error) {
      Close();
      return;
    }
    Flush();
    Continue();
  }

  Impl& service_;
  tcp::socket socket_;
  std::string from_;  // "tcp ADDRESS:PORT", for the log
  std::string host_;  // the address alone: refusals are counted per address
  std::array<char, kReadChunk> chunk_{};
  std::string_view input_;  // the part of chunk_ not yet taken
  uecp::MixedReader reader_;
  uecp::Mode mode_ = uecp::Mode::kSpontaneous;
  std::string outbox_;
  std::string sending_;
  SteadyTime last_line_;
  std::optional<SteadyTime> line_since_;   // a line begun and not yet ended
  std::optional<SteadyTime> write_since_;  // replies on their way
  bool reading_ = false;
  bool writing_ = false;
  bool posted_ = false;
  bool input_ended_ = false;
  bool closed_ = false;
};

void Service::Impl::Listen() {
  // The HTTP side's options are checked before anything listens.
  if (!options_.http.listen.empty()) {
    http_ = std::make_unique<HttpServer>(io_, *this, allow_, options_.http, options_.charset);
  }
  const ListenAddress address = ParseListenAddress(options_.listen);
  const asio::ip::address ip = asio::ip::make_address(address.host);
  if (!IsLoopback(ip) && allow_.empty()) {
    throw Error("--listen " + ShortenForMessage(options_.listen) +
                " takes commands from beyond this computer: name who may send them with --allow "
                "ADDR[/PREFIX], or give --allow any");
  }
  // With port 0 the system picks a free TCP port; UDP then needs the same one, which another
  // program may hold, so a few picks are tried.
  constexpr int kAttempts = 20;
  for (int attempt = 0;; ++attempt) {
    asio::error_code error;
    acceptor_.open(tcp::endpoint(ip, address.port).protocol(), error);
    if (!error) SetListenOption(acceptor_, error);
    if (!error) acceptor_.bind(tcp::endpoint(ip, address.port), error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (!error) port_ = acceptor_.local_endpoint(error).port();
    if (!error) udp_.open(udp::endpoint(ip, port_).protocol(), error);
    if (!error) SetListenOption(udp_, error);
    if (!error) udp_.bind(udp::endpoint(ip, port_), error);
    if (!error) udp_.non_blocking(true, error);  // UECP answers never wait for room
    if (!error) break;
    asio::error_code ignored;
    acceptor_.close(ignored);
    udp_.close(ignored);
    if (address.port != 0 || attempt + 1 == kAttempts) {
      throw Error("Cannot listen on " + options_.listen + ": " + error.message());
    }
  }
  if (!options_.uecp_serial.empty()) OpenSerial();
  Log("Listening on " + Describe(acceptor_.local_endpoint()) + " (TCP and UDP)");
  // An IPv4 address takes IPv4 only, an IPv6 one other than :: IPv6 only.
  const bool v4_only = ip.is_v4() || IsV4Mapped(ip);
  const bool v6_only = !v4_only && !ip.is_unspecified();
  if (!allow_.empty() && !allow_.any() &&
      ((v4_only && !allow_.Names(AllowList::Family::kIpv4)) ||
       (v6_only && !allow_.Names(AllowList::Family::kIpv6)))) {
    Log("Warning: --allow names no address of the family that --listen " + options_.listen +
        " takes: no one can connect");
  }
  StartAccept();
  StartReceive();
  ArmSweep();
  if (http_) http_->Listen();
  for (const auto& [path, name] : {std::pair{options_.watch_rt, "RT"}, {options_.watch_ps, "PS"}}) {
    if (path.empty()) continue;
    watches_.push_back(std::make_unique<FileWatch>(io_, *this, path, name, options_.watch_charset,
                                                   options_.charset));
    watches_.back()->Start();
  }
}

void Service::Impl::StartAccept() {
  acceptor_.async_accept([this](asio::error_code error, tcp::socket socket) {
    if (stopping_ || error == asio::error::operation_aborted) return;
    if (error) {
      AcceptFailed(error);
      return;
    }
    if (std::exchange(accept_failing_, false)) {
      Log("Taking connections again");
      accept_pause_ = kFirstAcceptPause;
    }
    Admit(std::move(socket));
    StartAccept();
  });
}

// Out of descriptors, the waiting connection stays in the queue and accepting it again at once
// would fail at once, for ever: a pause that grows, and one log line for the whole episode.
void Service::Impl::AcceptFailed(const asio::error_code& error) {
  if (!std::exchange(accept_failing_, true)) {
    Log("Cannot take a connection: " + error.message() + "; trying again");
  }
  accept_timer_.expires_after(accept_pause_);
  accept_pause_ = std::min(accept_pause_ * 2, kLongestAcceptPause);
  accept_timer_.async_wait([this](asio::error_code wait_error) {
    if (!wait_error && !stopping_) StartAccept();
  });
}

void Service::Impl::Admit(tcp::socket socket) {
  asio::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) return;  // gone already
  const std::string from = "tcp " + Describe(peer);
  const std::string host = HostOf(peer.address());
  if (!Allowed(peer.address())) {
    Refused(host, "Refused " + from + ": not on the allow list");
    socket.close(error);
    return;
  }
  if (clients_.size() >= kMaxClients && !MakeRoom(from)) {
    // A few bytes always fit a new connection's send buffer: no need to keep it for them.
    socket.non_blocking(true, error);
    asio::write(socket, asio::buffer(kBusy), error);
    Refused(host, "Refused " + from + ": busy");
    socket.close(error);
    return;
  }
  SetKeepalive(socket, kKeepalive);
  auto client = std::make_shared<TcpClient>(*this, std::move(socket), from, host);
  clients_.insert(client);
  client->Start();
}

// Closes the connection that has sent no line for longest, when it has been quiet long enough
// that it is not a playout system in the middle of its work.
bool Service::Impl::MakeRoom(const std::string& newcomer) {
  const auto idlest = std::min_element(
      clients_.begin(), clients_.end(),
      [](const auto& a, const auto& b) { return a->last_line() < b->last_line(); });
  if (idlest == clients_.end()) return false;
  const auto quiet = std::chrono::steady_clock::now() - (*idlest)->last_line();
  if (quiet < kIdleBeforeMakingRoom) return false;
  LogEvent("Closed " + (*idlest)->from() + ": quiet for " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(quiet).count()) +
           " s, its place taken by " + newcomer);
  (*idlest)->Close();
  return true;
}

void Service::Impl::StartReceive() {
  udp_.async_receive_from(asio::buffer(datagram_), datagram_from_,
                          [this](asio::error_code error, std::size_t n) {
                            if (stopping_ || error == asio::error::operation_aborted) return;
                            if (error) {
                              StartReceive();
                            } else {
                              OnDatagram(n);
                            }
                          });
}

// A sender address on a LAN is easy to forge, so datagrams from beyond this computer are taken
// only when asked for.
void Service::Impl::OnDatagram(std::size_t size) {
  const asio::ip::address address = datagram_from_.address();
  datagram_source_ = "udp " + Describe(datagram_from_);
  const std::string host = HostOf(address);
  if (!Allowed(address)) {
    Refused(host, "Refused " + datagram_source_ + ": not on the allow list");
  } else if (!IsLoopback(address) && !options_.allow_udp) {
    Refused(host, "Refused " + datagram_source_ +
                      ": datagrams from beyond this computer need "
                      "--allow-udp");
  } else {
    datagram_rest_ = std::string_view(datagram_.data(), size);
    datagram_reader_ = uecp::MixedReader();
    ProcessDatagram();
    return;
  }
  StartReceive();
}

// A datagram may hold several lines; its end ends the last one. UDP gets no replies. Every byte
// of a datagram passes here, a few lines per turn, the next datagram received after the last.
void Service::Impl::ProcessDatagram() {
  const std::string host = HostOf(datagram_from_.address());
  for (std::size_t n = 0; n < kLinesPerHandler && !datagram_rest_.empty();) {
    uecp::MixedReader::Item item;
    datagram_rest_.remove_prefix(datagram_reader_.Take(datagram_rest_, item));
    if (item.line || item.frame) {
      HandleDatagramItem(item, host);
      ++n;
    }
  }
  if (stopping_) return;
  if (!datagram_rest_.empty()) {
    asio::post(io_, [this] {
      if (!stopping_) ProcessDatagram();
    });
    return;
  }
  HandleDatagramItem(datagram_reader_.Finish(), host);
  StartReceive();
}

// Text commands get no replies over UDP; UECP answers go to the sender's address.
void Service::Impl::HandleDatagramItem(const uecp::MixedReader::Item& item,
                                       const std::string& host) {
  if (item.line) (void)Handle(*item.line, datagram_source_, host);
  if (!item.frame) return;
  const uecp::Mode* known = udp_modes_.Find(datagram_from_);
  uecp::Mode mode = known ? *known : uecp::Mode::kSpontaneous;
  const std::string answer = HandleFrame(*item.frame, mode, datagram_source_, host);
  if (mode != uecp::Mode::kSpontaneous || known) udp_modes_.Put(datagram_from_, mode);
  if (!answer.empty()) SendAnswer(answer);
}

// Answers to one address are bounded: the sender of a datagram may be forged.
void Service::Impl::SendAnswer(const std::string& answer) {
  const SteadyTime now = std::chrono::steady_clock::now();
  if (!udp_answers_.Spend(HostOf(datagram_from_.address()), answer.size(), now)) return;
  asio::error_code ignored;  // the socket does not wait: an answer that does not fit is lost
  udp_.send_to(asio::buffer(answer), datagram_from_, 0, ignored);
}

void Service::Impl::ReportDroppedAnswers(SteadyTime now, bool all) {
  if (!all && now - answers_counted_since_ < kRefusalLogInterval) return;
  const auto seconds =
      std::chrono::ceil<std::chrono::seconds>(now - answers_counted_since_).count();
  answers_counted_since_ = now;
  const std::optional<AnswerBudget::Dropped> dropped = udp_answers_.TakeDropped();
  if (!dropped) return;
  const std::string others =
      dropped->addresses > 1 ? " and " + std::to_string(dropped->addresses - 1) + " more" : "";
  Log("Dropped " + std::to_string(dropped->answers) + " UECP answers (" +
      std::to_string(dropped->bytes) + " bytes) to udp " + dropped->first + others +
      " in the last " + std::to_string(seconds) + " s: more than " +
      std::to_string(kUdpAnswerBytesPerSecond) + " bytes a second to one address");
}

void Service::Impl::OpenSerial() {
  serial_ = std::make_unique<SerialLine>(io_, options_.uecp_serial, options_.uecp_baud);
  Log("UECP on " + options_.uecp_serial + " at " + std::to_string(options_.uecp_baud) + " baud");
  ReadSerial();
}

// A line that ended (an adapter unplugged, a port closed) is opened again at the same path once
// a second until it is back; one log line when it is lost and one when it is back.
void Service::Impl::ReopenSerial() {
  serial_timer_.expires_after(kSerialRetryInterval);
  serial_timer_.async_wait([this](asio::error_code error) {
    if (error || stopping_) return;
    try {
      serial_ = std::make_unique<SerialLine>(io_, options_.uecp_serial, options_.uecp_baud);
    } catch (const Error&) {
      ReopenSerial();
      return;
    }
    serial_reader_ = uecp::FrameOnlyReader();
    Log("UECP serial line " + options_.uecp_serial + " is back");
    ReadSerial();
  });
}

// The serial line carries frames only: bytes between them (a receiver's other output, noise
// on the line) are passed over.
void Service::Impl::ReadSerial() {
  serial_->AsyncReadSome(
      asio::buffer(serial_chunk_), [this](const asio::error_code& error, std::size_t n) {
        if (stopping_ || error == asio::error::operation_aborted) return;
        // A read of nothing is the line's end too (a port whose other side closed).
        if (error || n == 0) {
          Log("UECP serial line " + options_.uecp_serial +
              " lost: " + (error ? error.message() : std::string("end of input")) +
              "; opening it again every second");
          serial_->Close();
          ReopenSerial();
          return;
        }
        std::string_view rest(serial_chunk_.data(), n);
        const std::string from = "serial " + options_.uecp_serial;
        while (!rest.empty()) {
          std::optional<uecp::FrameResult> frame;
          rest.remove_prefix(serial_reader_.Take(rest, frame));
          if (frame) serial_->Write(HandleFrame(*frame, serial_mode_, from, from));
        }
        ReadSerial();
      });
}

std::string Service::Impl::Handle(const LineReader::Line& line, const std::string& from,
                                  const std::string& host) {
  if (line.too_long) {
    Refused(host, "Refused " + from + ": a line longer than " + std::to_string(kMaxLineLength) +
                      " bytes");
    return "- line too long\r\n";
  }
  if (line.text.empty()) return {};
  try {
    const Command command = ParseCommand(line.text);
    switch (command.kind) {
      case Command::Kind::kStatus:
        return StatusLine().append(kLineEnd);
      case Command::Kind::kShow:
        return Show().append(kLineEnd);
      case Command::Kind::kSet:
        break;
    }
    settings_.Set(command.name, command.value);
  } catch (const Error& error) {
    const std::string reason = OneLine(error.what());
    Refused(host, "Refused " + from + ": " + Excerpt(line.text) + ": " + Excerpt(reason));
    return "- " + reason + std::string(kLineEnd);
  }
  if (options_.verbose) LogEvent("Taken " + from + ": " + Excerpt(line.text));
  Changed();
  return "+\r\n";
}

// The flag is no setting: a line that a settings file's reader passes over, as is the line that
// says the PS goes on air as it stands.
std::string Service::Impl::Show() const {
  return FormatSettingsFile(settings_.in_force())
      .append(text_ab_ ? "RT A/B=1" : "RT A/B=0")
      .append(kLineEnd)
      .append(settings_.on_air().static_ps ? std::string("PS static=1").append(kLineEnd)
                                           : std::string());
}

std::optional<std::string> Service::Impl::Apply(const std::vector<Change>& changes,
                                                const std::string& from, const std::string& host) {
  LiveSettings next = settings_;
  std::string names;
  try {
    for (const Change& change : changes) {
      if (change.name.find('=') != std::string::npos) {
        throw Error("Unknown setting '" + ShortenForMessage(change.name) + "'");
      }
      const Command command = ParseCommand(change.name + "=" + change.value);
      next.Set(command.name, command.value);
      names.append(names.empty() ? "" : " ").append(change.name + "=" + change.value);
    }
  } catch (const Error& error) {
    const std::string reason = OneLine(error.what());
    Refused(host, "Refused " + from + ": " + Excerpt(reason));
    return reason;
  }
  settings_ = std::move(next);
  if (options_.verbose) LogEvent("Taken " + from + ": " + Excerpt(names));
  Changed();
  return std::nullopt;
}

ServiceStatus Service::Impl::Status() const {
  ServiceStatus status;
  if (present_.value_or(false)) {
    status.presence = ServiceStatus::Presence::kPresent;
  } else if (link_.open_status() == driver_status::kDeviceInUse) {
    status.presence = ServiceStatus::Presence::kInUse;
  }
  status.pending = Pending();
  status.uploading = uploading_;
  status.last_result = panel0_;
  status.rt = settings_.in_force().TEXT;
  status.ps = settings_.in_force().DPS;
  status.static_ps = settings_.on_air().static_ps.has_value();
  status.text_ab = text_ab_;
  return status;
}

// A command or frame was taken: the next upload waits for the commands that come with it.
void Service::Impl::Changed() {
  last_change_ = std::chrono::steady_clock::now();
  in_force_image_ = BuildOnAirImage(settings_.on_air());
  if (!Pending()) {
    in_step_since_ = last_change_;  // a value sent again: nothing to upload
    // What is held goes on air as the settings in force do: it is them, for what the next
    // upload says it sent.
    std::optional<Held>& target = uploading_ ? sending_ : on_encoder_;
    if (target) target->on_air = settings_.on_air();
  } else {
    // A change after a quiet spell in step with the encoder starts a new wait; one that follows
    // at once (a stream that passes through the value on the encoder) keeps the wait it had, so
    // that such a stream cannot hold uploads off.
    if (!first_change_ || (in_step_since_ && last_change_ - *in_step_since_ >= kSettleTime)) {
      first_change_ = last_change_;
    }
    in_step_since_.reset();
  }
  retry_held_ = false;
  ScheduleUpload();
}

std::string Service::Impl::HandleFrame(const uecp::FrameResult& frame, uecp::Mode& mode,
                                       const std::string& from, const std::string& host) {
  if (frame.address && !uecp::IsForUs(*frame.address, options_.uecp)) return {};
  const uecp::Mode answering = mode;  // a new mode holds from the next frame on
  const std::uint16_t own = uecp::Address(options_.uecp.site, options_.uecp.encoder);
  const std::string name = "UECP frame SQC " + std::to_string(frame.sequence);
  uecp::FrameEffect effect;
  if (frame.refusal == uecp::Refusal::kNone) {
    effect = uecp::ApplyMessage(frame.message, settings_.in_force(), options_.uecp, mode);
  } else {
    effect.refusal = frame.refusal;
  }
  if (effect.refusal == uecp::Refusal::kNone &&
      (effect.settings != settings_.in_force() || effect.static_ps)) {
    try {
      settings_.Replace(effect.settings, effect.static_ps);
    } catch (const Error&) {  // checked by the frame's own elements already: not expected
      effect.refusal = uecp::Refusal::kOutOfRange;
    }
  }
  if (effect.refusal != uecp::Refusal::kNone) {
    Refused(host, "Refused " + from + ": " + name + ": code " +
                      std::to_string(static_cast<int>(effect.refusal)) + " (" +
                      std::string(uecp::RefusalText(effect.refusal)) + ")" +
                      (effect.refused_element ? " in element " + HexByte(effect.refused_element)
                                              : std::string()));
    if (answering != uecp::Mode::kSpontaneous) return {};
    return uecp::EncodeFrame(own, frame.sequence,
                             uecp::Acknowledgement(effect.refusal, frame.sequence));
  }
  if (options_.verbose) LogEvent("Taken " + from + ": " + name);
  for (const std::uint8_t code : effect.skipped) {
    if (std::exchange(skipped_logged_[code], true)) continue;
    Log("UECP element " + HexByte(code) + " (" + std::string(uecp::ElementName(code)) +
        ") passed over: nothing the K58 holds; logged once");
  }
  if (effect.mode) mode = *effect.mode;
  if (effect.toggle_text_ab && options_.rt_toggle) toggle_requested_ = true;
  Changed();
  std::string answers;
  if (answering == uecp::Mode::kUnidirectional) return answers;
  for (const std::string& answer : effect.answers) {
    answers += uecp::EncodeFrame(own, frame.sequence, answer);
  }
  if (answering == uecp::Mode::kSpontaneous) {
    answers += uecp::EncodeFrame(own, frame.sequence,
                                 uecp::Acknowledgement(uecp::Refusal::kNone, frame.sequence));
  }
  return answers;
}

bool Service::Impl::Pending() const {
  const std::optional<Held>& target = uploading_ ? sending_ : on_encoder_;
  return !target || target->image != in_force_image_ || toggle_requested_;
}

std::string Service::Impl::StatusLine() const {
  std::string line = present_.value_or(false) ? panel0_ : std::string(kEncoderAbsent);
  // The flag the encoder holds; an upload under way may be changing it.
  if (present_.value_or(false) && !uploading_) line += text_ab_ ? " RT A/B 1" : " RT A/B 0";
  if (Pending()) line += " pending";
  return line;
}

void Service::Impl::ArmSweep() {
  sweep_timer_.expires_after(kSweepInterval);
  sweep_timer_.async_wait([this](asio::error_code error) {
    if (error || stopping_) return;
    Sweep();
    ArmSweep();
  });
}

// Once a second: connections that hold their place without using it, and the refusal counts
// whose interval has ended.
void Service::Impl::Sweep() {
  const SteadyTime now = std::chrono::steady_clock::now();
  std::vector<std::pair<std::shared_ptr<TcpClient>, std::string>> overdue;
  for (const auto& client : clients_) {
    if (auto reason = client->Overdue(now)) overdue.emplace_back(client, std::move(*reason));
  }
  for (const auto& [client, reason] : overdue) {
    LogEvent("Closed " + client->from() + ": " + reason);
    client->Close();
  }
  refusals_.Flush(now, [this](const std::string& text) { Log(text); });
  ReportDroppedAnswers(now);
}

void Service::Impl::PollPresence() {
  const bool present = k58::PollPresence(link_).panel1 == kEncoderPresent;
  if (present_ != present) Log(std::string(present ? kEncoderPresent : kEncoderAbsent));
  if (present && present_ == false) retry_held_ = false;  // back: what waits goes out now
  present_ = present;
  ScheduleUpload();
}

void Service::Impl::ArmPresencePoll() {
  presence_timer_.expires_after(kPresencePollInterval);
  presence_timer_.async_wait([this](asio::error_code error) {
    if (error) return;
    // The upload learns of a lost encoder by its replies; reconnecting under it would only
    // reset the line it is writing to.
    if (!uploading_) PollPresence();
    ArmPresencePoll();
  });
}

void Service::Impl::ScheduleUpload() {
  if (!CanUpload()) return;
  const SteadyTime first = first_change_.value_or(last_change_);
  settle_timer_.expires_at(std::min(last_change_ + kSettleTime, first + kMaxSettleTime));
  settle_timer_.async_wait([this](asio::error_code error) {
    if (!error) upload_due_ = true;
  });
}

void Service::Impl::Pump() {
  // A bounded number of handlers per pass: reads that complete at once (a client streaming
  // commands) would otherwise keep the upload from its next step. When nothing is ready it waits
  // for an event at most a millisecond rather than spinning: the service shares the station's
  // computer, and the upload's waits are counted in milliseconds anyway.
  std::size_t ran = 0;
  while (ran < kHandlersPerPump && io_.poll_one() != 0) ++ran;
  if (ran == 0) io_.run_one_for(std::chrono::milliseconds(1));
  if (stopping_) throw UploadAborted{};
}

void Service::Impl::Upload() {
  uploading_ = true;
  sending_ = Held{settings_.on_air(), in_force_image_};
  first_change_.reset();
  std::string sent = on_encoder_ ? JoinNames(ChangedNames(on_encoder_->on_air, sending_->on_air))
                                 : std::string("every setting");
  // Radios drop the old RadioText at once when the flag changes with the text they show.
  const std::string text_on_air = RtLine(sending_->on_air.settings.TEXT);
  if (options_.rt_toggle &&
      (toggle_requested_ || (uploaded_text_ && *uploaded_text_ != text_on_air))) {
    text_ab_ = !text_ab_;
    if (sent.empty()) sent = "RT A/B";
  }
  toggle_requested_ = false;
  uploaded_text_ = text_on_air;
  std::optional<SendOutcome> outcome;
  try {
    const EncoderImage image = BuildOnAirImage(sending_->on_air, text_ab_);
    // From the first moment, so that STATUS never shows the last result for an upload that
    // has begun (the upload itself shows this text once the encoder has been greeted).
    panel0_ = ProgrammingText(ByteTotal(image.FrameCount));
    outcome = uploader_.SendImage(image, observer_);
  } catch (const UploadAborted&) {
    Log("Upload abandoned: stopping");
  } catch (const Error& error) {  // settings are checked as commands arrive: not expected
    Log("Upload not started: " + std::string(error.what()));
  }
  uploading_ = false;
  if (outcome == SendOutcome::kPassed) {
    on_encoder_ = std::move(sending_);
  } else {
    on_encoder_.reset();
    retry_held_ = true;
  }
  sending_.reset();
  if (!outcome) return;
  // What the simulated encoder shows is printed before the log says the upload has ended.
  if (options_.after_upload) options_.after_upload();
  Log(panel0_ + " sent: " + sent);
  ScheduleUpload();
}

void Service::Impl::BeginStop() {
  if (stopping_) return;
  stopping_ = true;
  Log("Stopping");
  asio::error_code ignored;
  acceptor_.close(ignored);
  udp_.close(ignored);
  if (serial_) serial_->Close();
  serial_timer_.cancel();
  const auto clients = clients_;  // each Close leaves the set
  for (const auto& client : clients) client->Close();
  presence_timer_.cancel();
  settle_timer_.cancel();
  sweep_timer_.cancel();
  accept_timer_.cancel();
  if (http_) http_->Stop();
  for (const auto& watch : watches_) watch->Stop();
  const SteadyTime now = std::chrono::steady_clock::now();
  refusals_.Flush(
      now, [this](const std::string& text) { Log(text); }, /*all=*/true);
  ReportDroppedAnswers(now, /*all=*/true);
}

void Service::Impl::Run() {
  stop_requests_.Watch([this] { BeginStop(); });
  PollPresence();
  ArmPresencePoll();
  while (!stopping_) {
    if (std::exchange(upload_due_, false)) {
      if (CanUpload()) Upload();  // the encoder may have gone since the change was due
      continue;
    }
    if (io_.run_one() == 0) break;
  }
  link_.ClrDtr();
  link_.Close();
  Log("Stopped");
  stop_requests_.Done();
}

Service::Service(EncoderLink& link, Clock& clock, StationSettings base, ServeOptions options)
    : impl_(std::make_unique<Impl>(link, clock, std::move(base), std::move(options))) {}
Service::~Service() = default;
void Service::Listen() { impl_->Listen(); }
std::uint16_t Service::port() const { return impl_->port(); }
void Service::Run() { impl_->Run(); }
void Service::Stop() { impl_->Stop(); }

}  // namespace k58::serve
