/*
 * Reads HTTP/1.x requests from bytes that arrive in pieces, and turns a request's query and body
 * into name and value fields in UTF-8. RequestReader::Take gathers the head, has ReadHead check
 * and split it, then gathers as many body bytes as the Content-Length gave; it ends in a done or a
 * failed state, which Next() clears. SetFields works on the finished request: it unescapes a form
 * or parses JSON, after or before converting from the declared character set. A refusal carries an
 * HTTP status and a reason.
 */
#include "serve/http_request.h"

#include <algorithm>
#include <array>

namespace k58::serve::http {
namespace {

constexpr std::string_view kSpaces = " \t";

// Lowers ASCII letters only, whatever the locale, so bytes of other character sets pass unchanged.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kSpaces);
  return text.substr(first, last - first + 1);
}

// RFC 9110, 5.6.2: the characters of a token (a method, a header's name).
bool IsTokenChar(char c) {
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kMarks.find(c) != std::string_view::npos;
}

// Empty text is no token, so a header line that starts with its colon is refused.
bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// A header value holds visible characters, spaces, tabs and bytes of other sets; no controls.
bool IsFieldValue(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Through unsigned char, as a plain char may be signed and a byte from 0x80 up would then
    // count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

// The end of the head: the empty line after the headers, LF or CR LF; the position after it.
std::optional<std::size_t> HeadEnd(std::string_view bytes) {
  // Each LF is tried as the end of a line with an empty line after it. In "A: b\r\n\r\n" the first
  // LF is at 5, CR LF follows, and the result is 8, the size of the head. Too few bytes after an
  // LF count as no end yet.
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
  }
  return std::nullopt;
}

std::optional<std::size_t> ReadLength(std::string_view text) {
  // Nine digits at most give 999999999, which fits even a 32-bit size_t, so the sum below cannot
  // overflow. A sign or a space is refused too.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::size_t length = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  return length;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes form escaping: "+" is a space and "%41" is 4 * 16 + 1 = 65, "A". The result is raw bytes
// in the sender's character set, not yet checked as UTF-8. A literal plus has to arrive as "%2B".
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      // Both digits must be there: in "a%2" the escape is at 1 and 1 + 2 reaches the size 3, so
      // the text is refused rather than read past its end.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

// A recursive-descent reader of one JSON text, bounded in depth.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Only white space may follow the value; anything else, such as the "1" left over from "01",
  // makes the whole text invalid.
  std::optional<Json> ReadAll() {
    Json value;
    if (!ReadValue(value, 0)) return std::nullopt;
    SkipSpace();
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  // Moves on only when the whole word matches. substr shortens itself near the end, so a cut-off
  // "nul" simply compares unequal.
  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool ReadValue(Json& value, std::size_t depth) {
    // The outermost value has depth 0 and each array or object adds one. The limit bounds the
    // recursion, so deeply nested input fails here instead of using up the stack.
    if (depth > kMaxJsonDepth) return false;
    SkipSpace();
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{':
        value.kind = Json::Kind::kObject;
        return ReadObject(value, depth);
      case '[':
        value.kind = Json::Kind::kArray;
        return ReadArray(value, depth);
      case '"':
        value.kind = Json::Kind::kString;
        return ReadString(value.text);
      case 'n':
        value.kind = Json::Kind::kNull;
        return Literal("null");
      case 't':
        value.kind = Json::Kind::kTrue;
        return Literal("true");
      case 'f':
        value.kind = Json::Kind::kFalse;
        return Literal("false");
      default:
        // Any other character is tried as a number; ReadNumber refuses it when it starts with
        // neither a minus nor a digit.
        value.kind = Json::Kind::kNumber;
        return ReadNumber(value.text);
    }
  }

  bool ReadObject(Json& value, std::size_t depth) {
    ++at_;  // {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      SkipSpace();
      JsonMember member;
      // A name is required here after a comma as well, so {"a":1,} fails. Repeated names are all
      // kept, in order; Json::Find gives the first.
      if (at_ >= text_.size() || text_[at_] != '"' || !ReadString(member.name)) return false;
      SkipSpace();
      if (at_ >= text_.size() || text_[at_] != ':') return false;
      ++at_;
      if (!ReadValue(member.value, depth + 1)) return false;
      value.members.push_back(std::move(member));
      SkipSpace();
      if (at_ >= text_.size()) return false;
      // The byte is consumed by the first test, so the second looks back one place at the same
      // byte.
      if (text_[at_++] == '}') return true;
      if (text_[at_ - 1] != ',') return false;
    }
  }

  bool ReadArray(Json& value, std::size_t depth) {
    ++at_;  // [
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      Json item;
      // After a comma this must find another value: in [1,] it meets the bracket, which is no
      // number, and fails.
      if (!ReadValue(item, depth + 1)) return false;
      value.items.push_back(std::move(item));
      SkipSpace();
      if (at_ >= text_.size()) return false;
      if (text_[at_++] == ']') return true;
      if (text_[at_ - 1] != ',') return false;
    }
  }

