#include "link/pages.h"

#include <gtest/gtest.h>

#include <string>

#include "rds/image.h"
#include "support/hex.h"
#include "support/stations.h"

namespace k58 {
namespace {

using testing::Hex;
using testing::HexText;

TEST(Crc8, CheckValues) {
  const std::string digits = "123456789";
  EXPECT_EQ(Crc8(std::span(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size())),
            0xA1);
  std::array<std::uint8_t, 16> bytes;
  bytes.fill(0xFF);
  EXPECT_EQ(Crc8(bytes), 0x7B);
  for (std::uint8_t i = 0; i < 16; ++i) bytes[i] = i;
  EXPECT_EQ(Crc8(bytes), 0x3C);
  bytes.fill(0);
  EXPECT_EQ(Crc8(bytes), 0x00);
}

TEST(UploadPages, HeaderPageForEightFrames) {
  EncoderImage image;
  image.FrameCount = 8;
  image.SpeedCode = 10;
  EXPECT_EQ(HexText(PageBytes(UploadPages(image).front())),
            "00 00 08 0A FF FF FF FF FF FF FF FF FF FF FF FF FF FF 62");
}

TEST(UploadPages, OneFrameStationOnTheWire) {
  PsFrameList frames;
  const auto pages = UploadPages(BuildImage(testing::OneFrameStation(), frames));
  ASSERT_EQ(pages.size(), 1u + 13u + 4u);
  auto wire = [&](std::size_t i) { return HexText(PageBytes(pages[i])); };
  EXPECT_EQ(wire(0), "00 00 01 0A FF FF FF FF FF FF FF FF FF FF FF FF FF FF EA");
  EXPECT_EQ(wire(1), "00 10 12 34 1A 89 28 3E E4 86 53 09 B1 B2 7B 12 34 1A 2F");
  EXPECT_EQ(wire(14), "00 E0 12 34 1A 81 2A 34 2E 20 11 59 05 08 CA 12 34 1A D8");
  EXPECT_EQ(wire(15), "00 F0 81 2A 6F BC CC D9 BD 0D 11 5D 12 34 1A 81 2A 83 AB");
  EXPECT_EQ(wire(16), "01 00 0C DC DA CD 15 18 E7 12 34 1A 81 2B ED 4C DC DA EA");
  EXPECT_EQ(wire(17), "01 10 CD 1D 22 73 FF FF FF FF FF FF FF FF FF FF FF FF 1B");
}

TEST(UploadPages, PageCountsAddressesAndTotals) {
  const std::array<std::pair<int, std::size_t>, 6> cases = {
      {{0, 1}, {1, 4}, {4, 14}, {8, 27}, {64, 209}, {79, 257}}};
  for (const auto& [frames, ps_pages] : cases) {
    EncoderImage image;
    image.PsImage.fill(0xFF);
    image.FrameCount = static_cast<std::uint8_t>(frames);
    const auto pages = UploadPages(image);
    ASSERT_EQ(pages.size(), 1 + 13 + ps_pages) << frames << " frames";
    EXPECT_EQ(pages.back().address, 224 + 16 * (ps_pages - 1));
    EXPECT_EQ(pages[13].address, 208);
    EXPECT_EQ(ByteTotal(image.FrameCount), 52u * frames + 210u);
  }
  EXPECT_EQ(ByteTotal(0), 210u);
  EXPECT_EQ(ByteTotal(1), 262u);
}

TEST(UploadPages, NeverReadsPastThePsImage) {
  EncoderImage image;
  image.FrameCount = 255;
  const auto pages = UploadPages(image);
  EXPECT_EQ(pages.size(), 1 + 13 + kPsImageSize / 16);
  EXPECT_EQ(pages.back().address, 224 + kPsImageSize - 16);
}

TEST(UploadPages, LastPageOfAMultipleOfFourFramesIsFiller) {
  StationSettings s;
  s.DPS = "AAAA BBBB CCCC DDDD";
  s.Parse = 9;
  PsFrameList frames;
  const EncoderImage image = BuildImage(s, frames);
  ASSERT_EQ(image.FrameCount, 4);
  const auto pages = UploadPages(image);
  EXPECT_EQ(HexText(pages.back().data),
            HexText(Hex("FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF")));
}

}  // namespace
}  // namespace k58
