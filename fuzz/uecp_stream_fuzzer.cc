// The round trip of a stream that mixes text lines and UECP frames: any interleaving of text
// lines (any bytes but line ends, FE included, though not as a line's first byte, where a frame
// would start) and valid frames, cut into pieces of any size, reads back as every line and every
// frame, in order.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "serve/uecp.h"

namespace {

using namespace k58::serve::uecp;

std::string Line(FuzzedDataProvider& data) {
  std::string line = data.ConsumeRandomLengthString(k58::serve::kMaxLineLength);
  std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
  // A line starts with a byte of its own: FE there starts a frame, FF is a lost frame's end.
  const auto first = static_cast<unsigned char>(line.empty() ? 0 : line.front());
  if (line.empty() || first == kStart || first == kStop) line.insert(line.begin(), 'L');
  line.resize(std::min(line.size(), k58::serve::kMaxLineLength));
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  std::string stream;
  std::vector<std::string> expected;
  for (int items = data.ConsumeIntegralInRange(0, 12); items > 0; --items) {
    if (data.ConsumeBool()) {
      const std::string line = Line(data);
      static constexpr const char* kEnds[] = {"\r\n", "\n", "\r"};
      stream += line + kEnds[data.ConsumeIntegralInRange(0, 2)];
      expected.push_back("line " + line);
    } else {
      const auto address = data.ConsumeIntegral<std::uint16_t>();
      const auto sequence = data.ConsumeIntegral<std::uint8_t>();
      const std::string message = data.ConsumeRandomLengthString(255);
      stream += EncodeFrame(address, sequence, message);
      expected.push_back("frame " + std::to_string(address) + " " + std::to_string(sequence) + " " +
                         message);
    }
  }
  MixedReader reader;
  std::vector<std::string> got;
  std::string_view rest = stream;
  while (!rest.empty()) {
    std::string_view part = rest.substr(0, data.ConsumeIntegralInRange<std::size_t>(1, 300));
    rest.remove_prefix(part.size());
    while (!part.empty()) {
      MixedReader::Item item;
      part.remove_prefix(reader.Take(part, item));
      if (item.line) got.push_back("line " + item.line->text);
      if (item.frame) {
        if (item.frame->refusal != Refusal::kNone || !item.frame->address) std::abort();
        got.push_back("frame " + std::to_string(*item.frame->address) + " " +
                      std::to_string(item.frame->sequence) + " " +
                      std::string(item.frame->message));
      }
    }
  }
  const MixedReader::Item end = reader.Finish();
  if (end.line || end.frame) std::abort();
  if (got != expected) std::abort();
  return 0;
}
