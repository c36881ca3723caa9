#include "serve/service.h"

#include <cstdio>
#include <deque>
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
#include "serve/admission.h"
#include "serve/allow_list.h"
#include "serve/answer_budget.h"
#include "serve/asio.h"
#include "serve/endpoints.h"
#include "serve/kept_settings.h"
#include "serve/log_queue.h"
#include "serve/lru_map.h"
#include "serve/platform.h"
#include "serve/presence_text.h"
#include "serve/refusal_log.h"
#include "serve/serial_line.h"
#include "serve/tcp_client.h"
#include "store/regular_file.h"
#include "store/settings_file.h"

namespace k58::serve {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::size_t kReadChunk = 1024;
constexpr std::size_t kMaxDatagram = 65536;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBusy = "- busy\r\n";
// The upload's waits run at most this many handlers per pass, and a handler takes at most this
// many lines, so that a client that streams commands cannot hold an upload off.
constexpr std::size_t kHandlersPerPump = 8;
// Lines of the log that may wait for a slow reader before lines are dropped.
constexpr std::size_t kLogQueueLines = 4096;
// UDP senders whose UECP communication mode is kept; past this, the sender heard from least
// recently is forgotten (and answered in mode 2 again).
constexpr std::size_t kUdpModes = 256;
constexpr std::chrono::seconds kSweepInterval{1};
// A UECP serial line that ended is opened again this often, as the encoder is polled.
constexpr std::chrono::seconds kSerialRetryInterval{1};
// A connection's peer that stops answering is dropped within about two minutes.
constexpr KeepaliveTiming kKeepalive{std::chrono::seconds(60), std::chrono::seconds(10), 6};

// Thrown by the message pump to abandon an upload when the service stops; the upload's end
// steps still run on the way out.
struct UploadAborted {};

// What the window's status panel 0 would show of an upload, and its steps for a client whose
// file it is.
class PanelObserver final : public UploadObserver {
 public:
  explicit PanelObserver(std::string& panel0, std::function<void(const std::string&)> progress = {})
      : panel0_(panel0), progress_(std::move(progress)) {}
  void Programming(std::uint32_t byte_total) override {
    panel0_ = ProgrammingText(byte_total);
    if (progress_) progress_("programming " + std::to_string(byte_total));
  }
  void Progressed(int position) override {
    if (progress_) progress_("progress " + std::to_string(position));
  }
  void Verified(bool passed, std::uint32_t elapsed_ms) override {
    panel0_ = ResultText(!passed, elapsed_ms);
  }

 private:
  std::string& panel0_;
  std::function<void(const std::string&)> progress_;
};

// A file sent through the service, waiting for its upload.
struct PendingSend {
  StationSettings settings;
  std::string from;
  std::function<void(const std::string&)> progress;
  std::function<void(const SendEnd&)> done;
};

}  // namespace

