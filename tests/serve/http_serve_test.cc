// k58ctl serve's HTTP side and now-playing files end to end: the real program on the simulated
// encoder, driven over loopback as playout systems drive it (raw requests, so that every header
// is the test's), and files written as they write them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "rds/image.h"
#include "serve/admission.h"
#include "serve/http_server.h"
#include "serve/service.h"
#include "serve/uecp.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/serve_harness.h"

namespace k58 {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

using k58::testing::Bytes;
using k58::testing::kPatience;
using k58::testing::kStation;
using k58::testing::TempDir;

// `Connection::Read` fills the status last, so a reply whose body was cut off still has status 0
// even though its head is set.
struct Reply {
  int status = 0;  // 0: the connection ended (or timed out) before a whole reply
  std::string head;
  std::string body;
};

// One HTTP connection. Reads time out rather than hang.
class Connection {
 public:
  explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Bounds each `recv` to 15 seconds. Any wait for the service to answer or to close a
    // connection has to fit in this time, or `Read` returns status 0 and `Closed` returns false.
    const timeval timeout{15, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is only stored, as some tests expect trouble later on; a failed connection shows
    // up as a reply with status 0.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // The object owns the descriptor. Copying is deleted because two copies would close the same
  // number twice, and the second close could hit a descriptor opened in between.
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  // `send` may take only part of the bytes, so the rest is sent in further rounds. With
  // MSG_NOSIGNAL a connection the service has closed gives an error rather than a SIGPIPE that
  // would end the test program. A failure is not reported here; the service may well have answered
  // before the whole request was sent, and `Read` fetches that answer.
  void Send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The next reply, its body read by its Content-Length.
  Reply Read() {
    Reply reply;
    std::size_t end;
    // Bytes may already be buffered from an earlier call, so the search comes before the first
    // `recv`. That is what lets several replies to requests sent together be read one by one.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return reply;
    }
    // The head keeps the CRLF of its last header (`end + 2`), so a test can search for `Name:
    // value\r\n` wherever the header stands. The erase takes four bytes and so removes the empty
    // line as well.
    reply.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    const std::size_t at = reply.head.find("Content-Length: ");
    // 16 is the length of `Content-Length: `, and `stoul` stops at the CR. The search is
    // case-sensitive, so the service must spell the name just so; without the header the body
    // counts as empty.
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(reply.head.substr(at + 16));
    while (buffer_.size() < length) {
      if (!Fill()) return reply;
    }
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    // In `HTTP/1.1 200 OK` the first nine characters are the version and a space, so the code is
    // the three digits from index 9. It is set only now, when the whole body is there.
    reply.status = std::stoi(reply.head.substr(9, 3));
    return reply;
  }
  // Whether the service closed the connection (rather than sending more or nothing).
  bool Closed() {
    char byte;
    // `recv` gives 0 only for an orderly end. A timeout or a reset gives -1 and counts as not
    // closed, and so does an unread reply still in the buffer. A byte that does arrive is
    // consumed, so call this last.
    return buffer_.empty() && ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  // Adds whatever has arrived, up to 4096 bytes, which may be part of a reply or several. False
  // means the end of the stream, a timeout or an error, without telling which.
  bool Fill() {
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  // Bytes received but not yet returned by `Read`; after a reply it may already hold the start of
  // the next one.
  std::string buffer_;
};

// The text of a JSON member "name":"..." (or "name":... up to `end`), the first in `json`.
std::string JsonText(const std::string& json, const std::string& name, char end = '"') {
  // With the default `end` the key includes the opening quote of the value, `"input":"`. With
  // another end, such as `}` for a number that closes its object, the key stops at the colon:
  // `"age_s":`.
  const std::string key = "\"" + name + (end == '"' ? "\":\"" : "\":");
  const std::size_t at = json.find(key);
  if (at == std::string::npos) return "<missing>";
  const std::size_t from = at + key.size();
  // A plain text search without unescaping: the value runs to the first `end` character. If there
  // is none, `find` gives npos and the rest of the text is returned.
  return json.substr(from, json.find(end, from) - from);
}

// `headers` must end each of its lines with CRLF, as only the empty line that closes the head is
// added here. Passing it replaces the default Host, so a test can send a wrong one or none.
std::string Get(const std::string& target, const std::string& headers = "Host: 127.0.0.1\r\n") {
  return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

std::string Post(const std::string& target, const std::string& type, const std::string& body,
                 const std::string& headers = "Host: 127.0.0.1\r\n") {
  // The Content-Length is counted from the body, so bodies with any bytes, multi-byte characters
  // among them, are framed correctly. The headers given come before the two added here.
  return "POST " + target + " HTTP/1.1\r\n" + headers + "Content-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// `k58ctl serve --simulate --show` with HTTP on a free port.
class HttpServe : public k58::testing::ServeProcess {
 public:
  HttpServe(const std::string& file, std::vector<std::string> options)
      : ServeProcess(file, WithHttp(std::move(options))) {
    // The service was told to use port 0, so the system picks a free one and the log line names
    // it. The number is what follows the last colon: the address has a colon of its own before the
    // port. If the line does not come in time the port stays 0, which tests check with
    // `ASSERT_NE`.
    if (const auto line = process().WaitForErr("HTTP on 127.0.0.1:", kPatience)) {
      http_port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    }
  }
  // The HTTP side's port.
  [[nodiscard]] std::uint16_t port() const { return http_port_; }
  // `port()` above hides the base's function of the same name, so the text port needs this name
  // and a qualified call.
  [[nodiscard]] std::uint16_t text_port() const { return ServeProcess::port(); }

  // Opens a new connection for each request and closes it on return, so no test using it depends
  // on keep-alive or on what an earlier request left unread.
  Reply Fetch(const std::string& request) {
    Connection connection(http_port_);
    connection.Send(request);
    return connection.Read();
  }
  // The TEXT line of /show.
  std::string ShownText() {
    const std::string body = Fetch(Get("/show")).body;
    const std::size_t at = body.find("TEXT=");
    return at == std::string::npos ? "<none>" : body.substr(at + 5, body.find('\r', at) - at - 5);
  }
  std::vector<std::string> Stop() {
    // Ends the service and checks that it leaves with status 0. The log is read only after the
    // exit, so lines written while stopping are in it; the service cannot be used afterwards.
    process().Signal(SIGTERM);
    EXPECT_EQ(process().Wait(kPatience), 0);
    return process().err_lines();
  }

 private:
  // Static, because it runs while the base class is still to be constructed. The fixed options go
  // in front, so a test's own options come after them on the command line.
  static std::vector<std::string> WithHttp(std::vector<std::string> options) {
    options.insert(options.begin(), {"--http", "127.0.0.1:0", "--simulate", "--show"});
    return options;
  }

  std::uint16_t http_port_ = 0;
};

class HttpServeTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Initialised through `dir`, so it must stay declared after it; members are constructed in the
  // order of their declaration.
  std::string station = dir.Write("station.trq", kStation);
};

TEST_F(HttpServeTest, EachWayOfSettingGoesOnAir) {
  HttpServe serve(station, {});
  ASSERT_NE(serve.port(), 0);
  // Takes the upload of the settings file made at the start. Without this the first `NextUpload`
  // in the loop would report that one, and each case would be checked one upload too early.
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  struct Case {
    std::string request;
    std::string radio_text;
  };
  // The order matters for the checks after the loop: the PS set by the third case is not touched
  // by the later ones, so the status must show `JSON` beside the RadioText `Jingle` of the last
  // case.
  const Case cases[] = {
      {Get("/set?ps=NEWS&rt=Hello+there"), "Hello there"},
      {Post("/set", "application/x-www-form-urlencoded", "rt=Form+%26+more"), "Form & more"},
      {Post("/set", "application/json", R"({"rt": "From JSON", "ps": "JSON"})"), "From JSON"},
      {Post("/set", "application/json",
            R"({"station":{"name":"Radio","mounts":[{"bitrate":128}]},"now_playing":)"
            R"({"song":{"text":"Ar - Ti","artist":"The Artist","title":"The Title"}}})"),
       "The Artist - The Title"},
      {Get("/set?artist=&title=Jingle"), "Jingle"},
  };
  for (const Case& c : cases) {
    const Reply reply = serve.Fetch(c.request);
    EXPECT_EQ(reply.status, 200) << c.request;
    EXPECT_EQ(reply.body, "+\r\n") << c.request;
    // The reply only says that the values were accepted. The encoder's display is read after the
    // upload has ended, or it could still show the text before.
    EXPECT_TRUE(serve.NextUpload().starts_with("Verification PASSED")) << c.request;
    EXPECT_EQ(serve.ShownRadioText(), c.radio_text);
  }
  const Reply status = serve.Fetch(Get("/status"));
  EXPECT_EQ(status.status, 200);
  EXPECT_NE(status.head.find("Content-Type: application/json"), std::string::npos);
  EXPECT_TRUE(status.body.starts_with(R"({"encoder":"present","pending":false,)")) << status.body;
  EXPECT_NE(status.body.find(R"("rt":"Jingle","ps":"JSON")"), std::string::npos) << status.body;
  const Reply show = serve.Fetch(Get("/show"));
  EXPECT_NE(show.body.find("DPS=JSON\r\nTEXT=Jingle\r\n"), std::string::npos) << show.body;
  EXPECT_NE(show.body.find("RT A/B="), std::string::npos);
}

TEST_F(HttpServeTest, ValuesGoTogetherOrNotAtAll) {
  HttpServe serve(station, {});
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  // Each of the first four requests has a valid `rt=New` beside something refused. If values were
  // applied one at a time, `New` would stay behind and the checks at the end would see it.
  const std::pair<std::string, std::string> cases[] = {
      {Get("/set?rt=New&pty=99"), "- PTY must be a number from 0 to 31, not '99'\r\n"},
      {Get("/set?rt=New&nosuch=1"), "- Unknown setting 'nosuch'\r\n"},
      {Get("/set?rt=New&artist=A"), "- Give rt, or artist and title, not both\r\n"},
      {Get("/set?rt=New&ps=%01"), "- The value of DPS cannot hold a control byte (0x01)\r\n"},
      {Get("/set"), "- Nothing to set: give rt=, ps=, or artist= and title=\r\n"},
  };
  for (const auto& [request, reason] : cases) {
    const Reply reply = serve.Fetch(request);
    EXPECT_EQ(reply.status, 400) << request;
    EXPECT_EQ(reply.body, reason) << request;
  }
  EXPECT_EQ(serve.Fetch(Get("/nothing")).status, 404);
  EXPECT_EQ(serve.Fetch(Post("/status", "application/json", "{}")).status, 405);
  EXPECT_EQ(serve.ShownText(), "Start");
  // One upload is the one at the start, so none of the refused requests reached the encoder
  // either.
  EXPECT_EQ(serve.UploadCount(), 1);
}

TEST_F(HttpServeTest, CharactersBecomeTheStationsSetAndTheLeftOutAreNamed) {
  HttpServe serve(station, {"--charset", "cp1251"});
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  // UTF-8 by default: Cyrillic is held, the e with acute spelt as the nearest letter the set
  // has, a note left out; both named.
  Reply reply =
      serve.Fetch(Get("/set?rt=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82+caf%C3%A9+%E2%99%AA"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            "+\r\ntransliterated for Cyrillic Windows: é→e\r\nnot in Cyrillic Windows: ♪\r\n");
  // The note is dropped but the blank before it stays, which is why the text ends in a space.
  EXPECT_EQ(serve.ShownText(), "Привет cafe ");
  // A body in windows-1251, as its Content-Type says.
  reply = serve.Fetch(
      Post("/set", "application/x-www-form-urlencoded; charset=windows-1251", "rt=%C4%E0"));
  EXPECT_EQ(reply.body, "+\r\n");
  // C4 and E0 are two Cyrillic letters in windows-1251; `/show` gives them back in UTF-8 as D0 94
  // and D0 B0, so the charset of the request does not show in the answer.
  EXPECT_EQ(serve.ShownText(), "\xD0\x94\xD0\xB0");
  EXPECT_EQ(serve.Fetch(Get("/set?rt=%C3")).status, 400);  // not UTF-8
}

// What a station cannot show leaves no separator behind; no control character reaches the air;
// an empty RadioText puts the file's back.
TEST_F(HttpServeTest, FieldsFitTheStationBeforeTheTemplateAndControlsAreRefused) {
  HttpServe serve(station, {});
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  EXPECT_EQ(serve.Fetch(Get("/set?artist=%F0%9F%98%80&title=Test")).status, 200);
  // The artist is a single emoji. It becomes empty before the template is filled, so the template
  // sees an empty field and drops ` - ` with it; converting after filling would leave ` - Test`.
  EXPECT_EQ(serve.ShownText(), "Test");
  const Reply reply =
      serve.Fetch(Get("/set?artist=%D0%97%D0%B5%D0%BC%D1%84%D0%B8%D1%80%D0%B0"
                      "&title=%D0%A5%D0%BE%D1%87%D0%B5%D1%88%D1%8C"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.starts_with("+\r\ntransliterated for Latin-1: З→Z е→e м→m")) << reply.body;
  EXPECT_EQ(serve.ShownText(), "Zemfira - Khochesh");
  // DEL and characters from U+0080 to U+009F, sent as UTF-8 in a query, as a JSON escape, in the
  // PS and in a template field: each way in must refuse them. `%C2%85` is valid UTF-8 for U+0085,
  // so the refusal is not about the encoding.
  for (const std::string& request :
       {Get("/set?rt=a%7F"), Get("/set?rt=a%C2%85"), Get("/set?ps=%C2%9B2J"),
        Post("/set", "application/json", "{\"rt\":\"a\\u0085b\"}"),
        Get("/set?artist=a%C2%9Fb&title=x")}) {
    EXPECT_EQ(serve.Fetch(request).status, 400) << request;
  }
  EXPECT_EQ(serve.ShownText(), "Zemfira - Khochesh");
  EXPECT_EQ(serve.Fetch(Get("/set?rt=")).status, 200);
  EXPECT_EQ(serve.ShownText(), "Start");
}

// Automation that stopped must not leave yesterday's title on air.
TEST_F(HttpServeTest, ALiveRadioTextNotRenewedInTimeGoesBackToTheFiles) {
  // One second keeps the test short, but `Live` has to be set and read back within that second.
  HttpServe serve(station, {"--rt-timeout", "1"});
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  EXPECT_EQ(serve.Fetch(Get("/set?rt=Live")).status, 200);
  EXPECT_EQ(serve.ShownText(), "Live");
  // Waits for the log line instead of sleeping for a fixed time, so a slow machine only makes the
  // test longer.
  ASSERT_TRUE(serve.process().WaitForErr("RadioText not renewed for 1 s", kPatience));
  EXPECT_EQ(serve.ShownText(), "Start");
}

TEST_F(HttpServeTest, RequestsABrowserOrAStrangerCouldSendAreRefused) {
  HttpServe serve(station, {"--http-token", "s3cret", "--http-host", "studio.example"});
  ASSERT_NE(serve.port(), 0);
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  const std::string auth = "Authorization: Bearer s3cret\r\n";
  const std::string local = "Host: 127.0.0.1:7059\r\n";
  // The cases expecting 403 carry a valid token, so only the header under test can be the reason
  // for the refusal. Where the token is wrong or absent the Host is a good one, for the same
  // reason: each case has one thing out of order.
  const std::pair<std::string, int> cases[] = {
      {Get("/set?rt=Bad", local), 401},
      {Get("/set?rt=Bad&token=wrong", local), 401},
      {Get("/set?rt=Bad", local + "Authorization: Bearer s3cre\r\n"), 401},
      {Get("/status", local), 401},
      {Get("/set?rt=Bad", local + auth + "Origin: http://127.0.0.1:8000\r\n"), 403},
      {Get("/set?rt=Bad", local + auth + "Origin: null\r\n"), 403},
      {Get("/set?rt=Bad", local + auth + "Sec-Fetch-Site: cross-site\r\n"), 403},
      {Get("/set?rt=Bad", local + auth + "Sec-Fetch-Site: same-origin\r\n"), 403},
      {Get("/set?rt=Bad", "Host: rebound.example:7059\r\n" + auth), 403},
      {Get("/set?rt=Bad", "Host: 127.0.0.1.example\r\n" + auth), 403},
      {Get("/set?rt=Bad", auth), 400},  // HTTP/1.1 without Host
      {Get("/set?rt=" + std::string(9000, 'x'), local + auth), 414},
      {Post("/set", "application/json", "{\"rt\":\"" + std::string(9000, 'x') + "\"}",
            local + auth),
       413},
      {"GET /set?rt=Bad HTTP/1.1\r\n" + local + auth + "X: " + std::string(9000, 'x') + "\r\n\r\n",
       431},
      // Headers that decide whether a request is taken count once; a Host's port is a number.
      {Get("/set?rt=Bad", local + auth + "Sec-Fetch-Site: none\r\nSec-Fetch-Site: cross-site\r\n"),
       400},
      {Get("/set?rt=Bad", local + auth + auth), 400},
      {Get("/set?rt=Bad", "Host: 127.0.0.1:x7059\r\n" + auth), 400},
      {Get("/set?rt=Bad", "Host: [::1]:7059x\r\n" + auth), 400},
      // A body far larger than taken: the answer arrives whole, not as a reset connection.
      {Post("/set", "application/json", std::string(256 * 1024, 'x'), local + auth), 413},
  };
  // The service is the same for all cases, so it must also go on answering after each refusal. The
  // message shows 120 bytes at most, as some requests are hundreds of kilobytes long.
  for (const auto& [request, status] : cases) {
    EXPECT_EQ(serve.Fetch(request).status, status) << request.substr(0, 120);
  }
  EXPECT_EQ(serve.ShownText(), "<none>");  // /show needs the token too
  // The accepted neighbours of the refusals above: the scheme in another case and with two spaces,
  // the token in the query, a Host in capitals, an IPv6 Host with a port, and HTTP/1.0 without a
  // Host.
  const std::pair<std::string, std::string> taken[] = {
      {Get("/set?rt=Bearer", local + auth), "Bearer"},
      {Get("/set?rt=Scheme", local + "Authorization: bearer  s3cret\r\n"), "Scheme"},
      {Get("/set?rt=Query&token=s3cret", local), "Query"},
      {Get("/set?rt=Fetch+none", "Host: localhost:7059\r\nSec-Fetch-Site: none\r\n" + auth),
       "Fetch none"},
      {Get("/set?rt=IPv6", "Host: [::1]:7059\r\n" + auth), "IPv6"},
      {Get("/set?rt=Named", "Host: STUDIO.example\r\n" + auth), "Named"},
      {"GET /set?rt=Old HTTP/1.0\r\n" + auth + "\r\n", "Old"},
  };
  for (const auto& [request, text] : taken) {
    const Reply reply = serve.Fetch(request);
    EXPECT_EQ(reply.status, 200) << request;
    // Each case sets a different text, so finding it in `/show` proves that this very request was
    // applied and not an earlier one.
    EXPECT_EQ(serve.Fetch(Get("/show", local + auth)).body.find("TEXT=" + text + "\r\n") !=
                  std::string::npos,
              true)
        << text;
  }
  // The requests above sent the token both in a header and in the query, so a log line that
  // repeats either the target or the headers would be caught here.
  for (const std::string& line : serve.Stop()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << "the log shows the token: " << line;
  }
}

// The service's own page may send: its requests carry its Origin, "http://" and the Host it
// reached the service by (a tunnel's local port included). Any other page may not, and the page
// itself is any navigation's to fetch, as it holds nothing secret.
TEST_F(HttpServeTest, OnlyTheServicesOwnPageMaySendAndItIsServedWithAStrictPolicy) {
  HttpServe serve(station, {"--http-token", "s3cret"});
  ASSERT_NE(serve.port(), 0);
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  // An Origin is compared with the Host together with its port, so the test needs the port the
  // system picked.
  const std::string port = std::to_string(serve.port());
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  const std::string auth = "Authorization: Bearer s3cret\r\n";
  const std::string same = "Sec-Fetch-Site: same-origin\r\n";
  // Only the headers differ between the cases; the body is the same valid form, so a refusal can
  // come from nothing else.
  const auto post = [&](const std::string& headers) {
    return Post("/set", "application/x-www-form-urlencoded", "rt=Page", headers);
  };
  // Name case does not matter (`LOCALHOST` and `localhost`), and a Host without a port equals an
  // Origin with `:80`, the default for http. The port must match as a whole: with a 0 appended it
  // still begins with the right digits but is refused. A foreign name is refused even when Origin
  // and Host agree with each other.
  const std::pair<std::string, int> cases[] = {
      {post(host + auth + same + "Origin: http://127.0.0.1:" + port + "\r\n"), 200},
      {post("Host: LOCALHOST:8080\r\n" + auth + same + "Origin: http://localhost:8080\r\n"), 200},
      {post("Host: 127.0.0.1\r\n" + auth + same + "Origin: http://127.0.0.1:80\r\n"), 200},
      {post(host + auth + "Origin: http://127.0.0.1:" + port + "\r\n"), 200},  // no Sec-Fetch
      {post(host + same + "Origin: http://127.0.0.1:" + port + "\r\n"), 401},
      {post(host + auth + "Sec-Fetch-Site: same-site\r\nOrigin: http://127.0.0.1:" + port + "\r\n"),
       403},
      {post(host + auth + "Sec-Fetch-Site: cross-site\r\nOrigin: http://127.0.0.1:" + port +
            "\r\n"),
       403},
      {post(host + auth + same + "Origin: http://localhost:" + port + "\r\n"), 403},
      {post(host + auth + same + "Origin: https://127.0.0.1:" + port + "\r\n"), 403},
      {post(host + auth + same + "Origin: http://127.0.0.1:" + port + "0\r\n"), 403},
      {post(host + auth + same + "Origin: null\r\n"), 403},
      {post(host + auth + same), 403},  // a same-origin request without its Origin
      {post("Host: rebound.example:" + port + "\r\n" + auth + same +
            "Origin: http://rebound.example:" + port + "\r\n"),
       403},
      {Get("/onair", host + auth + "Origin: http://127.0.0.1:8000\r\n"), 403},
      {Post("/onair", "text/plain", "", host + same + "Origin: http://127.0.0.1:" + port + "\r\n"),
       401},
      {Get("/", "Host: rebound.example\r\n"), 403},
      {Post("/", "text/plain", "", host + auth), 405},
  };
  for (const auto& [request, status] : cases) {
    EXPECT_EQ(serve.Fetch(request).status, status) << request;
  }
  // The page and its icon: to any navigation, without the token, from this computer's names.
  for (const std::string& headers :
       {host, host + "Sec-Fetch-Site: cross-site\r\n", std::string("Host: localhost\r\n")}) {
    const Reply page = serve.Fetch(Get("/", headers));
    ASSERT_EQ(page.status, 200) << headers;
    EXPECT_NE(page.head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    // The page is told whether a token is needed: `required` here, where one was configured, and
    // `optional` in the test of `/onair`, which starts without one.
    EXPECT_NE(page.body.find("data-token=\"required\""), std::string::npos);
  }
  const Reply page = serve.Fetch(Get("/", host));
  // The policy is checked in two pieces around the script's hash, which changes with each change
  // to the script. The second piece begins with `; img-src`, so the order of the directives is
  // checked as well.
  for (const std::string header :
       {"Content-Security-Policy: default-src 'none'; script-src 'sha256-",
        "; img-src data:; connect-src 'self'; form-action 'none'; frame-ancestors 'none'; "
        "base-uri 'none'\r\n",
        "X-Content-Type-Options: nosniff\r\n", "X-Frame-Options: DENY\r\n",
        "Cache-Control: no-store\r\n"}) {
    EXPECT_NE(page.head.find(header), std::string::npos) << header << "\n" << page.head;
  }
  EXPECT_LE(page.body.size(), 150u * 1024);
  EXPECT_NE(page.body.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.body.find("<title>confK58"), std::string::npos);
  // Both searches give the first position. An address before the icon's namespace would make the
  // left one smaller, so the two would differ.
  EXPECT_EQ(page.body.find("http://"), page.body.find("http://www.w3.org/2000/svg"))
      << "the page names no address but the icon's namespace";
  const Reply icon = serve.Fetch(Get("/favicon.ico", host));
  EXPECT_EQ(icon.status, 200);
  EXPECT_NE(icon.head.find("Content-Type: image/svg+xml\r\n"), std::string::npos);
  EXPECT_EQ(serve.ShownText(), "<none>");  // /show needs the token
  const Reply shown = serve.Fetch(Get("/show", host + auth));
  // Shows that the posts answered with 200 were really applied; the status alone would not tell.
  EXPECT_NE(shown.body.find("TEXT=Page\r\n"), std::string::npos) << shown.body;
}

// /onair: what the page shows, from every input that brings a RadioText.
TEST_F(HttpServeTest, OnAirTellsWhatRadiosShowAndWhereTheRadioTextCameFrom) {
  // The file exists but is empty, so the RadioText at the start is still the settings file's, and
  // writing to it later is a change the service must notice.
  const std::string watched = dir.Write("nowplaying.txt", "");
  HttpServe serve(station, {"--watch-rt", watched});
  ASSERT_NE(serve.port(), 0);
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  EXPECT_NE(serve.Fetch(Get("/")).body.find("data-token=\"optional\""), std::string::npos);
  Reply reply = serve.Fetch(Get("/onair"));
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.head.find("Content-Type: application/json"), std::string::npos);
  // Fragments rather than the whole body, each ending before a part that changes from run to run,
  // such as the duration of the upload or the time. The RadioText is compared with the blanks that
  // pad it.
  for (const std::string part :
       {R"({"presence":"K58 present","present":true,"pending":false,"uploading":false,)",
        R"("last_result":"Verification PASSED ,completed in )",
        R"("rt_source":{"input":"settings file","from":"","at":"20)",
        R"("on_air":{"pi":"21DB","call_letters":"","pty":5,"pty_name":"EDUCATION","tp":"OFF",)"
        R"("ta":"OFF","ms":"SPEECH","di":"MONO","af":"none","ps_frames":[" ON AIR "],)",
        R"("rt":"Start                                                           ","rt_ab":0,)"}) {
    EXPECT_NE(reply.body.find(part), std::string::npos) << part << "\n" << reply.body;
  }
  // The input each RadioText came from, as the page names it, and the start of its name in the
  // log.
  k58::testing::Client text(serve.text_port());
  // `send` is a function because each input is driven in its own way: a text command, a binary
  // frame, a request or a file. `rt` is only the beginning of the expected text.
  struct Case {
    std::function<void()> send;
    std::string rt;
    std::string input;
    std::string from;
  };
  // The cases run in this order on one service, each replacing the text of the one before. The
  // last shows that `input` and `from` are separate: the text is the settings file's, but an HTTP
  // request brought it back.
  const Case cases[] = {
      {[&] { EXPECT_EQ(text.Ask("RT=From the port"), "+"); }, "From the port", "text port",
       "tcp 127.0.0.1:"},
      {[&] { text.Send(serve::uecp::EncodeFrame(0, 1, Bytes("0A 00 00 05 00 55 45 43 50"))); },
       "UECP", "UECP", "tcp 127.0.0.1:"},
      {[&] { EXPECT_EQ(serve.Fetch(Get("/set?rt=From+HTTP")).status, 200); }, "From HTTP", "HTTP",
       "http 127.0.0.1:"},
      {[&] { dir.Write("nowplaying.txt", "From the file\n"); }, "From the file", "watched file",
       "file "},
      {[&] { EXPECT_EQ(serve.Fetch(Get("/set?rt=")).status, 200); }, "Start ", "settings file",
       "http 127.0.0.1:"},  // an empty text puts the file's back
  };
  for (const Case& c : cases) {
    c.send();
    std::string body;
    // Some inputs give no answer to wait for, so the page's data is asked for every 20 ms until
    // the text appears. If it never does, `body` keeps the last answer and the checks below fail
    // and print it.
    for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      body = serve.Fetch(Post("/onair", "text/plain", "")).body;
      if (body.find("\"rt\":\"" + c.rt) != std::string::npos) break;
    }
    EXPECT_EQ(JsonText(body, "input"), c.input) << body;
    EXPECT_TRUE(JsonText(body, "from").starts_with(c.from)) << body;
    // The age is an unquoted number at the end of its object, so it is read up to `}`. The leading
    // `0` keeps `stoi` from throwing when the member is not found: it then reads 0, and the checks
    // above report the body.
    EXPECT_LE(std::stoi("0" + JsonText(body, "age_s", '}')), 5) << body;
  }
}

// A whole settings file through the service: the answer waits for its upload, and a request
// sent after it on the same connection is answered after it.
TEST_F(HttpServeTest, ASettingsFileSentIsAnsweredWhenItsUploadHasEnded) {
  HttpServe serve(station, {});
  ASSERT_NE(serve.port(), 0);
  ASSERT_TRUE(serve.NextUpload().starts_with("Verification PASSED"));
  const std::string file = "PI=C201\r\nPTY=10\r\nDPS=FROM THE FILE\r\nTEXT=Sent whole\r\n";
  Connection connection(serve.port());
  // Both requests go out at once. If the service answered `/show` before the upload had ended, the
  // replies would come in the wrong order or show the old settings.
  connection.Send(Post("/send?parse=1", "application/octet-stream", file) + Get("/show"));
  const Reply sent = connection.Read();
  EXPECT_EQ(sent.status, 200) << sent.body;
  EXPECT_TRUE(sent.body.starts_with("+ Verification PASSED ,completed in ")) << sent.body;
  const Reply shown = connection.Read();
  EXPECT_NE(shown.body.find("PI=C201\r\n"), std::string::npos) << shown.body;
  EXPECT_NE(shown.body.find("TEXT=Sent whole\r\n"), std::string::npos) << shown.body;
  // The encoder's own display, beside what the service says of its settings: the file was sent,
  // not just taken over.
  EXPECT_EQ(serve.ShownRadioText(), "Sent whole");
  const std::string on_air = serve.Fetch(Get("/onair")).body;
  EXPECT_EQ(JsonText(on_air, "input"), "settings file") << on_air;
  // The text counts as the settings file's although the file came over HTTP; `from` names the
  // connection that brought it.
  EXPECT_TRUE(JsonText(on_air, "from").starts_with("http 127.0.0.1:")) << on_air;
  EXPECT_EQ(JsonText(on_air, "send_progress").substr(0, 9), "progress ") << on_air;

  const std::pair<std::string, std::string> refused[] = {
      {Post("/send?parse=10", "text/plain", file),
       "- parse must be a number from 0 to 9, not '10'\r\n"},
      {Post("/send?mode=1", "text/plain", file), "- Unknown field 'mode': give ?parse=N\r\n"},
      {Post("/send", "text/plain", ""), "- No settings file: send its bytes as the body\r\n"},
  };
  for (const auto& [request, body] : refused) {
    const Reply reply = serve.Fetch(request);
    EXPECT_EQ(reply.status, 400) << request;
    EXPECT_EQ(reply.body, body) << request;
  }
  // A wrong value inside the file is a 400 as well, and the answer quotes it, so the sender can
  // find it.
  const Reply bad_pi = serve.Fetch(Post("/send", "text/plain", "PI=XYZ\r\nTEXT=No\r\n"));
  EXPECT_EQ(bad_pi.status, 400) << bad_pi.body;
  EXPECT_NE(bad_pi.body.find("XYZ"), std::string::npos) << bad_pi.body;
  EXPECT_EQ(serve.Fetch(Get("/send")).status, 405);
  // None of the refused files replaced the settings of the one that was sent.
  EXPECT_EQ(serve.ShownText(), "Sent whole");
}

// Without the encoder a file is not sent: 503 and the presence, the service's settings kept.
TEST_F(HttpServeTest, ASettingsFileIsNotSentWithoutTheEncoder) {
  // A path in the test's own directory that is never created, so the port is missing on any
  // machine.
  const std::string missing = (dir.path() / "no-such-port").string();
  // `HttpServe` adds `--simulate`, which would provide an encoder. The plain harness is used with
  // its own `--http`, and the port is read from the log in the same way.
  k58::testing::ServeProcess serve(station, {"--http", "127.0.0.1:0", "--port", missing});
  const auto line = serve.process().WaitForErr("HTTP on 127.0.0.1:", kPatience);
  ASSERT_TRUE(line.has_value());
  const auto port = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
  Connection connection(port);
  // The second request shows, on the same connection, what the service holds after the refusal:
  // the answer must still be `Start`.
  connection.Send(Post("/send", "text/plain", "PI=C201\r\nTEXT=Not sent\r\n") + Get("/show"));
  const Reply sent = connection.Read();
  EXPECT_EQ(sent.status, 503) << sent.body;
  EXPECT_EQ(sent.body, "- K58 absent: no such port\r\n");
  EXPECT_NE(connection.Read().body.find("TEXT=Start\r\n"), std::string::npos);
}

TEST_F(HttpServeTest, ATokenIsRequiredBeyondLoopbackAndATemplateMustRead) {
  HttpServe taken(station, {});  // its HTTP port: a clash ends the other before it listens
  ASSERT_NE(taken.port(), 0);
  // Each row is a set of options that cannot work and a part of the message that must explain it.
  // Beyond loopback both a token and `--allow` are needed, and the first two rows each leave one
  // of them out.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--http", "0.0.0.0:0", "--allow", "any"}, "give --http-token"},
      {{"--http", "0.0.0.0:0", "--http-token", "t"}, "--allow"},
      {{"--http", "127.0.0.1:0", "--rt-template", "{year}"}, "not {year}"},
      {{"--http", "localhost:80"}, "--http needs an IP address"},
      {{"--http-token", "t"}, "--http"},
      {{"--http", "127.0.0.1:" + std::to_string(taken.port())}, "for HTTP"},
  };
  for (const auto& [options, message] : cases) {
    // The program is run directly, as it is expected to end by itself and never gets to the log
    // lines the harness reads its ports from.
    std::vector<std::string> args = {"serve", station, "--simulate", "--listen", "127.0.0.1:0"};
    args.insert(args.end(), options.begin(), options.end());
    ChildProcess process(K58CTL_PATH, args);
    EXPECT_EQ(process.Wait(kPatience), 2) << message;
    EXPECT_NE(process.err().find(message), std::string::npos) << process.err();
    // The options are checked before a port is opened: a start that fails must not have announced
    // that it is listening.
    EXPECT_EQ(process.err().find("Listening"), std::string::npos) << process.err();
  }
}

TEST_F(HttpServeTest, KeepAliveIsCappedAndSlowOrIdleClientsAreClosed) {
  HttpServe serve(station, {});
  ASSERT_NE(serve.port(), 0);
  // Requests sent all at once on one connection: the cap's last answer closes it.
  Connection busy(serve.port());
  std::string requests;
  // The `<=` sends one request more than the cap. That last one must get no answer, only the end
  // of the connection.
  for (std::size_t i = 0; i <= serve::kMaxRequestsPerConnection; ++i) requests += Get("/status");
  busy.Send(requests);
  for (std::size_t i = 1; i <= serve::kMaxRequestsPerConnection; ++i) {
    const Reply reply = busy.Read();
    ASSERT_EQ(reply.status, 200) << i;
    // `Connection: close` must stand in the last reply allowed and in none before it; a client
    // that saw it early would stop too soon, and one that never saw it would wait for the extra
    // answer.
    EXPECT_EQ(reply.head.find("Connection: close") != std::string::npos,
              i == serve::kMaxRequestsPerConnection)
        << i;
  }
  EXPECT_TRUE(busy.Closed());

  Connection slow(serve.port());
  // Stops in the middle of the Host line, so the request can be neither answered nor refused for
  // its contents; only time can end it.
  slow.Send("GET /set?rt=Slow HTTP/1.1\r\nHost: 127");  // and nothing more
  Connection idle(serve.port());
  // A connection that has had its answer and then stays quiet. It is closed without a reply, while
  // the half-sent request gets a 408 first.
  idle.Send(Get("/status"));
  EXPECT_EQ(idle.Read().status, 200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.Read().status, 408);
  EXPECT_TRUE(slow.Closed());
  EXPECT_TRUE(idle.Closed());
  // The clock starts after the slow client has sent its bytes, so part of its time has already
  // gone; two seconds are allowed for that. The check guards against closing much too early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, serve::kUnfinishedLineTimeout - 2s);
  // The unfinished request had a complete `rt=Slow` in its target, which must not be applied.
  EXPECT_EQ(serve.ShownText(), "Start");
}

TEST_F(HttpServeTest, ConnectionsBeyondTheLimitAreToldBusy) {
  HttpServe serve(station, {});
  ASSERT_NE(serve.port(), 0);
  // Pointers, because a `Connection` can be neither copied nor moved when the vector grows.
  std::vector<std::unique_ptr<Connection>> held;
  for (std::size_t i = 0; i < serve::kMaxClients; ++i) {
    held.push_back(std::make_unique<Connection>(serve.port()));
    held.back()->Send("GET /status HTTP/1.1\r\n");  // a request begun: never made room for
  }
  ASSERT_TRUE(held.back()->connected());
  std::this_thread::sleep_for(200ms);  // every one admitted
  // The held connections have been quiet for too short a time to give up a place, so the newcomer
  // is turned away, with an answer rather than a bare close.
  const Reply reply = serve.Fetch(Get("/status"));
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "- busy\r\n");
  // Closing one connection frees one place; the pause lets the service notice it before the next
  // request comes.
  held.pop_back();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(serve.Fetch(Get("/status")).status, 200);
  // Half a request quiet for a while gives its place up to a newcomer, as a quiet text
  // connection does: a few slow clients cannot lock the port.
  held.push_back(std::make_unique<Connection>(serve.port()));
  held.back()->Send("GET /status HTTP/1.1\r\n");
  std::this_thread::sleep_for(serve::kIdleBeforeMakingRoom + 300ms);
  EXPECT_EQ(serve.Fetch(Get("/status")).status, 200);
  // The connection at the front was opened first and has been quiet the longest, so it is the one
  // that must go.
  EXPECT_TRUE(held.front()->Closed());
}

// What the simulated encoder showed, after each upload, as its RadioText lines.
std::vector<std::string> RadioTexts(const std::string& out) {
  std::vector<std::string> texts;
  for (std::size_t at = out.find("RT ["); at != std::string::npos; at = out.find("RT [", at + 1)) {
    // The text starts after the four characters of `RT [` and has a fixed width, so a closing
    // bracket within the text does no harm. Trailing blanks are cut; for a line of blanks
    // `find_last_not_of` gives npos, npos + 1 is 0, and the text is empty.
    std::string text = out.substr(at + 4, kRtLineLength);
    texts.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
  }
  return texts;
}

TEST_F(HttpServeTest, AWatchedFileGoesOnAirHoweverItIsWritten) {
  // Only the path is made, not the file: the service must start without it, say so in the log and
  // pick it up when it appears.
  const std::string path = dir.Path("nowplaying.txt");
  const std::string ps_path = dir.Write("ps.txt", "RADIO\n");
  HttpServe serve(station, {"--watch-rt", path, "--watch-ps", ps_path});
  ASSERT_NE(serve.port(), 0);
  ASSERT_TRUE(serve.process().WaitForErr("Watching " + path + ": ", kPatience)) << "missing";
  // The PS file's line joins the file's settings or goes on air just after.
  ASSERT_TRUE(serve.process().WaitForErr("sent: DPS", kPatience) ||
              serve.Fetch(Get("/show")).body.find("DPS=RADIO") != std::string::npos);

  dir.Write("nowplaying.txt", "Song One\r\nnext line\r\n");  // written in place
  EXPECT_TRUE(serve.NextUpload().ends_with("sent: TEXT"));
  EXPECT_EQ(serve.ShownRadioText(), "Song One");

  dir.Write("nowplaying.txt", "\n");  // the player stopped: the file's text, not blanks
  EXPECT_TRUE(serve.NextUpload().ends_with("sent: TEXT"));
  EXPECT_EQ(serve.ShownText(), "Start");

  dir.Write("new.tmp", "\xEF\xBB\xBFSong Tw\xC3\xB6");  // replaced by a rename, with a BOM
  // A rename within one directory replaces the file in one step. The path then names a different
  // file, so a watcher that held on to the old one would miss the change.
  std::filesystem::rename(dir.Path("new.tmp"), path);
  EXPECT_TRUE(serve.NextUpload().ends_with("sent: TEXT"));
  EXPECT_EQ(serve.ShownText(), "Song Tw\xC3\xB6");

  // Counted before the file is written again, or an upload made at once would already be in the
  // number.
  const int uploads = serve.UploadCount();
  dir.Write("nowplaying.txt", "Song Tw\xC3\xB6\n");  // the same line again
  // Four intervals give the watcher several looks at the file; a single one could pass before it
  // had read the new contents.
  std::this_thread::sleep_for(4 * serve::kWatchInterval);
  EXPECT_EQ(serve.UploadCount(), uploads) << "an unchanged line uploaded";

  {  // half-written: the rest comes a moment later
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // The flush puts `Half` in the file where the watcher can read it. The pause is a fifth of an
    // interval, shorter than the time between two looks, so a line has to be seen unchanged before
    // it is sent.
    file << "Half" << std::flush;
    std::this_thread::sleep_for(serve::kWatchInterval / 5);
    file << " and whole\n";
  }
  EXPECT_TRUE(serve.NextUpload().ends_with("sent: TEXT"));
  EXPECT_EQ(serve.ShownRadioText(), "Half and whole");

  std::filesystem::remove(path);
  ASSERT_TRUE(serve.process().WaitForErr("Watching " + path + ": ", kPatience)) << "removed";
  // Opening a FIFO for reading normally blocks until somebody writes to it. The request that
  // follows shows that the service still answers while the FIFO is there.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);  // a FIFO in its place stalls nothing
  ASSERT_TRUE(serve.process().WaitForErr("Not a regular file", kPatience));
  EXPECT_EQ(serve.Fetch(Get("/set?rt=Over+HTTP")).status, 200);
  EXPECT_TRUE(serve.NextUpload().ends_with("sent: TEXT"));
  // The FIFO must go before the next write: opening it for writing would block this test, as
  // nobody reads it.
  std::filesystem::remove(path);

  // One line of 1 MiB without a line end. The service must neither wait for the end nor send more
  // than a RadioText holds, so the display shows exactly `kRtLineLength` letters.
  dir.Write("nowplaying.txt", std::string(1 << 20, 'x'));  // huge: its start only
  EXPECT_TRUE(serve.process().WaitForErr("it is back", kPatience));
  EXPECT_TRUE(serve.NextUpload().ends_with("sent: TEXT"));
  EXPECT_EQ(serve.ShownRadioText(), std::string(kRtLineLength, 'x'));
  // Looks through all the screens the encoder printed, as a half line shown for a moment would be
  // gone from the current one.
  for (const std::string& text : RadioTexts(serve.process().out())) {
    EXPECT_NE(text, "Half") << "a half-written line went on air";
  }
  // The PS from the other watched file has outlasted every change of the RadioText, so the two
  // files are followed independently.
  EXPECT_EQ(serve.Fetch(Get("/show")).body.find("DPS=RADIO\r\n") != std::string::npos, true);
}

}  // namespace
}  // namespace k58
