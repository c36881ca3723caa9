// The HTTP side's readers: any bytes, in pieces of any size, through the request reader (which
// always makes progress, never holds more than its bounds and reads the same whatever the
// pieces), every request read whole through the fields of /set, and the body as JSON on its own.
#include <cstdlib>
#include <string>
#include <string_view>

#include "serve/http_request.h"

namespace {

using k58::serve::http::RequestReader;

// Reads requests from `bytes` in pieces of `piece`; the requests' targets and bodies, joined.
std::string ReadAll(std::string_view bytes, std::size_t piece) {
  RequestReader reader;
  std::string seen;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t n = reader.Take(bytes.substr(at, piece));
    at += n;
    if (reader.request().body.size() > k58::serve::http::kMaxBody) std::abort();
    if (reader.state() == RequestReader::State::kDone) {
      const auto& request = reader.request();
      seen += request.method + " " + request.target + "|" + request.body + "|";
      auto fields = k58::serve::http::SetFields(request);
      if (const auto* list = std::get_if<std::vector<k58::serve::http::Field>>(&fields)) {
        for (const auto& field : *list) {
          (void)k58::serve::http::JsonString(field.value);
        }
      }
      reader.Next();
    } else if (reader.state() == RequestReader::State::kFailed) {
      seen += "failed " + std::to_string(reader.failure().status);
      break;
    } else if (n == 0) {
      std::abort();  // a reader that waits for more must take what it is given
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string whole = ReadAll(bytes, bytes.size() + 1);
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 13;
  if (ReadAll(bytes, piece) != whole) std::abort();
  if (const auto json = k58::serve::http::ReadJson(bytes)) (void)json->Find("now_playing");
  (void)k58::serve::http::ReadForm(bytes);
  return 0;
}