class Service::Impl final : public Control {
 public:
  Impl(EncoderLink& link, Clock& clock, StationSettings base, ServeOptions options)
      : link_(link),
        options_(std::move(options)),
        settings_(std::move(base), options_.text),
        uploader_(link, clock, [this] { Pump(); }),
        plan_(clock, settings_.on_air(), options_.rt_toggle),
        observer_(panel0_) {
    if (options_.log) log_.emplace(options_.log, kLogQueueLines);
    for (const std::string& entry : options_.allow) allow_.Add(entry);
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
  Applied Apply(const std::vector<Change>& changes, const std::string& from,
                const std::string& host) override;
  void SendFile(std::string content, int parse, const std::string& from, const std::string& host,
                std::function<void(const std::string&)> progress,
                std::function<void(const SendEnd&)> done) override;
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
  [[nodiscard]] bool Allowed(const asio::ip::address& address) const {
    return serve::Allowed(allow_, address);
  }
  void Admit(tcp::socket socket);
  [[nodiscard]] bool MakeRoom(const std::string& newcomer);
  void Changed();
  // A RadioText came from a live input: the file's goes back on air if none comes in time.
  void TextRenewed();
  // Notes where the RadioText now in force came from: the file's again when the input put it
  // back.
  void NoteTextSource(TextInput input, const std::string& from);
  void NoteFitted(const std::string& from, const TextNotes& notes);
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
  // One upload of what is in force; a file sent, when it is one's.
  void Upload(PendingSend* send = nullptr);
  void SendNext();
  void KeepSent(const StationSettings& settings);
  [[nodiscard]] std::string EncoderLine() const;
  void Pump();
  void BeginStop();
  [[nodiscard]] bool CanUpload() const {
    return !stopping_ && Present() && plan_.Due().has_value();
  }
  [[nodiscard]] std::string StatusLine() const;
  [[nodiscard]] bool Present() const { return presence_ == Presence::kPresent; }

  EncoderLink& link_;
  ServeOptions options_;
  LiveSettings settings_;
  Uploader uploader_;
  UploadPlan plan_;
  std::string panel0_ = "Ready";
  PanelObserver observer_;
  TextSource rt_source_{
      .input = TextInput::kSettingsFile, .from = {}, .at = std::chrono::system_clock::now()};
  std::optional<LogQueue> log_;
  RefusalLog refusals_;
  AllowList allow_;

  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  AcceptLoop accept_{acceptor_, "a connection", "connections",
                     [this](std::string line) { Log(std::move(line)); },
                     [this](tcp::socket socket) { Admit(std::move(socket)); }};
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
  asio::steady_timer rt_timer_{io_};
  StopRequests stop_requests_{io_};
  std::set<std::shared_ptr<TcpClient>> clients_;  // every open connection, until it is closed
  // What a TCP connection asks of the service.
  const TcpClient::Host client_host_{
      .handle_line =
          [this](const LineReader::Line& line, const TcpClient& client) {
            return Handle(line, client.from(), client.host());
          },
      .handle_frame =
          [this](const uecp::FrameResult& frame, uecp::Mode& mode, const TcpClient& client) {
            return HandleFrame(frame, mode, client.from(), client.host());
          },
      .handle_send =
          [this](std::string content, int parse, const std::shared_ptr<TcpClient>& client) {
            SendFile(
                std::move(content), parse, client->from(), client->host(),
                [client](const std::string& step) { client->Reply("* " + step + "\r\n"); },
                [client](const SendEnd& end) {
                  static constexpr std::array<const char*, 3> kMarks = {"+ ", "! ", "- "};
                  client->Reply(kMarks[static_cast<std::size_t>(end.kind)] + OnOneLine(end.text) +
                                "\r\n");
                  client->Resume();
                });
          },
      .http_refused =
          [this](const TcpClient& client) {
            Refused(client.host(),
                    "Refused " + client.from() +
                        ": an HTTP request, closed (a web page cannot send commands)");
          },
      .closed = [this](const std::shared_ptr<TcpClient>& client) { clients_.erase(client); }};
  std::uint16_t port_ = 0;

  std::optional<Presence> presence_;  // unknown until the first poll
  bool upload_due_ = false;
  std::deque<PendingSend> sends_;  // files sent, in their order, each its own upload
  bool stopping_ = false;
  std::array<bool, 256> skipped_logged_{};  // UECP elements passed over, by code
  // The inputs of their own rooms, when asked for.
  std::unique_ptr<HttpServer> http_;
  std::vector<std::unique_ptr<FileWatch>> watches_;
};

void Service::Impl::Listen() {
  // The HTTP side's options are checked before anything listens.
  if (!options_.http.listen.empty()) {
    http_ = std::make_unique<HttpServer>(io_, *this, allow_, options_.http, options_.text);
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
  if (http_) http_->Listen();
  if (!options_.uecp_serial.empty()) OpenSerial();
  // Only once every port is bound: a clash on one ends the service before it says it listens.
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
  accept_.Start();
  StartReceive();
  ArmSweep();
  if (http_) http_->Start();
  for (const auto& [path, name] : {std::pair{options_.watch_rt, "RT"}, {options_.watch_ps, "PS"}}) {
    if (path.empty()) continue;
    watches_.push_back(std::make_unique<FileWatch>(io_, *this, path, name, options_.watch_charset));
    watches_.back()->Start();
  }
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
    TellBusyAndClose(socket, kBusy);
    Refused(host, "Refused " + from + ": busy");
    return;
  }
  SetKeepalive(socket, kKeepalive);
  auto client = std::make_shared<TcpClient>(client_host_, std::move(socket), from, host);
  clients_.insert(client);
  client->Start();
}

// Closes the connection that has sent no line for longest, when it has been quiet long enough
// that it is not a playout system in the middle of its work.
bool Service::Impl::MakeRoom(const std::string& newcomer) {
  const auto now = std::chrono::steady_clock::now();
  const auto quietest = GivingWay(
      clients_,
      [](const TcpClient& client) {
        return client.held() ? std::nullopt : std::optional(client.last_line());
      },
      now);
  if (!quietest) return false;
  const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - quietest->last_line());
  LogEvent("Closed " + quietest->from() + ": quiet for " + std::to_string(quiet.count()) +
           " s, its place taken by " + newcomer);
  quietest->Close();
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
  TextNotes notes;
  bool text = false;
  try {
    const Command command = ParseCommand(line.text);
    switch (command.kind) {
      case Command::Kind::kStatus:
        return StatusLine().append(kLineEnd);
      case Command::Kind::kShow:
        return Show().append(kLineEnd);
      case Command::Kind::kEncoder:
        return EncoderLine().append(kLineEnd);
      case Command::Kind::kSettings:
        return KeptContent(settings_.base()).append(kLineEnd);
      case Command::Kind::kSet:
        break;
    }
    notes = settings_.Set(command.name, command.value);
    text = command.name == key::kTEXT;
  } catch (const Error& error) {
    // A refusal's reason on one reply line: control bytes of a value it quotes become "?".
    const std::string reason = OnOneLine(error.what());
    Refused(host, "Refused " + from + ": " + LogExcerpt(line.text) + ": " + LogExcerpt(reason));
    return "- " + reason + std::string(kLineEnd);
  }
  if (options_.verbose) LogEvent("Taken " + from + ": " + LogExcerpt(line.text));
  NoteFitted(from, notes);
  if (text) TextRenewed();
  if (text) NoteTextSource(TextInput::kTextPort, from);
  Changed();
  // What fitting the text took goes on the same line: one reply line for each command.
  return "+" + (notes.empty() ? std::string() : " " + notes.OneLine(options_.text.charset)) +
         std::string(kLineEnd);
}