  bool ReadDigits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  // Follows the JSON grammar and keeps the number as written, so 1.50 stays "1.50" and no
  // precision is lost.
  bool ReadNumber(std::string& out) {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    // A leading zero stands alone. For "01" only the "0" is taken, and the caller then fails on
    // the "1".
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (!ReadDigits()) {
      return false;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!ReadDigits()) return false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!ReadDigits()) return false;
    }
    out = std::string(text_.substr(start, at_ - start));
    return true;
  }

  std::optional<char32_t> ReadHex4() {
    // The check covers all four digits, so the loop can advance without looking at the end again.
    if (at_ + 4 > text_.size()) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexValue(text_[at_++]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  bool ReadEscape(std::string& out) {
    if (at_ >= text_.size()) return false;
    // The two strings pair by position: "n" is at index 5 of kFrom and the line feed at index 5 of
    // kTo. Keep them in step when changing either.
    static constexpr std::string_view kFrom = "\"\\/bfnrt";
    static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
    const char c = text_[at_++];
    if (const std::size_t which = kFrom.find(c); which != std::string_view::npos) {
      out += kTo[which];
      return true;
    }
    if (c != 'u') return false;
    std::optional<char32_t> code = ReadHex4();
    if (!code) return false;
    if (*code >= 0xDC00 && *code <= 0xDFFF) return false;  // a low surrogate alone
    if (*code >= 0xD800 && *code <= 0xDBFF) {
      if (!Literal("\\u")) return false;
      const std::optional<char32_t> low = ReadHex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
    }
    AppendUtf8(out, *code);
    return true;
  }

  // Expects at_ on the opening quote, which both callers have checked, and appends to `out`
  // without clearing it. Raw control bytes are refused, and so is a text that ends before its
  // closing quote. Bytes from 0x80 up are copied unchecked; SetFields has the body validated or
  // converted to UTF-8 before it is parsed.
  bool ReadString(std::string& out) {
    ++at_;  // "
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
      } else if (!ReadEscape(out)) {
        return false;
      }
    }
    return false;
  }

  std::string_view text_;
  // The next byte to read. It never passes the end of text_, as each step forward follows a check
  // of the size.
  std::size_t at_ = 0;
};

struct CharsetName {
  std::string_view name;
  std::optional<Charset> charset;  // nothing: UTF-8
};
// Names are in lower case, as ToUtf8 lowers the name it looks for.
constexpr std::array<CharsetName, 10> kCharsetNames = {{
    {"utf-8", std::nullopt},
    {"utf8", std::nullopt},
    {"iso-8859-1", Charset::kLatin1},
    {"iso8859-1", Charset::kLatin1},
    {"latin1", Charset::kLatin1},
    {"us-ascii", Charset::kLatin1},
    {"windows-1252", Charset::kCp1252},
    {"cp1252", Charset::kCp1252},
    {"windows-1251", Charset::kCp1251},
    {"cp1251", Charset::kCp1251},
}};

// The media type of a Content-Type in lower case, and its charset parameter ("" without one).
struct ContentType {
  std::string media_type;
  std::string charset;
};

