#pragma once

#include <array>
#include <cstdint>

namespace k58 {

// One complete RDS group: four 26-bit blocks (16-bit information word, then its 10-bit check word
// with the block's offset word added), packed most significant bit first into 13 bytes.
using GroupBytes = std::array<std::uint8_t, 13>;

// IEC 62106, B.2.1: the check polynomial g(x) = x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1.
inline constexpr std::uint16_t kCheckPolynomial = 0x5B9;

// Remainder of x^n modulo g(x), by long division; used only to derive the table below.
constexpr std::uint16_t PowerOfXModG(int n) {
  std::uint32_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x400) r ^= 0x400 | kCheckPolynomial;
  }
  return static_cast<std::uint16_t>(r);
}

// Entry i is the check word of the information word with only bit i set: x^(10+i) mod g(x), the
// rows of the standard's generator matrix read from the least significant information bit.
inline constexpr std::array<std::uint16_t, 16> kCheckWordTable = [] {
  std::array<std::uint16_t, 16> table{};
  for (int i = 0; i < 16; ++i) table[i] = PowerOfXModG(10 + i);
  return table;
}();
static_assert(kCheckWordTable[0] == 0x1B9 && kCheckWordTable[1] == 0x372);
static_assert(kCheckWordTable[6] == 0x037 && kCheckWordTable[15] == 0x077);

// IEC 62106, B.3.1: the offset words A, B, C, C' and D.
inline constexpr std::array<std::uint16_t, 5> kOffsetWords = {0x0FC, 0x198, 0x168, 0x350, 0x1B4};
// The offset words of blocks 1 to 4 of a version-A group, the only version built: A, B, C, D.
inline constexpr std::array<std::uint16_t, 4> kGroupOffsetWords = {
    kOffsetWords[0], kOffsetWords[1], kOffsetWords[2], kOffsetWords[4]};

// The check word is linear in the information bits: the check word of a word is the XOR of the
// table entries of its set bits. These two tables hold that XOR, made from kCheckWordTable at
// compile time, for every value of the low and of the high byte, so that a check word at run
// time takes two look-ups instead of sixteen steps.
inline constexpr std::array<std::array<std::uint16_t, 256>, 2> kCheckWordByteTables = [] {
  std::array<std::array<std::uint16_t, 256>, 2> tables{};
  for (int half = 0; half < 2; ++half) {
    for (int byte = 0; byte < 256; ++byte) {
      std::uint16_t sum = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (byte & (1 << bit)) sum ^= kCheckWordTable[8 * half + bit];
      }
      tables[half][byte] = sum;
    }
  }
  return tables;
}();

// The 10-bit check word of an information word, without any offset word.
[[nodiscard]] constexpr std::uint16_t CheckWord(std::uint16_t info) {
  return kCheckWordByteTables[0][info & 0xFF] ^ kCheckWordByteTables[1][info >> 8];
}

// Group 0A: PI, the flags and PTY, one AF pair and two programme-service characters.
[[nodiscard]] GroupBytes BuildPsGroup(std::uint16_t Chars, std::uint16_t PI, std::uint8_t TA,
                                      std::uint8_t TP, std::uint8_t MS, std::uint8_t DI,
                                      std::uint8_t PTY, std::uint16_t AfPair, std::uint8_t Segment);

// Group 2A: PI, TP, PTY, the text A/B flag and four RadioText characters of segment 0 to 15.
// Radios drop the text they hold when the flag changes, rather than showing its old segments
// until the new ones have arrived.
[[nodiscard]] GroupBytes BuildRtGroup(std::uint16_t Chars12, std::uint16_t Chars34,
                                      std::uint16_t PI, std::uint8_t TP, std::uint8_t PTY,
                                      std::uint8_t Segment, std::uint8_t TextAB = 0);

// Packs four information words into a group, adding check words with offsets A, B, C and D.
[[nodiscard]] GroupBytes PackGroup(const std::array<std::uint16_t, 4>& info);

// One block as read back from a group: its information word and its received check bits (check
// word XOR offset word).
struct Block {
  std::uint16_t info;
  std::uint16_t check;
};

// The four blocks of a packed group, the inverse of the packing of PackGroup.
[[nodiscard]] std::array<Block, 4> UnpackGroup(const GroupBytes& group);

}  // namespace k58
