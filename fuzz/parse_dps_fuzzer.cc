// The DPS parser under every parse mode: frames are always 8 characters, their number follows
// the rules, and the image built from them always fits.
#include <cstdlib>
#include <string>

#include "link/pages.h"
#include "rds/dps.h"
#include "rds/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int parse = data[0] % 10;
  const std::string text(reinterpret_cast<const char*>(data + 1),
                         std::min<std::size_t>(size - 1, 300));
  k58::PsFrameList frames;
  k58::ParseDps(text, parse, frames);
  for (const std::string& frame : frames) {
    if (frame.size() != k58::kPsFrameLength) std::abort();
  }
  if (parse >= 1 && parse <= 8) {
    const std::size_t n = text.size();
    const std::size_t s = static_cast<std::size_t>(parse);
    const std::size_t expected = n == 0 ? (s == 1 ? 0 : 1) : 1 + (n - 1 + s - 1) / s;
    if (frames.size() != expected) std::abort();
  } else if (text.size() <= 64 && frames.size() > 57) {
    std::abort();
  }
  k58::StationSettings settings;
  settings.DPS = text;
  settings.Parse = parse;
  const k58::EncoderImage image = k58::BuildImage(settings, frames);
  if (image.FrameCount > 64) std::abort();
  (void)k58::UploadPages(image);
  return 0;
}
