#include "link/memory_decoder.h"

#include <algorithm>
#include <cstdio>

#include "link/pages.h"
#include "rds/charset.h"
#include "rds/group.h"
#include "rds/image.h"

namespace k58 {
namespace {

// Reads one group at `address`, counting blocks whose check bits do not match.
std::array<Block, 4> ReadGroup(std::span<const std::uint8_t> memory, std::size_t address,
                               ReceiverView& view) {
  GroupBytes bytes;
  bytes.fill(0xFF);  // past the end of the memory, as an erased one reads
  if (address < memory.size()) {
    std::copy_n(memory.begin() + static_cast<std::ptrdiff_t>(address),
                std::min(kGroupSize, memory.size() - address), bytes.begin());
  }
  const auto blocks = UnpackGroup(bytes);
  for (std::size_t b = 0; b < 4; ++b) {
    if (blocks[b].check != (CheckWord(blocks[b].info) ^ kGroupOffsetWords[b])) ++view.bad_blocks;
  }
  ++view.groups;
  return blocks;
}

void AppendChars(std::string& text, std::uint16_t word) {
  text += static_cast<char>(word >> 8);
  text += static_cast<char>(word & 0xFF);
}

void DecodeRadioText(std::span<const std::uint8_t> memory, ReceiverView& view) {
  for (std::size_t i = 0; i < kRtGroupCount; ++i) {
    const auto blocks = ReadGroup(memory, kRtAddress + kGroupSize * i, view);
    if ((blocks[1].info >> 11) != 0x4 || (blocks[1].info & 0xF) != i) ++view.bad_groups;
    AppendChars(view.radiotext, blocks[2].info);
    AppendChars(view.radiotext, blocks[3].info);
    if (i == 0) {
      view.pi = blocks[0].info;
      view.tp = (blocks[1].info >> 10) & 1;
      view.pty = (blocks[1].info >> 5) & 0x1F;
      view.text_ab = (blocks[1].info >> 4) & 1;
    }
  }
}

void DecodeAfPairs(const std::array<std::uint16_t, 4>& pairs, ReceiverView& view) {
  std::array<std::uint8_t, 8> codes{};
  for (std::size_t s = 0; s < 4; ++s) {
    codes[2 * s] = static_cast<std::uint8_t>(pairs[s] >> 8);
    codes[2 * s + 1] = static_cast<std::uint8_t>(pairs[s] & 0xFF);
  }
  view.af_mhz.emplace();
  if (codes[0] < kAfCountBase || codes[0] > kAfCountBase + 7) return;
  for (int n = 1; n <= codes[0] - kAfCountBase; ++n) {
    if (codes[n] >= 1 && codes[n] <= 204) view.af_mhz->push_back((875 + codes[n]) / 10.0);
  }
}

void DecodePs(std::span<const std::uint8_t> memory, ReceiverView& view) {
  const std::size_t room =
      memory.size() > kPsAddress ? (memory.size() - kPsAddress) / kFrameSize : 0;
  const std::size_t frames = std::min<std::size_t>(view.frame_count, room);
  for (std::size_t f = 0; f < frames; ++f) {
    std::string frame;
    std::array<std::uint16_t, 4> af_pairs{};
    std::uint8_t di = 0;
    for (std::size_t s = 0; s < 4; ++s) {
      const auto blocks = ReadGroup(memory, kPsAddress + kFrameSize * f + kGroupSize * s, view);
      if ((blocks[1].info >> 11) != 0 || (blocks[1].info & 3) != s) ++view.bad_groups;
      AppendChars(frame, blocks[3].info);
      af_pairs[s] = blocks[2].info;
      di |= static_cast<std::uint8_t>(((blocks[1].info >> 2) & 1) << (3 - s));
      if (f == 0) {
        view.ta = (blocks[1].info >> 4) & 1;
        view.music = (blocks[1].info >> 3) & 1;
      }
    }
    if (f == 0) view.di = di;
    if (f == 0) DecodeAfPairs(af_pairs, view);
    view.ps_frames.push_back(std::move(frame));
  }
}

}  // namespace

ReceiverView DecodeEncoderMemory(std::span<const std::uint8_t> memory) {
  ReceiverView view;
  if (memory.size() < kPsAddress) return view;
  view.frame_count = memory[0];
  view.speed_code = memory[1];
  DecodeRadioText(memory, view);
  DecodePs(memory, view);
  return view;
}

std::string DescribeReceiverView(const ReceiverView& view) {
  char line[128];
  std::string out;
  std::snprintf(line, sizeof line, "PI %04X  PTY %d  TP %d  ", view.pi, view.pty, view.tp);
  out += line;
  // Without PS groups the encoder sends no TA, music/speech, DI or AF at all.
  if (!view.ta || !view.music || !view.di) {
    out += "TA, MS and DI not sent\n";
  } else {
    std::snprintf(line, sizeof line, "TA %d  %s  DI %X\n", *view.ta,
                  *view.music ? "MUSIC" : "SPEECH", *view.di);
    out += line;
  }
  out += "AF";
  if (!view.af_mhz) out += " not sent";
  if (view.af_mhz && view.af_mhz->empty()) out += " none";
  for (double mhz : view.af_mhz.value_or(std::vector<double>{})) {
    std::snprintf(line, sizeof line, " %.1f", mhz);
    out += line;
  }
  std::snprintf(line, sizeof line, "\nPS %d frames, speed code %d\n", view.frame_count,
                view.speed_code);
  out += line;
  // As a radio shows them, in UTF-8: the bytes on air through the receivers' table, as a
  // preview prints them, never raw 8-bit bytes on a UTF-8 terminal.
  for (const std::string& frame : view.ps_frames) out += "  [" + RadioUtf8(frame) + "]\n";
  out += "RT [" + RadioUtf8(view.radiotext) + "]\n";
  out += view.text_ab ? "RT A/B 1\n" : "RT A/B 0\n";
  std::snprintf(line, sizeof line, "%d groups, %d bad blocks, %d misplaced groups\n", view.groups,
                view.bad_blocks, view.bad_groups);
  out += line;
  return out;
}

}  // namespace k58