// Splits at semicolons: 'Application/JSON; Charset="UTF-8"' gives "application/json" and "utf-8".
// Unknown parameters are skipped, and of several charset parameters the last one counts.
ContentType ReadContentType(std::string_view value) {
  ContentType type;
  std::size_t semicolon = value.find(';');
  // Without a semicolon the position is npos, and substr then takes the whole value.
  type.media_type = Lower(Trim(value.substr(0, semicolon)));
  while (semicolon != std::string_view::npos) {
    value.remove_prefix(semicolon + 1);
    semicolon = value.find(';');
    const std::string_view parameter = Trim(value.substr(0, semicolon));
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (Lower(Trim(parameter.substr(0, equals))) != "charset") continue;
    std::string_view name = Trim(parameter.substr(equals + 1));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
    }
    type.charset = Lower(name);
  }
  return type;
}

// Fields with these names are left out when fields are collected, so they are not passed on as
// commands. The match is case-sensitive.
bool IsOwnField(std::string_view name) { return name == "token" || name == "charset"; }

// A scalar JSON member as a command's value: text as it is, a number's text, true 1, false 0.
std::optional<std::string> ScalarText(const Json& value) {
  switch (value.kind) {
    case Json::Kind::kString:
    case Json::Kind::kNumber:
      return value.text;
    case Json::Kind::kTrue:
      return "1";
    case Json::Kind::kFalse:
      return "0";
    // Null, arrays and objects have no text form here, so JsonFields refuses the whole body over
    // one of them.
    default:
      return std::nullopt;
  }
}

std::variant<std::vector<Field>, Failure> JsonFields(std::string_view body) {
  const std::optional<Json> json = ReadJson(body);
  if (!json || json->kind != Json::Kind::kObject) {
    return Failure{400, "The body is not a JSON object"};
  }
  std::vector<Field> fields;
  // AzuraCast's now-playing body: only the song is taken, the rest describes the station.
  if (const Json* now_playing = json->Find("now_playing")) {
    // Find on a value that is no object has no members to search and gives null, so "now_playing":
    // 5 ends in the refusal below.
    const Json* song = now_playing->Find("song");
    if (song == nullptr) return Failure{400, "now_playing holds no song"};
    for (const std::string_view name : {"artist", "title", "album"}) {
      const Json* value = song->Find(name);
      if (value == nullptr) continue;
      // Null becomes an empty value, while an absent name, or one that is neither text nor null,
      // adds no field at all. Fields come out in the order of this list, not that of the body.
      if (value->kind == Json::Kind::kNull) {
        fields.push_back({std::string(name), {}});
      } else if (value->kind == Json::Kind::kString) {
        fields.push_back({std::string(name), value->text});
      }
    }
    return fields;
  }
  for (const JsonMember& member : json->members) {
    if (IsOwnField(member.name)) continue;
    const std::optional<std::string> text = ScalarText(member.value);
    if (!text) {
      return Failure{400, "The value of " + member.name + " must be a text or a number"};
    }
    fields.push_back({member.name, *text});
  }
  return fields;
}

}  // namespace

// Compares exactly, and ReadHead stores names in lower case, so `name` must be in lower case as
// well. The pointer is into `headers` and ends with any change to them.
const std::string* Request::Find(std::string_view name) const {
  for (const Header& header : headers) {
    if (header.name == name) return &header.value;
  }
  return nullptr;
}

// HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless asked to stay. "close" is
// looked for first and wins where both words are present.
bool Request::KeepAlive() const {
  const std::string* connection = Find("connection");
  const std::string value = connection ? Lower(*connection) : std::string();
  if (value.find("close") != std::string::npos) return false;
  return minor_version >= 1 || value.find("keep-alive") != std::string::npos;
}

// Once failed, Take consumes nothing more until Next() is called.
void RequestReader::Fail(int status, std::string reason) {
  state_ = State::kFailed;
  failure_ = {status, std::move(reason)};
  head_.clear();
}