// The flag is no setting: a line that a settings file's reader passes over, as is the line that
// says the PS goes on air as it stands.
// The flag is no setting: a line that a settings file's reader passes over, as is the line that
// says the PS goes on air as it stands.
std::string Service::Impl::Show() const {
  return FormatSettingsFile(settings_.in_force())
      .append(plan_.text_ab() ? "RT A/B=1" : "RT A/B=0")
      .append(kLineEnd)
      .append(settings_.on_air().static_ps ? std::string("PS static=1").append(kLineEnd)
                                           : std::string());
}

Applied Service::Impl::Apply(const std::vector<Change>& changes, const std::string& from,
                             const std::string& host) {
  LiveSettings next = settings_;
  std::string names;
  Applied applied;
  bool text = false;
  try {
    for (const Change& change : changes) {
      if (change.name.find('=') != std::string::npos) {
        throw Error("Unknown setting '" + ShortenForMessage(change.name) + "'");
      }
      const Command command = ParseCommand(change.name + "=" + change.value);
      applied.notes.Add(next.Set(command.name, command.value));
      text = text || command.name == key::kTEXT;
      names.append(names.empty() ? "" : " ").append(change.name + "=" + change.value);
    }
  } catch (const Error& error) {
    const std::string reason = OnOneLine(error.what());
    Refused(host, "Refused " + from + ": " + LogExcerpt(reason));
    return {reason, {}};
  }
  settings_ = std::move(next);
  if (options_.verbose) LogEvent("Taken " + from + ": " + LogExcerpt(names));
  NoteFitted(from, applied.notes);
  if (text) TextRenewed();
  // The HTTP side and the now-playing files ask through here; a file names itself "file PATH".
  if (text)
    NoteTextSource(from.starts_with("file ") ? TextInput::kWatchedFile : TextInput::kHttp, from);
  Changed();
  return applied;
}

