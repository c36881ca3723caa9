#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "rds/dps.h"
#include "rds/station_settings.h"

namespace k58 {

// AF method A: the count code 224 + n, then the n AF codes, then the filler code 205.
using AfList = std::array<std::uint8_t, 8>;
inline constexpr std::uint8_t kAfFiller = 205;
inline constexpr std::uint8_t kAfCountBase = 224;

inline constexpr std::size_t kGroupSize = 13;
inline constexpr std::size_t kFrameSize = 4 * kGroupSize;  // four 0A groups per PS frame
inline constexpr std::size_t kPsImageSize = 4160;          // room for 80 frames
inline constexpr std::size_t kRtGroupCount = 16;
inline constexpr std::size_t kRtImageSize = kRtGroupCount * kGroupSize;  // 208
inline constexpr std::size_t kRtLineLength = 64;
inline constexpr std::size_t kMaxTextLength = 64;  // what the DPS and TEXT fields admit

// Everything the encoder holds and broadcasts.
struct EncoderImage {
  std::uint8_t FrameCount = 0;
  std::uint8_t SpeedCode = 0;  // 10 - the DPSS index
  std::array<std::uint8_t, kPsImageSize> PsImage{};
  std::array<std::uint8_t, kRtImageSize> RtImage{};

  friend bool operator==(const EncoderImage&, const EncoderImage&) = default;
};

// The AF list of the seven AF selections; an index outside 1 to 204 ("NO AF" or no selection)
// is skipped and leaves no gap.
[[nodiscard]] AfList BuildAfList(const std::array<int, kAfCount>& af);

// Builds the image from the settings and refills `frames` with the DPS frames. Throws Error
// before any image exists when the PI text is not a hexadecimal number, or when one of the lists
// the groups need (PTY, TP, TA, MS, DI, DPSS, PARSE) has no selected item. Only the first 64
// characters of DPS and TEXT are used, so the image always fits its areas. `text_ab` is the
// RadioText A/B flag of the RT groups: the window and `k58ctl send` keep it 0, the live service
// changes it with the text.
[[nodiscard]] EncoderImage BuildImage(const StationSettings& settings, PsFrameList& frames,
                                      bool text_ab = false);

// The image of the settings with these PS frames (each 8 characters) in place of the DPS's:
// what BuildImage lays out once it has parsed the DPS. Throws as BuildImage does.
[[nodiscard]] EncoderImage LayOutImage(const StationSettings& settings, const PsFrameList& frames,
                                       bool text_ab = false);

// The RadioText as radios receive it: the first 64 characters, padded with spaces.
[[nodiscard]] std::string RtLine(std::string_view text);

}  // namespace k58