// Returns how many of `bytes` belong to this request, skipped empty lines included. The rest is
// not kept here: the caller holds it and passes it again after Next(), as it may start the next
// request. While the head is being read, head_ stays shorter than kMaxHead, because reaching the
// limit without an end fails at once.
std::size_t RequestReader::Take(std::string_view bytes) {
  std::size_t taken = 0;
  if (state_ == State::kHead) {
    // Empty lines before a request line are passed over, as after a body some clients send one.
    if (head_.empty()) {
      while (taken < bytes.size() && (bytes[taken] == '\r' || bytes[taken] == '\n')) ++taken;
      bytes.remove_prefix(taken);
    }
    // Only so much of the head is held: where the empty line is beyond it, the head is too long.
    const std::size_t room = kMaxHead - head_.size();
    const std::size_t before = head_.size();
    head_.append(bytes.substr(0, room));
    // The end may straddle the bytes held and the new ones: look from a little before.
    const std::size_t from = before >= 3 ? before - 3 : 0;
    // With "\r\n\r" held and "\n" arriving, the search starts at the held CR and finds the end at
    // 4, one byte into the new ones. An end wholly within the held bytes was found earlier, so
    // head_size is always greater than `before` below.
    const std::optional<std::size_t> end = HeadEnd(std::string_view(head_).substr(from));
    if (!end) {
      taken += head_.size() - before;
      if (head_.size() >= kMaxHead) {
        // Without any LF the request line alone has filled the limit, which is 414; otherwise the
        // headers are to blame, 431.
        const bool line_ended = head_.find('\n') != std::string::npos;
        Fail(line_ended ? 431 : 414,
             line_ended
                 ? "The request's headers are longer than " + std::to_string(kMaxHead) + " bytes"
                 : "The request line is longer than " + std::to_string(kMaxHead) + " bytes");
      }
      return taken;
    }
    const std::size_t head_size = from + *end;
    taken += head_size - before;
    bytes.remove_prefix(head_size - before);
    // Body bytes may have been appended along with the head. They are cut off here and read again
    // below from `bytes`, which now starts right after the head.
    head_.resize(head_size);
    ReadHead(head_);
    head_.clear();
    // ReadHead has either failed or found that there is no body, in which case the request is
    // already done.
    if (state_ != State::kBody) return taken;
  }
  if (state_ == State::kBody) {
    // Takes no more than the Content-Length leaves, so bytes of a following request stay with the
    // caller.
    const std::size_t n = std::min(bytes.size(), body_length_ - request_.body.size());
    request_.body.append(bytes.substr(0, n));
    taken += n;
    if (request_.body.size() == body_length_) {
      state_ = State::kDone;
      // With the whole body here, the client no longer waits for an interim answer.
      expects_continue_ = false;
    }
  }
  return taken;
}

