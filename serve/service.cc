#include "serve/service.h"

#include <asio.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "link/pages.h"
#include "link/presence.h"
#include "link/upload.h"
#include "rds/error.h"
#include "rds/image.h"
#include "serve/platform.h"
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

// Thrown by the message pump to abandon an upload when the service stops; the upload's end
// steps still run on the way out.
struct UploadAborted {};

// A command as the log shows it: printable ASCII as it is, other bytes as \xNN, cut short.
std::string Excerpt(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes.substr(0, kLogExcerpt)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      out.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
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

template <typename Endpoint>
std::string Describe(const Endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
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

}  // namespace

ListenAddress ParseListenAddress(std::string_view text) {
  const auto bad = [text] {
    return Error("--listen needs an IP address and a port, such as 127.0.0.1:5858, not '" +
                 ShortenForMessage(text) + "'");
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

class Service::Impl {
 public:
  Impl(EncoderLink& link, Clock& clock, StationSettings base, ServeOptions options)
      : link_(link),
        options_(std::move(options)),
        settings_(std::move(base), options_.convert_text),
        uploader_(link, clock, [this] { Pump(); }),
        observer_(panel0_) {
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
  std::string Handle(const LineReader::Line& line, const std::string& from);

 private:
  class TcpClient;

  void Log(const std::string& line) const {
    if (options_.log) options_.log(line);
  }
  void StartAccept();
  void Admit(tcp::socket socket);
  void StartReceive();
  void HandleDatagram(std::string_view bytes, const std::string& from);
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

  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  udp::socket udp_{io_};
  std::vector<char> datagram_ = std::vector<char>(kMaxDatagram);
  udp::endpoint datagram_from_;
  asio::steady_timer presence_timer_{io_};
  asio::steady_timer settle_timer_{io_};
  StopRequests stop_requests_{io_};
  std::set<std::shared_ptr<TcpClient>> clients_;  // admitted, until their connection ends
  std::uint16_t port_ = 0;

  // What the encoder holds: unknown at start and after an upload that failed.
  std::optional<StationSettings> on_encoder_;
  std::optional<StationSettings> sending_;  // while an upload runs
  std::optional<SteadyTime> first_change_;  // the first change the next upload will carry
  SteadyTime last_change_;
  std::optional<bool> present_;
  bool uploading_ = false;
  bool upload_due_ = false;
  // After a failed upload the changes wait for a new command or the encoder's return, rather
  // than being retried in a loop.
  bool retry_held_ = false;
  bool stopping_ = false;
};

// One TCP client: its lines in, its replies out. A client that does not read its replies is
// no longer read once kMaxOutbox bytes wait for it, so that memory stays bounded.
class Service::Impl::TcpClient : public std::enable_shared_from_this<TcpClient> {
 public:
  TcpClient(Impl& service, tcp::socket socket) : service_(service), socket_(std::move(socket)) {
    asio::error_code error;
    from_ = "tcp " + Describe(socket_.remote_endpoint(error));
  }
  void Start() { Read(); }
  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
  }

 private:
  void Read() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](asio::error_code error, std::size_t n) {
                              self->OnRead(error, n);
                            });
  }

  void OnRead(asio::error_code error, std::size_t n) {
    if (error) {
      // The end of the stream ends a last line without a line end; its reply still goes out
      // to a client that only closed its sending side.
      if (const auto line = reader_.Finish()) outbox_ += service_.Handle(*line, from_);
      Flush();
      service_.clients_.erase(shared_from_this());
      return;
    }
    input_ = std::string_view(chunk_.data(), n);
    ProcessInput();
  }

  void ProcessInput() {
    while (!input_.empty() && outbox_.size() < kMaxOutbox) {
      std::optional<LineReader::Line> line;
      input_.remove_prefix(reader_.Take(input_, line));
      if (line) outbox_ += service_.Handle(*line, from_);
    }
    Flush();
    if (input_.empty()) Read();  // otherwise the end of the write goes on with the input
  }

  void Flush() {
    if (writing_ || outbox_.empty()) return;
    writing_ = true;
    sending_.swap(outbox_);
    outbox_.clear();
    asio::async_write(socket_, asio::buffer(sending_),
                      [self = shared_from_this()](asio::error_code error, std::size_t) {
                        self->OnWritten(error);
                      });
  }

  void OnWritten(asio::error_code error) {
    writing_ = false;
    std::string().swap(sending_);
    if (error) {
      Close();
      service_.clients_.erase(shared_from_this());
      return;
    }
    if (!input_.empty()) {
      ProcessInput();
    } else {
      Flush();
    }
  }

  Impl& service_;
  tcp::socket socket_;
  std::string from_;
  std::array<char, kReadChunk> chunk_{};
  std::string_view input_;  // the part of chunk_ not yet taken
  LineReader reader_;
  std::string outbox_;
  std::string sending_;
  bool writing_ = false;
};

