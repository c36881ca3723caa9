#include "serve/client.h"

#include <charconv>

#include "serve/asio.h"
#include "store/settings_file.h"

namespace k58::serve {
namespace {

using Clock = std::chrono::steady_clock;

// "ADDR:PORT" or "[v6]:PORT" as an endpoint; nothing for anything else.
std::optional<asio::ip::tcp::endpoint> EndpointOf(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 >= address.size()) return std::nullopt;
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string port = address.substr(colon + 1);
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  asio::error_code error;
  const asio::ip::address ip = asio::ip::make_address(host, error);
  const unsigned long number = std::stoul(port);
  if (error || number == 0 || number > 65535) return std::nullopt;
  return asio::ip::tcp::endpoint(ip, static_cast<unsigned short>(number));
}

constexpr std::size_t kMaxAnswerLine = 64 * 1024;

// A count in a progress line; 0 for anything else.
std::uint32_t Count(std::string_view text) {
  std::uint32_t value = 0;
  (void)std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

// One connection to the text port, every wait bounded.
class ServiceClient::Connection {
 public:
  bool Connect(const asio::ip::tcp::endpoint& endpoint) {
    asio::error_code result = asio::error::timed_out;
    bool done = false;
    socket_.async_connect(endpoint, [&](const asio::error_code& error) {
      done = true;
      result = error;
    });
    io_.run_for(kConnectPatience);
    if (!done) Abandon();
    io_.restart();
    return done && !result;
  }

  bool Write(const std::string& text) {
    asio::error_code error;
    asio::write(socket_, asio::buffer(text), error);
    return !error;
  }

  // The next line, without its line end; nothing when none comes by `deadline`.
  std::optional<std::string> ReadLine(Clock::time_point deadline,
                                      const std::function<void()>& wait) {
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (line.ends_with('\r')) line.pop_back();
        return line;
      }
      // No answer of the service comes near this: a peer that sends without end is no service.
      if (Clock::now() >= deadline || buffer_.size() > kMaxAnswerLine) return std::nullopt;
      bool done = false;
      asio::error_code result;
      std::size_t got = 0;
      socket_.async_read_some(asio::buffer(chunk_),
                              [&](const asio::error_code& error, std::size_t n) {
                                done = true;
                                result = error;
                                got = n;
                              });
      while (!done && Clock::now() < deadline) {
        io_.run_for(std::chrono::milliseconds(wait ? 20 : 100));
        if (!done && wait) wait();
      }
      if (!done) Abandon();
      io_.restart();
      if (!done || result) return std::nullopt;
      buffer_.append(chunk_.data(), got);
    }
  }

 private:
  // Gives up an operation under way: its handler runs, aborted, before the next one begins.
  void Abandon() {
    asio::error_code ignored;
    socket_.close(ignored);
    io_.restart();
    io_.run();
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  std::array<char, 1024> chunk_{};
  std::string buffer_;
};

ServiceClient::ServiceClient(std::unique_ptr<Connection> connection, std::string address,
                             Presence presence)
    : connection_(std::move(connection)), address_(std::move(address)), presence_(presence) {}

ServiceClient::~ServiceClient() = default;

std::unique_ptr<ServiceClient> ServiceClient::Find(const std::string& address,
                                                   const std::string& identity) {
  const std::optional<asio::ip::tcp::endpoint> endpoint = EndpointOf(address);
  if (!endpoint) return nullptr;
  auto connection = std::make_unique<Connection>();
  if (!connection->Connect(*endpoint) || !connection->Write("ENCODER\r\n")) return nullptr;
  // "present usb 12345678": its presence, then which encoder it holds. A service that does not
  // know the question answers otherwise, and is not used.
  const std::optional<std::string> line =
      connection->ReadLine(Clock::now() + kConnectPatience * 2, {});
  if (!line) return nullptr;
  const std::size_t space = line->find(' ');
  // An empty identity takes any encoder (a question about the service, not the encoder).
  if (space == std::string::npos || (!identity.empty() && line->substr(space + 1) != identity)) {
    return nullptr;
  }
  const std::optional<Presence> presence = PresenceFromToken(line->substr(0, space));
  if (!presence) return nullptr;
  return std::unique_ptr<ServiceClient>(
      new ServiceClient(std::move(connection), address, *presence));
}

SendEnd ServiceClient::Send(const StationSettings& settings, UploadObserver& observer,
                            const std::function<void()>& wait) {
  // SEND n, each line of the file behind ':', END: the file's bytes as they are.
  std::string message = "SEND " + std::to_string(settings.Parse) + "\r\n";
  const std::string file = FormatSettingsFile(settings);
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t end = file.find("\r\n", at);
    // Appended piece by piece: GCC 12's optimiser misreads chains of + on strings.
    message.append(":").append(file, at, end - at).append("\r\n");
    at = end == std::string::npos ? file.size() : end + 2;
  }
  message += "END\r\n";
  const SendEnd gone{SendEnd::Kind::kFailed, "The service on " + address_ + " stopped answering"};
  if (!connection_->Write(message)) return gone;
  observer.UploadBegun();
  SendEnd end = gone;
  for (;;) {
    const std::optional<std::string> line =
        connection_->ReadLine(Clock::now() + kAnswerPatience, wait);
    if (!line || line->size() < 2) break;
    const std::string text = line->substr(2);
    if (line->starts_with("* programming ")) {
      observer.Programming(Count(std::string_view(text).substr(12)));
    } else if (line->starts_with("* progress ")) {
      observer.Progressed(static_cast<int>(Count(std::string_view(text).substr(9))));
    } else if (line->starts_with("+ ") || line->starts_with("! ") || line->starts_with("- ")) {
      end = {(*line)[0] == '+'   ? SendEnd::Kind::kPassed
             : (*line)[0] == '!' ? SendEnd::Kind::kFailed
                                 : SendEnd::Kind::kRefused,
             text};
      break;
    }
  }
  observer.UploadEnded();
  return end;
}

std::optional<std::string> ServiceClient::Settings() {
  if (!connection_->Write("SETTINGS\r\n")) return std::nullopt;
  // The file's lines, then an empty line.
  std::string content;
  for (;;) {
    const std::optional<std::string> line =
        connection_->ReadLine(Clock::now() + kAnswerPatience, {});
    if (!line) return std::nullopt;
    if (line->empty()) return content;
    content += *line + "\r\n";
  }
}

}  // namespace k58::serve