namespace {

// The headers a request may carry once at most, as "name:Name".
constexpr std::array<std::string_view, 4> kSingleHeaders = {
    "host:Host", "sec-fetch-site:Sec-Fetch-Site", "origin:Origin", "authorization:Authorization"};

// Whether the port of a Host ("name:port", "[v6]:port") is digits, or absent.
bool HostPortIsNumber(std::string_view host) {
  std::string_view port;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return true;  // no name at all: refused by name later
    port = host.substr(close + 1);
    if (port.empty()) return true;
    if (!port.starts_with(':')) return false;
    port.remove_prefix(1);
  } else {
    // A single colon marks a port, so "localhost:7058" checks "7058".
    const std::size_t colon = host.find(':');
    // An IPv6 address without brackets is refused by name later.
    if (colon == std::string_view::npos || host.find(':', colon + 1) != std::string_view::npos) {
      return true;
    }
    port = host.substr(colon + 1);
  }
  // An empty port, as in "localhost:", passes. This checks the form only, not the range.
  return port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Fills request_ from a complete head and sets the next state. The views point into the caller's
// buffer, so everything that is kept is copied into strings. Each refusal returns at once, as Fail
// clears that buffer.
void RequestReader::ReadHead(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) return Fail(400, "An empty request");
  // The request line: METHOD SP TARGET SP HTTP/1.x
  const std::string_view line = lines.front();
  const std::size_t first_space = line.find(' ');
  const std::size_t last_space = line.rfind(' ');
  // "GET /" has one space, so both searches meet at it and the line is refused.
  if (first_space == std::string_view::npos || first_space == last_space) {
    return Fail(400, "A request line needs a method, a target and a version");
  }
  const std::string_view method = line.substr(0, first_space);
  // The target is everything between the first and the last space. "GET /a b HTTP/1.1" gives "/a
  // b", and the check below refuses it for its space.
  const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  const std::string_view version = line.substr(last_space + 1);
  if (!IsToken(method)) return Fail(400, "The request's method is not a word");
  if (version == "HTTP/1.1") {
    request_.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    request_.minor_version = 0;
  } else {
    return Fail(505, "Only HTTP/1.0 and HTTP/1.1 are spoken here");
  }
  if (target.empty() || target.front() != '/' ||
      std::any_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F;
      })) {
    return Fail(400, "The request's target must be a path such as /set?rt=...");
  }
  request_.method = std::string(method);
  request_.target = std::string(target);
  // "/set?rt=a" gives the path "/set" and the query "rt=a", both still escaped.
  const std::size_t question = target.find('?');
  request_.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request_.query = std::string(target.substr(question + 1));

  std::optional<std::size_t> length;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view header = lines[i];
    const std::size_t colon = header.find(':');
    // No space is a token character, so "Host : x" and a continuation line that starts with a
    // space are both refused.
    if (colon == std::string_view::npos || !IsToken(header.substr(0, colon))) {
      return Fail(400, "A header line is not NAME: VALUE");
    }
    const std::string_view value = Trim(header.substr(colon + 1));
    if (!IsFieldValue(value)) return Fail(400, "A header holds a control byte");
    if (request_.headers.size() == kMaxHeaders) {
      return Fail(431, "More than " + std::to_string(kMaxHeaders) + " headers");
    }
    request_.headers.push_back({Lower(header.substr(0, colon)), std::string(value)});
    const Header& added = request_.headers.back();
    // The end of such a body could not be told here, and its bytes would be taken for the next
    // request.
    if (added.name == "transfer-encoding") {
      return Fail(501, "Bodies in chunks are not taken: send a Content-Length");
    }
    // A header that decides whether a request is taken counts once: two of them would leave
    // the choice to whichever one is read.
    for (const std::string_view single : kSingleHeaders) {
      // Find gives the first header of that name, so another address than the one just added means
      // an earlier one exists.
      if (added.name == single.substr(0, single.find(':')) &&
          request_.Find(added.name) != &added.value) {
        return Fail(400, "More than one " + std::string(single.substr(single.find(':') + 1)));
      }
    }
    if (added.name == "host" && !HostPortIsNumber(added.value)) {
      return Fail(400, "The Host's port is not a number");
    }
    if (added.name == "content-length") {
      const std::optional<std::size_t> n = ReadLength(added.value);
      // Repeats of the same length pass, while 5 and then 6 are refused, as it would be unclear
      // where the body ends.
      if (!n || (length && *length != *n)) return Fail(400, "The Content-Length is not a number");
      length = n;
    }
  }
  if (length.value_or(0) > kMaxBody) {
    return Fail(413, "The body is longer than " + std::to_string(kMaxBody) + " bytes");
  }
  body_length_ = length.value_or(0);
  // The expectation matters only when a body is still to come.
  const std::string* expect = request_.Find("expect");
  expects_continue_ = expect != nullptr && Lower(*expect) == "100-continue" && body_length_ > 0;
  // A request without a body is done with its head; in the body state Take would otherwise look
  // for more bytes.
  state_ = body_length_ == 0 ? State::kDone : State::kBody;
}

// Drops the request, the failure and all progress, so whatever is still needed from the request
// must be copied before.
void RequestReader::Next() { *this = RequestReader(); }

std::optional<std::vector<Field>> ReadForm(std::string_view text) {
  std::vector<Field> fields;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    // Splitting comes before unescaping, so "%26" and "%3D" inside a value do not split it. Empty
    // pairs, as in "a=1&&b=2", are skipped.
    const std::string_view pair = text.substr(0, amp);
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    if (pair.empty()) continue;
    // The first "=" splits: "a=b=c" is "a" with "b=c". A pair without one is a name with an empty
    // value.
    const std::size_t equals = pair.find('=');
    std::optional<std::string> name = Unescape(pair.substr(0, equals));
    std::optional<std::string> value =
        Unescape(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    fields.push_back({std::move(*name), std::move(*value)});
  }
  return fields;
}

