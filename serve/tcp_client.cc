#include "serve/tcp_client.h"

namespace k58::serve {

void TcpClient::Close() {
  if (closed_) return;
  closed_ = true;
  asio::error_code ignored;
  socket_.close(ignored);
  service_.closed(shared_from_this());
}

void TcpClient::Reply(const std::string& text) {
  if (closed_) return;
  outbox_ += text;
  Flush();
}

void TcpClient::Resume() {
  if (closed_ || !held_) return;
  held_ = false;
  last_line_ = std::chrono::steady_clock::now();
  Continue();
}

std::optional<std::string> TcpClient::Overdue(Time now) const {
  if (line_since_ && now - *line_since_ >= kUnfinishedLineTimeout) {
    return "a line unfinished for " + std::to_string(kUnfinishedLineTimeout.count()) + " s";
  }
  if (write_since_ && now - *write_since_ >= kUnreadReplyTimeout) {
    return "replies unread for " + std::to_string(kUnreadReplyTimeout.count()) + " s";
  }
  return std::nullopt;
}

void TcpClient::ProcessSome() {
  bool ended = false;
  for (std::size_t n = 0;
       n < kLinesPerHandler && !held_ && !input_.empty() && outbox_.size() < kMaxOutbox;) {
    uecp::MixedReader::Item item;
    input_.remove_prefix(reader_.Take(input_, item));
    if (!item.line && !item.frame) continue;
    ended = true;
    ++n;
    if (item.line && TakeFileLine(*item.line)) continue;
    if (item.line && IsHttpLine(item.line->text)) {
      // A web page's request (a form posted across sites): nothing more of it is taken.
      service_.http_refused(*this);
      Close();
      return;
    }
    outbox_ += item.line ? service_.handle_line(*item.line, *this)
                         : service_.handle_frame(*item.frame, mode_, *this);
  }
  const Time now = std::chrono::steady_clock::now();
  if (ended) last_line_ = now;
  if (!reader_.partial()) {
    line_since_.reset();
  } else if (ended || !line_since_) {
    line_since_ = now;
  }
  Flush();
  Continue();
}

// A line of a file sent (or its SEND or END) is the file's; whether it was.
bool TcpClient::TakeFileLine(const LineReader::Line& line) {
  switch (file_.Take(line.text, line.too_long)) {
    case FileCollector::Step::kNotMine:
      return false;
    case FileCollector::Step::kTaken:
      return true;
    case FileCollector::Step::kRefused:
      outbox_ += "- " + file_.reason() + "\r\n";
      return true;
    case FileCollector::Step::kDone:
      held_ = true;
      service_.handle_send(file_.content(), file_.parse(), shared_from_this());
      return true;
  }
  return false;
}

void TcpClient::Continue() {
  if (closed_ || reading_ || posted_ || held_) return;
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

void TcpClient::Read() {
  reading_ = true;
  socket_.async_read_some(asio::buffer(chunk_),
                          [self = shared_from_this()](asio::error_code error, std::size_t n) {
                            self->OnRead(error, n);
                          });
}

void TcpClient::OnRead(asio::error_code error, std::size_t n) {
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

void TcpClient::Flush() {
  if (writing_ || outbox_.empty() || closed_) return;
  writing_ = true;
  write_since_ = std::chrono::steady_clock::now();
  sending_.swap(outbox_);
  outbox_.clear();
  asio::async_write(
      socket_, asio::buffer(sending_),
      [self = shared_from_this()](asio::error_code error, std::size_t) { self->OnWritten(error); });
}

void TcpClient::OnWritten(asio::error_code error) {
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

}  // namespace k58::serve
