// The HTTP side's readers: requests from a byte stream in pieces of any size, forms, JSON, the
// fields of /set (AzuraCast's body among them); the RadioText template; texts made fit for the
// station's set; the first line of a now-playing file.
#include "serve/http_request.h"

#include <gtest/gtest.h>

#include "rds/error.h"
#include "serve/file_watch.h"
#include "serve/now_playing.h"

namespace k58::serve {
namespace {

using http::Failure;
using http::Field;
using http::RequestReader;

// Reads `bytes` in pieces of `piece` bytes; the reader's state at the end.
RequestReader ReadInPieces(std::string_view bytes, std::size_t piece, std::size_t* left = nullptr) {
  RequestReader reader;
  std::size_t taken = 0;
  // Each pass offers the bytes not yet taken, cut to `piece`; `substr` shortens the last piece by
  // itself. `taken` grows by what `Take` reports, not by what was offered, so bytes the reader
  // declines are offered again.
  while (taken < bytes.size()) {
    const std::size_t n = reader.Take(bytes.substr(taken, piece));
    taken += n;
    // A reader that is neither in the head nor in the body takes nothing more, so a zero count
    // there must end the loop, or the same piece would be offered forever.
    if (n == 0 && reader.state() != RequestReader::State::kHead &&
        reader.state() != RequestReader::State::kBody) {
      break;
    }
  }
  // What is left over is the start of whatever follows the request, as when two requests were sent
  // together.
  if (left) *left = bytes.size() - taken;
  return reader;
}

TEST(RequestReader, ARequestReadsTheSameInPiecesOfAnySize) {
  // The stream opens with an empty line, which must be skipped. The JSON text is 10 bytes and the
  // LF after it makes 11, so a body cut one byte short or long shows up in the comparison below.
  const std::string bytes =
      "\r\nPOST /set?a=1 HTTP/1.1\r\nHost: 127.0.0.1:7059\r\nContent-Type: application/json\r\n"
      "Content-Length: 11\r\n\r\n{\"rt\":\"x\"}\nGET /status HTTP/1.0\r\n\r\n";
  // Going from one byte up to the whole stream puts a cut at each position at least once, inside a
  // CRLF, a header name and the body alike.
  for (std::size_t piece = 1; piece <= bytes.size(); ++piece) {
    std::size_t left = 0;
    const RequestReader reader = ReadInPieces(bytes, piece, &left);
    ASSERT_EQ(reader.state(), RequestReader::State::kDone) << piece;
    EXPECT_EQ(reader.request().method, "POST");
    EXPECT_EQ(reader.request().path, "/set");
    EXPECT_EQ(reader.request().query, "a=1");
    // The header was sent as `Content-Type` and is looked up in lower case. This is an ASSERT so
    // that a missing header stops the test with a message.
    ASSERT_NE(reader.request().Find("content-type"), nullptr);
    EXPECT_EQ(*reader.request().Find("host"), "127.0.0.1:7059");
    EXPECT_EQ(reader.request().body, "{\"rt\":\"x\"}\n");
    EXPECT_TRUE(reader.request().KeepAlive());
    // The 24 bytes of the second request must stay untaken at any piece size, even when one piece
    // holds both requests.
    EXPECT_EQ(left, std::string_view("GET /status HTTP/1.0\r\n\r\n").size()) << piece;
  }
  // LF alone ends lines too; HTTP/1.0 closes unless asked to keep the connection.
  const RequestReader old = ReadInPieces("GET /show HTTP/1.0\nConnection: Keep-Alive\n\n", 7);
  ASSERT_EQ(old.state(), RequestReader::State::kDone);
  EXPECT_TRUE(old.request().KeepAlive());
  EXPECT_FALSE(ReadInPieces("GET / HTTP/1.0\r\n\r\n", 100).request().KeepAlive());
  EXPECT_FALSE(
      ReadInPieces("GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 100).request().KeepAlive());
}

TEST(RequestReader, RefusalsNameTheirStatus) {
  // There is no line end here, so the reader must give up on length alone, and the status tells a
  // long target (414) from long headers (431).
  const std::string long_target = "GET /set?rt=" + std::string(http::kMaxHead, 'x');
  const std::string long_headers =
      "GET / HTTP/1.1\r\nX: " + std::string(http::kMaxHead, 'x') + "\r\n\r\n";
  std::string many_headers = "GET / HTTP/1.1\r\n";
  // The `<=` makes one header more than the limit, each of them tiny, so it is their count that is
  // refused.
  for (std::size_t i = 0; i <= http::kMaxHeaders; ++i) many_headers += "X: 1\r\n";
  many_headers += "\r\n";
  const std::pair<std::string, int> cases[] = {
      {long_target, 414},
      {long_headers, 431},
      {many_headers, 431},
      {"POST /set HTTP/1.1\r\nContent-Length: 8193\r\n\r\n", 413},
      {"POST /set HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET http://example.com/ HTTP/1.1\r\n\r\n", 400},
      {"GET /a b HTTP/1.1\r\n\r\n", 400},
      {"GET\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
  };
  for (const auto& [bytes, status] : cases) {
    const RequestReader reader = ReadInPieces(bytes, 1000);
    EXPECT_EQ(reader.state(), RequestReader::State::kFailed) << bytes.substr(0, 60);
    EXPECT_EQ(reader.failure().status, status) << bytes.substr(0, 60);
  }
}

TEST(RequestReader, AnExpectedBodyIsAnnouncedAndTheNextRequestStartsClean) {
  RequestReader reader;
  const std::string head =
      "POST /set HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
  EXPECT_EQ(reader.Take(head), head.size());
  EXPECT_EQ(reader.state(), RequestReader::State::kBody);
  EXPECT_TRUE(reader.expects_continue());
  // Seven bytes are offered and only the four the Content-Length promised are taken; `GET` belongs
  // to the next request.
  EXPECT_EQ(reader.Take("rt=xGET"), 4u);
  EXPECT_EQ(reader.state(), RequestReader::State::kDone);
  reader.Next();
  EXPECT_FALSE(reader.started());
  EXPECT_TRUE(reader.request().body.empty());
}

// Splitting comes before unescaping: `%26` turns into an ampersand inside the value and does not
// start a new field. A name without `=` gets an empty value, and the empty piece between `&&`
// gives no field.
TEST(ReadForm, EscapesPlusAndBrokenEscapes) {
  EXPECT_EQ(http::ReadForm("rt=A+%26+B&ps=%4eEWS&&flag&e="),
            (std::vector<Field>{{"rt", "A & B"}, {"ps", "NEWS"}, {"flag", ""}, {"e", ""}}));
  for (const char* bad : {"rt=%", "rt=%4", "rt=%G1", "%zz=1"}) {
    EXPECT_FALSE(http::ReadForm(bad).has_value()) << bad;
  }
}

TEST(ReadJson, TextsNumbersNestingAndWhatIsNoJson) {
  const std::optional<http::Json> json = http::ReadJson(
      " {\"rt\": \"caf\\u00e9 \\ud83c\\udfb5 \\\"q\\\"\", \"n\": -1.5e3, \"a\": [true, null, {}],"
      " \"o\": {\"x\": false}} ");
  ASSERT_TRUE(json.has_value());
  // The surrogate pair D83C DFB5 joins into one character: 0x3C shifted left by 10 bits, plus
  // 0x3B5, plus 0x10000 is U+1F3B5, four bytes in UTF-8.
  EXPECT_EQ(json->Find("rt")->text, "caf\xC3\xA9 \xF0\x9F\x8E\xB5 \"q\"");
  // A number keeps the spelling it was sent in, so nothing is lost to rounding.
  EXPECT_EQ(json->Find("n")->text, "-1.5e3");
  EXPECT_EQ(json->Find("a")->items.size(), 3u);
  EXPECT_EQ(json->Find("o")->Find("x")->kind, http::Json::Kind::kFalse);
  // Brackets nested two deeper than the limit are well formed and refused for depth only; the last
  // check of this test shows that the limit itself still reads.
  const std::string deep =
      std::string(http::kMaxJsonDepth + 2, '[') + std::string(http::kMaxJsonDepth + 2, ']');
  for (const std::string bad :
       {"", "{", "{\"a\":}", "{\"a\":1,}", "[1 2]", "01", "1.", "\"\\ud800\"", "\"\\udc00\"",
        "\"a\nb\"", "\"\\x\"", "nul", "{\"a\":1} x", "{'a':1}", deep.c_str()}) {
    EXPECT_FALSE(http::ReadJson(bad).has_value()) << bad;
  }
  EXPECT_TRUE(
      http::ReadJson(std::string(http::kMaxJsonDepth, '[') + std::string(http::kMaxJsonDepth, ']'))
          .has_value());
}

// Builds a request without the reader, so the header name must be given in lower case here, as
// `SetFields` gets no raw bytes to normalise.
http::Request Post(std::string content_type, std::string body, std::string query = {}) {
  http::Request request;
  request.method = "POST";
  request.path = "/set";
  request.query = std::move(query);
  request.headers.push_back({"content-type", std::move(content_type)});
  request.body = std::move(body);
  return request;
}

std::vector<Field> FieldsOf(const http::Request& request) {
  auto result = http::SetFields(request);
  // ASSERT macros cannot be used in a function that returns a value, so a refusal is recorded with
  // its status and an empty list is returned, which the caller's comparison then reports too.
  if (const auto* failure = std::get_if<Failure>(&result)) {
    ADD_FAILURE() << failure->status << " " << failure->reason;
    return {};
  }
  return std::get<std::vector<Field>>(result);
}

TEST(SetFields, QueryFormJsonAndTheAzuraCastBody) {
  // The query's fields first, the token and the charset left out; a form body in Latin-1.
  EXPECT_EQ(FieldsOf(Post("application/x-www-form-urlencoded; charset=ISO-8859-1",
                          "rt=Caf%E9&token=t", "ta=1&token=secret")),
            (std::vector<Field>{{"ta", "1"}, {"rt", "Caf\xC3\xA9"}}));
  EXPECT_EQ(FieldsOf(Post("application/json", "{\"rt\":\"A\",\"ps\":\"B\",\"ta\":true,\"pty\":5}")),
            (std::vector<Field>{{"rt", "A"}, {"ps", "B"}, {"ta", "1"}, {"pty", "5"}}));
  // AzuraCast: only the song is taken; a null album is an empty one.
  EXPECT_EQ(FieldsOf(Post("application/json",
                          R"({"station":{"name":"X","mounts":[]},"listeners":{"current":3},)"
                          R"("now_playing":{"elapsed":1,"song":{"id":"a","text":"Ar - Ti",)"
                          R"("artist":"Ar","title":"Ti","album":null}},"is_online":true})")),
            (std::vector<Field>{{"artist", "Ar"}, {"title", "Ti"}, {"album", ""}}));
  // A GET in another set names it in the query.
  http::Request get;
  get.query = "rt=Caf%E9&charset=windows-1252";
  EXPECT_EQ(FieldsOf(get), (std::vector<Field>{{"rt", "Caf\xC3\xA9"}}));
}

TEST(SetFields, BodiesThatCannotBeRead) {
  const std::pair<http::Request, int> cases[] = {
      {Post("text/plain", "rt=x"), 415},
      {Post("application/json; charset=koi8-r", "{}"), 415},
      {Post("application/json", "[\"rt\"]"), 400},
      {Post("application/json", "{\"rt\":{\"a\":1}}"), 400},
      {Post("application/json", "{\"now_playing\":{}}"), 400},
      {Post("application/json", "{\"rt\":\"\xE9\"}"), 400},  // not UTF-8
      {Post("application/x-www-form-urlencoded", "rt=%E9"), 400},
      {Post("application/x-www-form-urlencoded", "rt=%"), 400},
  };
  for (const auto& [request, status] : cases) {
    auto result = http::SetFields(request);
    // Stops before `std::get`, which would throw if the fields had been read after all.
    ASSERT_TRUE(std::holds_alternative<Failure>(result)) << request.body;
    EXPECT_EQ(std::get<Failure>(result).status, status) << request.body;
  }
}

TEST(RtTemplate, AnEmptyFieldDropsItsSeparator) {
  const RtTemplate plain;
  const RtTemplate long_form("Now: {artist} - {title} ({album})");
  struct Case {
    // Held by reference, so both templates must be declared before the array and outlive it.
    const RtTemplate& rt_template;
    NowPlaying song;
    std::string text;
  };
  // With artist A, no title and album L, the long template gives `Now: A (L)`: the dash goes with
  // the missing title. With all fields empty even the leading `Now: ` goes, so the result is empty
  // rather than a bare label.
  const Case cases[] = {
      {plain, {"Artist", "Title", ""}, "Artist - Title"},
      {plain, {"", "Jingle", ""}, "Jingle"},
      {plain, {"Artist", "", ""}, "Artist"},
      {plain, {"", "", "Album"}, ""},
      {long_form, {"A", "T", "L"}, "Now: A - T (L)"},
      {long_form, {"A", "", "L"}, "Now: A (L)"},
      {long_form, {"A", "T", ""}, "Now: A - T"},
      {long_form, {"", "T", "L"}, "Now: T (L)"},
      {long_form, {"", "", ""}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rt_template.Fill(c.song), c.text) << c.song.artist << "|" << c.song.title;
  }
  for (const char* bad : {"", "no fields", "{artist", "{year}"}) {
    EXPECT_THROW(RtTemplate{bad}, Error) << bad;
  }
}

TEST(FirstLine, CharacterSetsAndLineEnds) {
  const WatchCharset utf8;
  const WatchCharset cp1251{Charset::kCp1251};
  EXPECT_EQ(FirstLine("\xEF\xBB\xBF  Caf\xC3\xA9 \r\nsecond", utf8), "Caf\xC3\xA9");
  EXPECT_EQ(FirstLine("Caf\xE9\n", utf8), "Caf\xC3\xA9");  // not UTF-8: Windows-1252
  // 0x96 cannot start a UTF-8 character, so the line is read as Windows-1252, where it is the en
  // dash U+2013, E2 80 93 in UTF-8.
  EXPECT_EQ(FirstLine("\x96 x", utf8), "\xE2\x80\x93 x");
  EXPECT_EQ(FirstLine("\xE6", cp1251), "\xD0\xB6");
  // The first line counts even when it is empty; later text is not searched for.
  EXPECT_EQ(FirstLine("\n\nlater", utf8), "");
  // A line cut inside a character by the read limit keeps its whole characters.
  const std::string long_line = std::string(kWatchReadLimit - 1, 'a') + "\xC3";
  // The lone C3 is dropped as a cut character. Taking it as proof that the line is not UTF-8 would
  // turn the whole line into Windows-1252 and add a stray letter.
  EXPECT_EQ(FirstLine(long_line, utf8), std::string(kWatchReadLimit - 1, 'a'));
  EXPECT_FALSE(WatchCharsetFromName("utf-16").has_value());
}

}  // namespace
}  // namespace k58::serve
