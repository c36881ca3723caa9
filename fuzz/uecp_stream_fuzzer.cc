// A stream that mixes text lines, UECP frames and broken frames, as a connection may carry them:
// any interleaving of text lines (any bytes but line ends, FE included, though not as a line's
// first byte, where a frame would start), valid frames and frames broken on the way (a wrong
// stop byte, a length smaller than the body, bad stuffing, an unstuffed FF in the length or the
// CRC), cut into pieces of any size, reads back as every valid frame, in order, and every line
// that does not follow a broken frame directly, in order. Between a broken frame and the next
// valid one, FE starts a frame wherever it comes, so the lines there hold none.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "serve/uecp.h"

namespace {

using namespace k58::serve::uecp;

std::string Line(FuzzedDataProvider& data, bool without_start) {
  std::string line = data.ConsumeRandomLengthString(k58::serve::kMaxLineLength);
  std::erase_if(line, [without_start](char c) {
    return c == '\r' || c == '\n' || (without_start && static_cast<unsigned char>(c) == kStart);
  });
  // A line starts with a byte of its own: FE there starts a frame, FF is a lost frame's end.
  const auto first = static_cast<unsigned char>(line.empty() ? 0 : line.front());
  if (line.empty() || first == kStart || first == kStop) line.insert(line.begin(), 'L');
  line.resize(std::min(line.size(), k58::serve::kMaxLineLength));
  return line;
}

// The unstuffed body of a frame: ADD, SQC, MFL, the message, the CRC.
std::string Body(std::uint16_t address, std::uint8_t sequence, const std::string& message) {
  std::string body = {static_cast<char>(address >> 8), static_cast<char>(address & 0xFF),
                      static_cast<char>(sequence), static_cast<char>(message.size())};
  body += message;
  const std::uint16_t crc = Crc(body);
  body += static_cast<char>(crc >> 8);
  body += static_cast<char>(crc & 0xFF);
  return body;
}

// FE, the body stuffed (but the byte at `raw_ff`, sent as a bare FF), FF.
std::string Stuffed(const std::string& body, std::size_t raw_ff = std::string::npos) {
  std::string frame(1, static_cast<char>(kStart));
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(body[i]);
    if (i == raw_ff) {
      frame += static_cast<char>(kStop);
    } else if (byte >= kEscape) {
      frame += static_cast<char>(kEscape);
      frame += static_cast<char>(byte - kEscape);
    } else {
      frame += static_cast<char>(byte);
    }
  }
  return frame + static_cast<char>(kStop);
}

// A frame broken in one of the ways a line breaks them; every one of them is refused.
std::string Broken(FuzzedDataProvider& data) {
  const auto address = data.ConsumeIntegral<std::uint16_t>();
  const auto sequence = data.ConsumeIntegral<std::uint8_t>();
  std::string message = data.ConsumeRandomLengthString(255);
  if (message.empty()) message = "x";
  std::string body = Body(address, sequence, message);
  switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0: {  // a wrong stop byte
      std::string frame = Stuffed(body);
      auto stop = data.ConsumeIntegral<std::uint8_t>();
      if (stop >= kStart) stop = 'A';
      frame.back() = static_cast<char>(stop);
      return frame;
    }
    case 1:  // a length smaller than the body
      body[3] = static_cast<char>(data.ConsumeIntegralInRange<std::size_t>(0, message.size() - 1));
      return Stuffed(body);
    case 2: {  // bad stuffing, anywhere in the body
      std::string frame = Stuffed(body);
      const std::size_t at = data.ConsumeIntegralInRange<std::size_t>(1, frame.size() - 1);
      const auto after = data.ConsumeIntegralInRange<std::uint8_t>(3, kEscape);
      frame.insert(at, {static_cast<char>(kEscape), static_cast<char>(after)});
      return frame;
    }
    default: {  // an unstuffed FF in the length or the CRC
      const std::size_t places[] = {3, body.size() - 2, body.size() - 1};
      return Stuffed(body, places[data.ConsumeIntegralInRange(0, 2)]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  std::string stream;
  std::vector<std::string> expected_lines;
  std::vector<std::string> expected_frames;
  bool after_broken = false;  // a broken frame came, and no valid frame since
  bool right_after_broken = false;
  for (int items = data.ConsumeIntegralInRange(0, 12); items > 0; --items) {
    switch (data.ConsumeIntegralInRange(0, 2)) {
      case 0: {
        const std::string line = Line(data, after_broken);
        static constexpr const char* kEnds[] = {"\r\n", "\n", "\r"};
        stream += line + kEnds[data.ConsumeIntegralInRange(0, 2)];
        // The rest of a broken frame runs into the line right after it.
        if (!right_after_broken) expected_lines.push_back(line);
        right_after_broken = false;
        break;
      }
      case 1: {
        const auto address = data.ConsumeIntegral<std::uint16_t>();
        const auto sequence = data.ConsumeIntegral<std::uint8_t>();
        const std::string message = data.ConsumeRandomLengthString(255);
        stream += EncodeFrame(address, sequence, message);
        expected_frames.push_back(std::to_string(address) + " " + std::to_string(sequence) + " " +
                                  message);
        after_broken = right_after_broken = false;
        break;
      }
      default:
        stream += Broken(data);
        after_broken = right_after_broken = true;
        break;
    }
  }
  MixedReader reader;
  std::vector<std::string> lines;
  std::vector<std::string> frames;
  std::string_view rest = stream;
  const auto note = [&](const MixedReader::Item& item) {
    if (item.line) lines.push_back(item.line->text);
    if (item.frame && item.frame->refusal == Refusal::kNone) {
      if (!item.frame->address) std::abort();
      frames.push_back(std::to_string(*item.frame->address) + " " +
                       std::to_string(item.frame->sequence) + " " +
                       std::string(item.frame->message));
    }
  };
  while (!rest.empty()) {
    std::string_view part = rest.substr(0, data.ConsumeIntegralInRange<std::size_t>(1, 300));
    rest.remove_prefix(part.size());
    while (!part.empty()) {
      MixedReader::Item item;
      part.remove_prefix(reader.Take(part, item));
      note(item);
    }
  }
  note(reader.Finish());
  if (frames != expected_frames) std::abort();
  // The lines expected come in order among those read (a broken frame's rest may make more).
  auto read = lines.begin();
  for (const std::string& line : expected_lines) {
    read = std::find(read, lines.end(), line);
    if (read == lines.end()) std::abort();
    ++read;
  }
  return 0;
}
