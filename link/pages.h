#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rds/image.h"

namespace k58 {

inline constexpr std::size_t kPageDataSize = 16;
inline constexpr std::size_t kPageSize = 19;  // address high, address low, 16 data bytes, CRC

// Encoder memory map as an upload fills it.
inline constexpr std::uint16_t kHeaderAddress = 0;
inline constexpr std::uint16_t kRtAddress = 16;                            // 13 RadioText pages
inline constexpr std::uint16_t kPsAddress = 224;                           // then the PS pages
inline constexpr std::size_t kRtPageCount = kRtImageSize / kPageDataSize;  // 13

// The encoder's one-byte messages: the host's greeting, and the reply to it and to every page
// that the encoder accepted.
inline constexpr std::uint8_t kGreeting = 0x01;
inline constexpr std::uint8_t kAccepted = '+';

// CRC-8/MAXIM-DOW (Dallas 1-Wire): polynomial x^8 + x^5 + x^4 + 1 reflected (0x8C), initial
// value 0, no final XOR, through the standard 256-entry table.
[[nodiscard]] std::uint8_t Crc8(std::span<const std::uint8_t> data);

// One page of an upload: 16 bytes for one address.
struct Page {
  std::uint16_t address = 0;
  std::array<std::uint8_t, kPageDataSize> data{};
};

// The page as it goes on the wire, its CRC over the 16 data bytes at the end.
[[nodiscard]] std::array<std::uint8_t, kPageSize> PageBytes(const Page& page);

// The number of PS pages: (52 x FrameCount) div 16 + 1.
[[nodiscard]] std::size_t PsPageCount(std::uint8_t frame_count);

// What an upload reports as its size: 52 x FrameCount + 210.
[[nodiscard]] std::uint32_t ByteTotal(std::uint8_t frame_count);

// Bytes as upper-case two-digit hex separated by single spaces: "00 E0 12 34".
[[nodiscard]] std::string HexBytes(std::span<const std::uint8_t> bytes);

// Every page of the upload of `image`, in send order: the header page (FrameCount, SpeedCode,
// then 0xFF), the 13 RadioText pages, then the PS pages.
[[nodiscard]] std::vector<Page> UploadPages(const EncoderImage& image);

}  // namespace k58
