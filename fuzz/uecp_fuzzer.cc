// The UECP input of the live service: any bytes, in chunks of any size, through the reader that
// splits text lines from frames, and every frame's message field through the elements. The
// reader always makes progress and holds at most one frame; a frame read back re-encodes to
// one that reads the same; a refused field changes nothing, a taken one makes an image.
#include <cstdlib>
#include <string>
#include <string_view>

#include "rds/error.h"
#include "rds/image.h"
#include "serve/uecp.h"

namespace {

using namespace k58::serve::uecp;

void CheckRoundTrip(const FrameResult& frame) {
  const std::string again = EncodeFrame(*frame.address, frame.sequence, frame.message);
  FrameReader reader;
  std::optional<FrameResult> result;
  if (reader.Take(again, result) != again.size() || !result) std::abort();
  if (result->refusal != Refusal::kNone || result->message != frame.message) std::abort();
}

void CheckApply(std::string_view message) {
  k58::StationSettings station;
  station.PI = "21DB";
  station.DPS = "ON AIR";
  const FrameEffect effect = ApplyMessage(message, station, Addressing{});
  if (effect.refusal != Refusal::kNone) {
    if (effect.settings != station || !effect.answers.empty()) std::abort();
    return;
  }
  k58::PsFrameList frames;
  try {
    (void)k58::BuildImage(effect.settings, frames);
  } catch (const k58::Error&) {
    std::abort();  // a taken frame must upload
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;  // as a connection's reads might cut the bytes
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  MixedReader reader;
  while (!input.empty()) {
    std::string_view part = input.substr(0, chunk);
    input.remove_prefix(part.size());
    while (!part.empty()) {
      MixedReader::Item item;
      const std::size_t taken = reader.Take(part, item);
      // Progress: bytes taken, or a frame refused where its end should have been.
      if ((taken == 0 && !item.frame) || taken > part.size()) std::abort();
      part.remove_prefix(taken);
      if (item.frame && item.frame->refusal == Refusal::kNone) {
        if (!item.frame->address || item.frame->message.size() > 255) std::abort();
        const std::string message(item.frame->message);
        CheckRoundTrip(*item.frame);
        CheckApply(message);
      }
      if (item.line && item.line->text.size() > k58::serve::kMaxLineLength) std::abort();
    }
  }
  (void)reader.Finish();
  return 0;
}
