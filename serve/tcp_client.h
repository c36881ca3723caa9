#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "serve/asio.h"
#include "serve/commands.h"
#include "serve/uecp.h"

namespace k58::serve {

// A line that has not ended this long after it began closes its connection (its bytes are never
// taken as a command), as do replies left unread this long.
inline constexpr std::chrono::seconds kUnfinishedLineTimeout{10};
inline constexpr std::chrono::seconds kUnreadReplyTimeout{30};
// A handler takes at most this many lines (of a connection or a datagram), so that a client that
// streams commands cannot hold an upload off.
inline constexpr std::size_t kLinesPerHandler = 16;
// A client that does not read its replies stops being read once this much waits for it.
inline constexpr std::size_t kMaxOutbox = 64 * 1024;

// One TCP connection: its lines in, its replies out. It holds its place among the clients from
// the moment it is admitted until its socket is closed, whatever its state. A client that does
// not read its replies is no longer read once kMaxOutbox bytes wait for it, so that memory stays
// bounded; the sweep closes it when they stay unread.
class TcpClient : public std::enable_shared_from_this<TcpClient> {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // What a connection asks of the service that admitted it.
  // (Plain functions rather than virtual calls: a connection is closed when the process may
  // have no descriptor left, where a sanitizer's check of a virtual call cannot run.)
  struct Host {
    // The reply to one line.
    std::function<std::string(const LineReader::Line& line, const TcpClient& client)> handle_line;
    // The answers to one frame; `mode` is the connection's, which the frame may change.
    std::function<std::string(const uecp::FrameResult& frame, uecp::Mode& mode,
                              const TcpClient& client)>
        handle_frame;
    // A whole settings file came (SEND ... END): the connection reads nothing more until
    // Resume(), and the answers come through Reply().
    std::function<void(std::string content, int parse, const std::shared_ptr<TcpClient>& client)>
        handle_send;
    // The connection showed itself as an HTTP request, and is closed.
    std::function<void(const TcpClient& client)> http_refused;
    // The connection is closed: it leaves the clients.
    std::function<void(const std::shared_ptr<TcpClient>& client)> closed;
  };

  TcpClient(const Host& service, asio::ip::tcp::socket socket, std::string from, std::string host)
      : service_(service),
        socket_(std::move(socket)),
        from_(std::move(from)),
        host_(std::move(host)),
        last_line_(std::chrono::steady_clock::now()) {}

  void Start() { Continue(); }

  // Closes the connection and frees its place; handlers still under way end quietly.
  void Close();

  // Lines for the client that come later than its command's turn (a file's upload).
  void Reply(const std::string& text);
  // The connection's lines are read again after a file sent has ended.
  void Resume();

  [[nodiscard]] const std::string& from() const { return from_; }
  [[nodiscard]] const std::string& host() const { return host_; }
  // The last time a line ended (the connection's start before the first).
  [[nodiscard]] Time last_line() const { return last_line_; }
  // Whether a file it sent is under way: a connection at work, which never gives way.
  [[nodiscard]] bool held() const { return held_; }

  // Why the connection should be closed now, if it should.
  [[nodiscard]] std::optional<std::string> Overdue(Time now) const;

 private:
  // Every byte of a connection passes here, a line at a time.
  void ProcessSome();
  bool TakeFileLine(const LineReader::Line& line);

  // Goes on with what there is to do: the input left, or a further read.
  void Continue();

  void Read();

  void OnRead(asio::error_code error, std::size_t n);

  void Flush();

  void OnWritten(asio::error_code error);

  const Host& service_;
  asio::ip::tcp::socket socket_;
  std::string from_;  // "tcp ADDRESS:PORT", for the log
  std::string host_;  // the address alone: refusals are counted per address
  std::array<char, 1024> chunk_{};
  std::string_view input_;  // the part of chunk_ not yet taken
  uecp::MixedReader reader_;
  FileCollector file_;
  uecp::Mode mode_ = uecp::Mode::kSpontaneous;
  std::string outbox_;
  std::string sending_;
  Time last_line_;
  std::optional<Time> line_since_;   // a line begun and not yet ended
  std::optional<Time> write_since_;  // replies on their way
  bool reading_ = false;
  bool writing_ = false;
  bool posted_ = false;
  bool held_ = false;  // a file sent is under way: nothing more is read until it ends
  bool input_ended_ = false;
  bool closed_ = false;
};

}  // namespace k58::serve
