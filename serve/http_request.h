#pragma once

// The HTTP side of the live service, as text: an HTTP/1.1 request read from a byte stream, the
// fields of a form or a query, and a small JSON reader. Standard library only, bounded in every
// size, so that any bytes a client sends end in a request or a refusal, never in a wait for more
// memory. Written for the service's few requests (GET and POST with small bodies): no chunked
// bodies, no absolute targets, no header folding.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rds/charset.h"

namespace k58::serve::http {

// The request line and the headers together, and the body, each at most this long.
inline constexpr std::size_t kMaxHead = 8 * 1024;
inline constexpr std::size_t kMaxBody = 8 * 1024;
inline constexpr std::size_t kMaxHeaders = 64;
// Nesting deeper than this in a JSON body is refused.
inline constexpr std::size_t kMaxJsonDepth = 32;

// Why a request is refused: the status it is answered with and the reason, for people.
struct Failure {
  int status = 400;
  std::string reason;

  friend bool operator==(const Failure&, const Failure&) = default;
};

struct Header {
  std::string name;   // in lower case
  std::string value;  // without the spaces around it
};

struct Request {
  std::string method;
  std::string target;  // as sent: the path and the query
  std::string path;
  std::string query;      // after the '?', empty without one
  int minor_version = 1;  // HTTP/1.0 or HTTP/1.1
  std::vector<Header> headers;
  std::string body;

  // The value of the first header of this name (lower case), or nothing.
  [[nodiscard]] const std::string* Find(std::string_view name) const;
  // Whether the connection stays open after the answer, by the version and Connection.
  [[nodiscard]] bool KeepAlive() const;
};

// Reads requests from a byte stream, one at a time: bytes in, a request or a failure out.
class RequestReader {
 public:
  enum class State { kHead, kBody, kDone, kFailed };

  // Takes bytes of the request under way; returns how many it took. Takes none once the request
  // is done or has failed: the bytes after it belong to the next request (after Next()).
  std::size_t Take(std::string_view bytes);
  // Starts the next request on the same connection.
  void Next();

  [[nodiscard]] State state() const { return state_; }
  // Whether any byte of the request under way has been taken.
  [[nodiscard]] bool started() const { return state_ != State::kHead || !head_.empty(); }
  // The head has been read and asks the client to wait for a 100 Continue before its body.
  [[nodiscard]] bool expects_continue() const { return expects_continue_; }
  [[nodiscard]] const Request& request() const { return request_; }
  [[nodiscard]] const Failure& failure() const { return failure_; }

 private:
  void Fail(int status, std::string reason);
  void ReadHead(std::string_view head);

  State state_ = State::kHead;
  std::string head_;
  std::size_t body_length_ = 0;
  bool expects_continue_ = false;
  Request request_;
  Failure failure_;
};

struct Field {
  std::string name;
  std::string value;

  friend bool operator==(const Field&, const Field&) = default;
};

// The fields of a query or of a form body (application/x-www-form-urlencoded): NAME=VALUE pairs
// between '&', '+' a space, %XX a byte. Nothing for a broken %-escape.
[[nodiscard]] std::optional<std::vector<Field>> ReadForm(std::string_view text);

// A JSON value (RFC 8259). Strings are UTF-8, their escapes resolved; numbers keep their text.
struct JsonMember;
struct Json {
  enum class Kind { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  std::string text;                 // kNumber, kString
  std::vector<Json> items;          // kArray
  std::vector<JsonMember> members;  // kObject, in their order

  // The value of the first member of this name, or nothing (also for a value that is no object).
  [[nodiscard]] const Json* Find(std::string_view name) const;
};
struct JsonMember {
  std::string name;
  Json value;
};

// Reads a whole JSON text; nothing when it is not one (or nests deeper than kMaxJsonDepth).
[[nodiscard]] std::optional<Json> ReadJson(std::string_view text);

// The characters of bytes in a named character set (as a charset parameter names it: utf-8,
// iso-8859-1, windows-1252, windows-1251 and their usual aliases), as UTF-8. A failure for a set
// it does not know and for bytes that are not UTF-8 where UTF-8 is named.
[[nodiscard]] std::variant<std::string, Failure> ToUtf8(std::string_view bytes,
                                                        std::string_view charset);

// The names and values (UTF-8) that a request to /set carries: its query's fields, then those
// of its body, a form or a JSON object ({"rt": "...", "ps": "..."}, or AzuraCast's now-playing
// body, whose now_playing.song gives artist, title and album). The fields "token" and "charset"
// are the request's own and are left out. A failure (400, 415) for a body that cannot be read.
[[nodiscard]] std::variant<std::vector<Field>, Failure> SetFields(const Request& request);

// Text for a JSON string: quotes, backslashes and control bytes escaped; other bytes as they are.
[[nodiscard]] std::string JsonString(std::string_view utf8);

}  // namespace k58::serve::http
