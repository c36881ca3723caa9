#include "link/pages.h"

#include <algorithm>

#include "rds/error.h"

namespace k58 {
namespace {

constexpr std::array<std::uint8_t, 256> kCrc8Table = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1;
    table[i] = static_cast<std::uint8_t>(crc);
  }
  return table;
}();
static_assert(kCrc8Table[1] == 0x5E && kCrc8Table[2] == 0xBC && kCrc8Table[7] == 0x83);

Page DataPage(std::uint16_t address, const std::uint8_t* first) {
  Page page{address, {}};
  std::copy_n(first, kPageDataSize, page.data.begin());
  return page;
}

}  // namespace

std::uint8_t Crc8(std::span<const std::uint8_t> data) {
  std::uint8_t crc = 0;
  for (std::uint8_t byte : data) crc = kCrc8Table[crc ^ byte];
  return crc;
}

std::array<std::uint8_t, kPageSize> PageBytes(const Page& page) {
  std::array<std::uint8_t, kPageSize> bytes{};
  bytes[0] = static_cast<std::uint8_t>(page.address >> 8);
  bytes[1] = static_cast<std::uint8_t>(page.address & 0xFF);
  std::copy(page.data.begin(), page.data.end(), bytes.begin() + 2);
  bytes[kPageSize - 1] = Crc8(page.data);
  return bytes;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::uint8_t byte : bytes) text.append(text.empty() ? "" : " ").append(HexByte(byte));
  return text;
}

std::size_t PsPageCount(std::uint8_t frame_count) {
  return kFrameSize * frame_count / kPageDataSize + 1;
}

std::uint32_t ByteTotal(std::uint8_t frame_count) {
  return static_cast<std::uint32_t>(kFrameSize * frame_count + kRtImageSize + 2);
}

std::vector<Page> UploadPages(const EncoderImage& image) {
  // Never read past the PS image, whatever frame count an image carries.
  const std::size_t ps_pages =
      std::min(PsPageCount(image.FrameCount), kPsImageSize / kPageDataSize);
  std::vector<Page> pages;
  pages.reserve(1 + kRtPageCount + ps_pages);

  Page header{kHeaderAddress, {}};
  header.data.fill(0xFF);
  header.data[0] = image.FrameCount;
  header.data[1] = image.SpeedCode;
  pages.push_back(header);

  for (std::size_t k = 0; k < kRtPageCount; ++k) {
    pages.push_back(DataPage(static_cast<std::uint16_t>(kRtAddress + kPageDataSize * k),
                             image.RtImage.data() + kPageDataSize * k));
  }
  for (std::size_t k = 0; k < ps_pages; ++k) {
    pages.push_back(DataPage(static_cast<std::uint16_t>(kPsAddress + kPageDataSize * k),
                             image.PsImage.data() + kPageDataSize * k));
  }
  return pages;
}

}  // namespace k58