void Service::Impl::Listen() {
  const ListenAddress address = ParseListenAddress(options_.listen);
  const asio::ip::address ip = asio::ip::make_address(address.host);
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
    if (!error) break;
    asio::error_code ignored;
    acceptor_.close(ignored);
    udp_.close(ignored);
    if (address.port != 0 || attempt + 1 == kAttempts) {
      throw Error("Cannot listen on " + options_.listen + ": " + error.message());
    }
  }
  Log("Listening on " + Describe(acceptor_.local_endpoint()) + " (TCP and UDP)");
  StartAccept();
  StartReceive();
}

void Service::Impl::StartAccept() {
  acceptor_.async_accept([this](asio::error_code error, tcp::socket socket) {
    if (stopping_ || error == asio::error::operation_aborted) return;
    if (!error) Admit(std::move(socket));
    StartAccept();
  });
}

void Service::Impl::Admit(tcp::socket socket) {
  if (clients_.size() >= kMaxClients) {
    // A few bytes always fit a new connection's send buffer: no need to keep it for them.
    asio::error_code ignored;
    socket.non_blocking(true, ignored);
    asio::write(socket, asio::buffer(kBusy), ignored);
    Log("Refused tcp " + Describe(socket.remote_endpoint(ignored)) + ": busy");
    socket.close(ignored);
    return;
  }
  auto client = std::make_shared<TcpClient>(*this, std::move(socket));
  clients_.insert(client);
  client->Start();
}

void Service::Impl::StartReceive() {
  udp_.async_receive_from(
      asio::buffer(datagram_), datagram_from_, [this](asio::error_code error, std::size_t n) {
        if (stopping_ || error == asio::error::operation_aborted) return;
        if (!error) {
          HandleDatagram(std::string_view(datagram_.data(), n), "udp " + Describe(datagram_from_));
        }
        StartReceive();
      });
}

void Service::Impl::HandleDatagram(std::string_view bytes, const std::string& from) {
  // A datagram may hold several lines; its end ends the last one. UDP gets no replies.
  LineReader reader;
  while (!bytes.empty()) {
    std::optional<LineReader::Line> line;
    bytes.remove_prefix(reader.Take(bytes, line));
    if (line) (void)Handle(*line, from);
  }
  if (const auto line = reader.Finish()) (void)Handle(*line, from);
}

std::string Service::Impl::Handle(const LineReader::Line& line, const std::string& from) {
  if (line.too_long) {
    Log("Refused " + from + ": a line longer than " + std::to_string(kMaxLineLength) + " bytes");
    return "- line too long\r\n";
  }
  if (line.text.empty()) return {};
  try {
    const Command command = ParseCommand(line.text);
    switch (command.kind) {
      case Command::Kind::kStatus:
        return StatusLine().append(kLineEnd);
      case Command::Kind::kShow:
        return FormatSettingsFile(settings_.in_force()).append(kLineEnd);
      case Command::Kind::kSet:
        break;
    }
    settings_.Set(command.name, command.value);
  } catch (const Error& error) {
    const std::string reason = OneLine(error.what());
    Log("Refused " + from + ": " + Excerpt(line.text) + ": " + Excerpt(reason));
    return "- " + reason + std::string(kLineEnd);
  }
  if (options_.verbose) Log("Taken " + from + ": " + Excerpt(line.text));
  last_change_ = std::chrono::steady_clock::now();
  if (!Pending()) {
    first_change_.reset();  // a value sent again: nothing to upload, nothing to hurry
  } else if (!first_change_) {
    first_change_ = last_change_;
  }
  retry_held_ = false;
  ScheduleUpload();
  return "+\r\n";
}

bool Service::Impl::Pending() const {
  const std::optional<StationSettings>& target = uploading_ ? sending_ : on_encoder_;
  return !target || *target != settings_.in_force();
}

std::string Service::Impl::StatusLine() const {
  std::string line = present_.value_or(false) ? panel0_ : std::string(kEncoderAbsent);
  if (Pending()) line += " pending";
  return line;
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
  // Waits for an event at most a millisecond rather than spinning: the service shares the
  // station's computer, and the upload's waits are counted in milliseconds anyway.
  if (io_.poll() == 0) io_.run_one_for(std::chrono::milliseconds(1));
  if (stopping_) throw UploadAborted{};
}

void Service::Impl::Upload() {
  uploading_ = true;
  sending_ = settings_.in_force();
  first_change_.reset();
  const std::string sent =
      on_encoder_ ? JoinNames(ChangedNames(*on_encoder_, *sending_)) : std::string("every setting");
  std::optional<SendOutcome> outcome;
  try {
    PsFrameList frames;
    const EncoderImage image = BuildImage(*sending_, frames);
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
  Log(panel0_ + " sent: " + sent);
  if (options_.after_upload) options_.after_upload();
  ScheduleUpload();
}

void Service::Impl::BeginStop() {
  if (stopping_) return;
  stopping_ = true;
  Log("Stopping");
  asio::error_code ignored;
  acceptor_.close(ignored);
  udp_.close(ignored);
  for (const auto& client : clients_) client->Close();
  clients_.clear();
  presence_timer_.cancel();
  settle_timer_.cancel();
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
