#include "rds/image.h"

#include <algorithm>
#include <string_view>

#include "rds/error.h"
#include "rds/group.h"
#include "rds/pi_text.h"

namespace k58 {
namespace {

// A frame count beyond which the upload's page count would reach past the PS image.
constexpr std::size_t kMaxFrames = 79;
static_assert(kMaxTextLength <= kMaxFrames, "a 64-character DPS gives at most 64 frames");
static_assert((kFrameSize * kMaxFrames) / 16 * 16 + 16 <= kPsImageSize);

std::uint16_t Word(unsigned char high, unsigned char low) {
  return static_cast<std::uint16_t>((high << 8) | low);
}

// The group fields need every one of these lists to have an item selected.
void RequireSelection(int index, int item_count, std::string_view list) {
  if (index < 0 || index >= item_count) {
    throw Error("No item is selected in the " + std::string(list) + " list");
  }
}

void CheckSelections(const StationSettings& s) {
  RequireSelection(s.PTY, kPtyItemCount, "PTY");
  RequireSelection(s.TP, static_cast<int>(kTpItems.size()), "TP");
  RequireSelection(s.TA, static_cast<int>(kTaItems.size()), "TA");
  RequireSelection(s.MS, static_cast<int>(kMsItems.size()), "MS");
  RequireSelection(s.DI, static_cast<int>(kDiItems.size()), "DI");
  RequireSelection(s.DPSS, static_cast<int>(kDpssItems.size()), "DPSS");
  RequireSelection(s.Parse, static_cast<int>(kParseItems.size()), "PARSE");
}

}  // namespace

AfList BuildAfList(const std::array<int, kAfCount>& af) {
  AfList list;
  list.fill(kAfFiller);
  std::size_t n = 0;
  for (int index : af) {
    if (index > 0 && index < kAfItemCount) list[1 + n++] = static_cast<std::uint8_t>(index);
  }
  list[0] = static_cast<std::uint8_t>(kAfCountBase + n);
  return list;
}

std::string RtLine(std::string_view text) {
  std::string line(text.substr(0, kRtLineLength));
  line.resize(kRtLineLength, ' ');
  return line;
}

EncoderImage BuildImage(const StationSettings& settings, PsFrameList& frames, bool text_ab) {
  const std::string_view dps = std::string_view(settings.DPS).substr(0, kMaxTextLength);
  ParseDps(dps, settings.Parse, frames);
  return LayOutImage(settings, frames, text_ab);
}

EncoderImage LayOutImage(const StationSettings& settings, const PsFrameList& frames, bool text_ab) {
  EncoderImage image;
  image.PsImage.fill(0xFF);
  image.RtImage.fill(0xFF);
  const AfList af = BuildAfList(settings.AF);
  const std::uint16_t pi = PiFromText(settings.PI);
  CheckSelections(settings);
  image.SpeedCode = static_cast<std::uint8_t>(10 - settings.DPSS);

  const auto tp = static_cast<std::uint8_t>(settings.TP);
  const auto ta = static_cast<std::uint8_t>(settings.TA);
  const auto ms = static_cast<std::uint8_t>(settings.MS);
  const auto di = static_cast<std::uint8_t>(settings.DI);  // only d0, the stereo bit, can be 1
  const auto pty = static_cast<std::uint8_t>(settings.PTY);

  const std::string rt_line = RtLine(settings.TEXT);

  image.FrameCount = static_cast<std::uint8_t>(std::min(frames.size(), kMaxFrames));
  for (std::size_t f = 0; f < image.FrameCount; ++f) {
    const std::string& frame = frames[f];
    for (std::uint8_t s = 0; s < 4; ++s) {
      const GroupBytes group = BuildPsGroup(Word(frame[2 * s], frame[2 * s + 1]), pi, ta, tp, ms,
                                            di, pty, Word(af[2 * s], af[2 * s + 1]), s);
      std::copy(group.begin(), group.end(),
                image.PsImage.begin() + kFrameSize * f + kGroupSize * s);
    }
  }
  for (std::uint8_t i = 0; i < kRtGroupCount; ++i) {
    const GroupBytes group =
        BuildRtGroup(Word(rt_line[4 * i], rt_line[4 * i + 1]),
                     Word(rt_line[4 * i + 2], rt_line[4 * i + 3]), pi, tp, pty, i, text_ab ? 1 : 0);
    std::copy(group.begin(), group.end(), image.RtImage.begin() + kGroupSize * i);
  }
  return image;
}

}  // namespace k58