void Service::Impl::NoteFitted(const std::string& from, const TextNotes& notes) {
  if (!notes.empty()) LogEvent(from + ": " + notes.OneLine(options_.text.charset));
}

void Service::Impl::TextRenewed() {
  if (options_.rt_timeout.count() <= 0) return;
  rt_timer_.expires_after(options_.rt_timeout);
  rt_timer_.async_wait([this](asio::error_code error) {
    if (error || stopping_ || !settings_.RestoreText()) return;
    rt_source_ = {
        .input = TextInput::kSettingsFile, .from = {}, .at = std::chrono::system_clock::now()};
    Log("RadioText not renewed for " + std::to_string(options_.rt_timeout.count()) +
        " s: the file's back on air");
    Changed();
  });
}

void Service::Impl::NoteTextSource(TextInput input, const std::string& from) {
  const bool files = settings_.in_force().TEXT == settings_.base().TEXT;
  rt_source_ = {files ? TextInput::kSettingsFile : input, from, std::chrono::system_clock::now()};
}

ServiceStatus Service::Impl::Status() const {
  ServiceStatus status;
  status.presence = presence_.value_or(Presence::kAbsent);
  status.pending = plan_.Pending();
  status.uploading = plan_.uploading();
  status.last_result = panel0_;
  status.rt = settings_.in_force().TEXT;
  status.ps = settings_.in_force().DPS;
  status.static_ps = settings_.on_air().static_ps.has_value();
  status.text_ab = plan_.text_ab();
  status.on_air = settings_.on_air();
  status.rt_source = rt_source_;
  return status;
}

