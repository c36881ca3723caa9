#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/memory_decoder.h"
#include "rds/charset.h"
#include "rds/image.h"
#include "rds/station_settings.h"

namespace k58 {

// The encoder's memory after an upload of `image` into an empty encoder: the very pages a send
// writes, taken by the encoder's side of the protocol.
[[nodiscard]] std::vector<std::uint8_t> MemoryAfterUpload(const EncoderImage& image);

// A character of DPS or TEXT that radios display otherwise than the chosen set shows it.
struct FieldDifference {
  std::string_view field;  // "DPS" or "TEXT"
  RadioDifference difference;
};

// What a listener's radio shows for the settings, decoded from the image a send would write.
struct OnAirPreview {
  ReceiverView view;         // PS frames and RadioText as the bytes on air
  std::string call_letters;  // in RBDS mode, of the PI on air; empty in RDS mode
  std::string pty_name;      // from the RDS or the RBDS table, as the window's list shows it
  std::vector<FieldDifference> differences;
};

// Builds the image as a send does (throwing the same errors) and decodes it. The mode flag of
// the settings chooses the PTY table and whether call letters are shown.
[[nodiscard]] OnAirPreview MakeOnAirPreview(const StationSettings& settings, Charset charset);
// The same for an image already built from the settings (with a static PS or the A/B flag as
// they are on air).
[[nodiscard]] OnAirPreview MakeOnAirPreview(const StationSettings& settings,
                                            const EncoderImage& image, Charset charset);

// The preview as UTF-8 lines: PI, PTY, TP, TA, MS, DI, AF, one "PS i/n [........]" line per
// frame, "RT [...]", "RT A/B n", then one "differs:" line per character that radios show
// otherwise.
[[nodiscard]] std::string DescribeOnAir(const OnAirPreview& preview);

// The DI line's text: "STEREO, COMPRESSED"; the AF line's: "87.6 104.2 MHz", "none", or "not
// sent" when no PS frame carries them.
[[nodiscard]] std::string DescribeDi(std::uint8_t di);
[[nodiscard]] std::string DescribeAfs(const std::optional<std::vector<double>>& af_mhz);

// One "differs:" line's text after the prefix: "TEXT 5 'é' shows as 'Ŋ'".
[[nodiscard]] std::string DescribeDifference(const FieldDifference& difference);

// About how long a radio shows each PS frame. The encoder alone sets the real pace from the
// speed code (10 for "1 - SLOW" down to 2 for "9 - FAST"); a preview steps at 0.4 s a unit, from
// 4 s a frame down to 0.8 s.
[[nodiscard]] constexpr int ApproximateFrameMs(std::uint8_t speed_code) {
  constexpr int kMsPerSpeedUnit = 400;
  return kMsPerSpeedUnit * std::clamp<int>(speed_code, 2, 10);
}

}  // namespace k58