const Json* Json::Find(std::string_view name) const {
  for (const JsonMember& member : members) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

std::optional<Json> ReadJson(std::string_view text) {
  // A byte order mark is tolerated, as some senders put one before UTF-8 text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return JsonReader(text).ReadAll();
}

std::variant<std::string, Failure> ToUtf8(std::string_view bytes, std::string_view charset) {
  const std::string name = Lower(charset);
  const auto* known = std::find_if(kCharsetNames.begin(), kCharsetNames.end(),
                                   [&name](const CharsetName& n) { return n.name == name; });
  if (known == kCharsetNames.end()) {
    // The name comes from the request, so only its first 40 bytes are repeated in the answer.
    return Failure{415, "The character set " + name.substr(0, 40) +
                            " is not taken: send utf-8, iso-8859-1, windows-1252 or windows-1251"};
  }
  if (!known->charset) {
    if (!DecodeUtf8(bytes)) return Failure{400, "A value is not UTF-8"};
    return std::string(bytes);
  }
  return Utf8FromBytes(bytes, *known->charset);
}

// Names and values of a query or a form, from bytes of `charset` to UTF-8.
std::variant<std::vector<Field>, Failure> FormFields(std::string_view text,
                                                     std::string_view charset) {
  // Unescaping must come before conversion, as the escapes stand for bytes of `charset`: in
  // iso-8859-1, "%E9" becomes the byte E9 and then C3 A9 in UTF-8.
  const std::optional<std::vector<Field>> form = ReadForm(text);
  if (!form) return Failure{400, "A form or query holds a broken %-escape"};
  std::vector<Field> fields;
  for (const Field& field : *form) {
    if (IsOwnField(field.name)) continue;
    auto name = ToUtf8(field.name, charset);
    if (auto* failure = std::get_if<Failure>(&name)) return *failure;
    auto value = ToUtf8(field.value, charset);
    if (auto* failure = std::get_if<Failure>(&value)) return *failure;
    fields.push_back({std::get<std::string>(name), std::get<std::string>(value)});
  }
  return fields;
}

// Gathers the query's fields first and the body's after them, keeping repeated names. One failure
// in either refuses the whole request.
std::variant<std::vector<Field>, Failure> SetFields(const Request& request) {
  // A query's own charset field names the set of its values (a GET has no Content-Type).
  std::string query_charset = "utf-8";
  // A broken query counts as empty in this first pass, since FormFields reads it again below and
  // reports it. The last charset field counts.
  for (const Field& field : ReadForm(request.query).value_or(std::vector<Field>())) {
    if (field.name == "charset") query_charset = field.value;
  }
  auto fields = FormFields(request.query, query_charset);
  // Without a body the Content-Type is not looked at.
  if (request.body.empty() || std::holds_alternative<Failure>(fields)) return fields;
  std::vector<Field>& taken = std::get<std::vector<Field>>(fields);

  const std::string* content_type = request.Find("content-type");
  // A body without a Content-Type gets an empty media type and ends in the 415 below.
  const ContentType type = ReadContentType(content_type ? *content_type : std::string_view());
  // The query's charset does not carry over: the body goes by its own header.
  const std::string charset = type.charset.empty() ? "utf-8" : type.charset;
  std::variant<std::vector<Field>, Failure> more;
  if (type.media_type == "application/x-www-form-urlencoded") {
    more = FormFields(request.body, charset);
  } else if (type.media_type == "application/json" || type.media_type.ends_with("+json")) {
    auto body = ToUtf8(request.body, charset);
    if (auto* failure = std::get_if<Failure>(&body)) return *failure;
    more = JsonFields(std::get<std::string>(body));
  } else {
    return Failure{415,
                   "A body must be a form (application/x-www-form-urlencoded) or JSON "
                   "(application/json)"};
  }
  if (auto* failure = std::get_if<Failure>(&more)) return *failure;
  for (Field& field : std::get<std::vector<Field>>(more)) taken.push_back(std::move(field));
  return fields;
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.append("\\").append(1, c);
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out.append("\\u00").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace k58::serve::http