// A command or frame was taken: the next upload waits for the commands that come with it.
void Service::Impl::Changed() {
  plan_.Changed(settings_.on_air());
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
    effect = uecp::ApplyMessage(frame.message, settings_.in_force(), options_.uecp, mode,
                                options_.text.charset);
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
  if (effect.toggle_text_ab) plan_.RequestToggle();
  if (effect.text_given) TextRenewed();
  if (effect.text_given) NoteTextSource(TextInput::kUecp, from);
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

std::string Service::Impl::StatusLine() const {
  std::string line =
      Present() ? panel0_ : std::string(PresenceText(presence_.value_or(Presence::kAbsent)));
  // The flag the encoder holds; an upload under way may be changing it.
  if (Present() && !plan_.uploading()) line += plan_.text_ab() ? " RT A/B 1" : " RT A/B 0";
  if (plan_.Pending()) line += " pending";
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
  const Presence presence = k58::PollPresence(link_).presence;
  if (presence_ != presence) Log(std::string(PresenceText(presence)));
  // Back: what waits goes out now.
  if (presence == Presence::kPresent && presence_ && !Present()) plan_.EncoderBack();
  presence_ = presence;
  ScheduleUpload();
}

void Service::Impl::ArmPresencePoll() {
  presence_timer_.expires_after(kPresencePollInterval);
  presence_timer_.async_wait([this](asio::error_code error) {
    if (error) return;
    // The upload learns of a lost encoder by its replies; reconnecting under it would only
    // reset the line it is writing to.
    if (!plan_.uploading()) PollPresence();
    ArmPresencePoll();
  });
}

void Service::Impl::ScheduleUpload() {
  if (stopping_ || !Present()) return;
  const std::optional<std::chrono::milliseconds> due = plan_.Due();
  if (!due) return;
  settle_timer_.expires_after(*due);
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

void Service::Impl::Upload(PendingSend* send) {
  std::optional<SendOutcome> outcome;
  std::string sent;
  PanelObserver send_observer(panel0_, send ? send->progress : nullptr);
  try {
    const UploadPlan::Upload upload = plan_.Begin();
    sent = upload.sent;
    // From the first moment, so that STATUS never shows the last result for an upload that
    // has begun (the upload itself shows this text once the encoder has been greeted).
    panel0_ = ProgrammingText(ByteTotal(upload.image.FrameCount));
    outcome = uploader_.SendImage(upload.image, send ? send_observer : observer_);
  } catch (const UploadAborted&) {
    Log("Upload abandoned: stopping");
  } catch (const Error& error) {  // settings are checked as commands arrive: not expected
    Log("Upload not started: " + std::string(error.what()));
  }
  plan_.End(outcome == SendOutcome::kPassed);
  if (send) {
    const bool passed = outcome == SendOutcome::kPassed;
    send->done({passed ? SendEnd::Kind::kPassed : SendEnd::Kind::kFailed,
                outcome ? panel0_ : std::string("The upload was abandoned: the service stopped")});
  }
  if (!outcome) return;
  // What the simulated encoder shows is printed before the log says the upload has ended.
  if (options_.after_upload) options_.after_upload();
  Log(panel0_ + (send ? " sent by " + send->from + ": " : " sent: ") +
      (sent.empty() ? std::string("nothing new") : sent));
  ScheduleUpload();
}

void Service::Impl::SendFile(std::string content, int parse, const std::string& from,
                             const std::string& host,
                             std::function<void(const std::string&)> progress,
                             std::function<void(const SendEnd&)> done) {
  StationSettings settings;
  try {
    settings = SettingsOfFile(content, parse, "The settings sent");
  } catch (const Error& error) {
    const std::string reason = OnOneLine(error.what());
    Refused(host, "Refused " + from + ": a settings file: " + LogExcerpt(reason));
    done({SendEnd::Kind::kRefused, reason});
    return;
  }
  sends_.push_back({std::move(settings), from, std::move(progress), std::move(done)});
}

// A file sent goes on air as `k58ctl send` would put it there: in full, or not at all while the
// encoder cannot be reached (the sender is told why, as a direct send would be).
void Service::Impl::SendNext() {
  PendingSend send = std::move(sends_.front());
  sends_.pop_front();
  if (!Present()) {
    send.done(
        {SendEnd::Kind::kFailed, std::string(PresenceText(presence_.value_or(Presence::kAbsent)))});
    return;
  }
  settings_ = LiveSettings(send.settings, options_.text);
  rt_source_ = {TextInput::kSettingsFile, send.from, std::chrono::system_clock::now()};
  rt_timer_.cancel();
  KeepSent(send.settings);
  plan_.Changed(settings_.on_air());
  Upload(&send);
}

void Service::Impl::KeepSent(const StationSettings& settings) {
  if (options_.state.empty()) return;
  try {
    Keep(PathFromUtf8(options_.state), settings);
  } catch (const std::exception& failure) {
    Log("Cannot keep the settings sent in " + options_.state + ": " + failure.what() +
        "; a restart goes back to the settings file");
  }
}

std::string Service::Impl::EncoderLine() const {
  return std::string(PresenceToken(presence_.value_or(Presence::kAbsent))) + " " +
         (options_.encoder ? options_.encoder() : std::string("unknown"));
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
  rt_timer_.cancel();
  accept_.Stop();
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
    if (!sends_.empty()) {
      SendNext();
      continue;
    }
    if (std::exchange(upload_due_, false)) {
      if (CanUpload()) Upload();  // the encoder may have gone since the change was due
      continue;
    }
    if (io_.run_one() == 0) break;
  }
  for (PendingSend& send : sends_) send.done({SendEnd::Kind::kFailed, "The service stopped"});
  sends_.clear();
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
