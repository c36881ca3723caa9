#include "rds/group.h"

namespace k58 {

GroupBytes PackGroup(const std::array<std::uint16_t, 4>& info) {
  GroupBytes bytes{};
  std::uint64_t pending = 0;  // bits not yet written, right-aligned
  int pending_bits = 0;
  std::size_t out = 0;
  for (int block = 0; block < 4; ++block) {
    const std::uint16_t check = CheckWord(info[block]) ^ kGroupOffsetWords[block];
    pending = (pending << 26) | (std::uint64_t{info[block]} << 10) | check;
    pending_bits += 26;
    while (pending_bits >= 8) {
      pending_bits -= 8;
      bytes[out++] = static_cast<std::uint8_t>(pending >> pending_bits);
    }
  }
  return bytes;  // 4 x 26 = 104 bits = 13 bytes exactly, nothing left pending
}

std::array<Block, 4> UnpackGroup(const GroupBytes& group) {
  std::array<Block, 4> blocks{};
  std::uint64_t pending = 0;
  int pending_bits = 0;
  std::size_t in = 0;
  for (Block& block : blocks) {
    while (pending_bits < 26) {
      pending = (pending << 8) | group[in++];
      pending_bits += 8;
    }
    pending_bits -= 26;
    const auto bits = static_cast<std::uint32_t>((pending >> pending_bits) & 0x3FFFFFF);
    block.info = static_cast<std::uint16_t>(bits >> 10);
    block.check = static_cast<std::uint16_t>(bits & 0x3FF);
  }
  return blocks;
}

GroupBytes BuildPsGroup(std::uint16_t Chars, std::uint16_t PI, std::uint8_t TA, std::uint8_t TP,
                        std::uint8_t MS, std::uint8_t DI, std::uint8_t PTY, std::uint16_t AfPair,
                        std::uint8_t Segment) {
  // Segment 0 carries decoder-identification bit d3, segment 3 carries d0.
  const unsigned di_bit = (DI >> (3 - Segment)) & 1u;
  const auto block2 = static_cast<std::uint16_t>((0u << 12) | (TP << 10) | (PTY << 5) | (TA << 4) |
                                                 (MS << 3) | (di_bit << 2) | Segment);
  return PackGroup({PI, block2, AfPair, Chars});
}

GroupBytes BuildRtGroup(std::uint16_t Chars12, std::uint16_t Chars34, std::uint16_t PI,
                        std::uint8_t TP, std::uint8_t PTY, std::uint8_t Segment,
                        std::uint8_t TextAB) {
  const auto block2 = static_cast<std::uint16_t>((2u << 12) | (TP << 10) | (PTY << 5) |
                                                 ((TextAB & 1) << 4) | Segment);
  return PackGroup({PI, block2, Chars12, Chars34});
}

}  // namespace k58
