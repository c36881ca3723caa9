#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace k58 {

// What a receiver would show from the groups an encoder holds.
struct ReceiverView {
  std::uint8_t frame_count = 0;
  std::uint8_t speed_code = 0;
  int groups = 0;      // groups decoded: 16 RadioText groups and 4 per PS frame
  int bad_blocks = 0;  // blocks whose check bits do not match their word and offset
  int bad_groups = 0;  // groups of the wrong type or segment for their place
  std::uint16_t pi = 0;
  int pty = 0;
  bool tp = false;
  // TA, music/speech, DI and the AFs travel only in the PS groups: without a PS frame in memory
  // the encoder sends none of them, and these stay empty.
  std::optional<bool> ta;
  std::optional<bool> music;
  std::optional<std::uint8_t> di;             // d3 (bit 3) to d0 (bit 0)
  std::optional<std::vector<double>> af_mhz;  // from the AF pairs of the first frame
  std::vector<std::string> ps_frames;
  std::string radiotext;  // 64 characters
  bool text_ab = false;   // the RadioText A/B flag of the first RadioText group
};

// Decodes an encoder's memory (header at 0, RadioText groups from 16, PS groups from 224).
// Works on any content: out-of-place or damaged groups are counted, never trusted for sizes.
[[nodiscard]] ReceiverView DecodeEncoderMemory(std::span<const std::uint8_t> memory);

// The view as lines of text for a person, in UTF-8: the PS frames and the RadioText as radios
// display them.
[[nodiscard]] std::string DescribeReceiverView(const ReceiverView& view);

}  // namespace k58
