#include "rds/image.h"

#include <gtest/gtest.h>

#include "rds/error.h"
#include "rds/group.h"
#include "support/hex.h"
#include "support/stations.h"

namespace k58 {
namespace {

using testing::HexText;

std::string GroupAt(std::span<const std::uint8_t> area, std::size_t offset) {
  return HexText(area.subspan(offset, kGroupSize));
}

TEST(BuildImage, OneFrameStationByteForByte) {
  PsFrameList frames;
  const EncoderImage image = BuildImage(testing::OneFrameStation(), frames);
  EXPECT_EQ(image.FrameCount, 1);
  EXPECT_EQ(image.SpeedCode, 10);
  EXPECT_EQ(GroupAt(image.PsImage, 0), "12 34 1A 81 2A 34 2E 20 11 59 05 08 CA");
  EXPECT_EQ(GroupAt(image.PsImage, 13), "12 34 1A 81 2A 6F BC CC D9 BD 0D 11 5D");
  EXPECT_EQ(GroupAt(image.PsImage, 26), "12 34 1A 81 2A 83 0C DC DA CD 15 18 E7");
  EXPECT_EQ(GroupAt(image.PsImage, 39), "12 34 1A 81 2B ED 4C DC DA CD 1D 22 73");
  for (std::size_t i = 52; i < kPsImageSize; ++i) ASSERT_EQ(image.PsImage[i], 0xFF) << i;
  EXPECT_EQ(GroupAt(image.RtImage, 0), "12 34 1A 89 28 3E E4 86 53 09 B1 B2 7B");
  EXPECT_EQ(GroupAt(image.RtImage, 13), "12 34 1A 89 28 65 76 F2 0E A8 80 80 DC");
  EXPECT_EQ(GroupAt(image.RtImage, 26), "12 34 1A 89 28 89 C2 02 00 00 80 80 DC");
  EXPECT_EQ(GroupAt(image.RtImage, 195), "12 34 1A 89 2B D7 B2 02 00 00 80 80 DC");
}

struct AfCase {
  std::array<int, kAfCount> af;
  const char* list;
};

TEST(BuildAfList, CountCodeThenCodesThenFiller) {
  const AfCase cases[] = {
      {{0, 0, 0, 0, 0, 0, 0}, "E0 CD CD CD CD CD CD CD"},
      {{1, 0, 204, 0, 0, 0, 0}, "E2 01 CC CD CD CD CD CD"},
      {{0, 0, 1, 0, 0, 0, 0}, "E1 01 CD CD CD CD CD CD"},                 // a gap leaves no gap
      {{0, 50, 0, 0, 50, 0, 0}, "E2 32 32 CD CD CD CD CD"},               // duplicates kept
      {{7, 6, 5, 4, 3, 2, 1}, "E7 07 06 05 04 03 02 01"},                 // not sorted
      {{kNoSelection, 3, 205, 999, 0, 0, 0}, "E1 03 CD CD CD CD CD CD"},  // no valid item
  };
  for (const auto& c : cases) EXPECT_EQ(HexText(BuildAfList(c.af)), c.list);
}

TEST(BuildImage, EmptyDpsGivesNoFramesAndAllFiller) {
  StationSettings s;
  PsFrameList frames = {"OLD     "};
  const EncoderImage image = BuildImage(s, frames);
  EXPECT_EQ(image.FrameCount, 0);
  EXPECT_TRUE(frames.empty());
  for (std::uint8_t byte : image.PsImage) ASSERT_EQ(byte, 0xFF);
}

TEST(BuildImage, EmptyTextIsSixtyFourSpaces) {
  PsFrameList frames;
  const EncoderImage image = BuildImage(StationSettings{}, frames);
  for (std::size_t i = 0; i < kRtGroupCount; ++i) {
    GroupBytes group;
    std::copy_n(image.RtImage.begin() + kGroupSize * i, kGroupSize, group.begin());
    const auto blocks = UnpackGroup(group);
    EXPECT_EQ(blocks[2].info, 0x2020);
    EXPECT_EQ(blocks[3].info, 0x2020);
    EXPECT_EQ(blocks[1].info & 0xF, i);
  }
}

TEST(BuildImage, SixtyFourFramesFillTheirBytesExactly) {
  StationSettings s;
  s.DPS = std::string(64, 'X');
  s.Parse = 1;
  PsFrameList frames;
  const EncoderImage image = BuildImage(s, frames);
  EXPECT_EQ(image.FrameCount, 64);
  EXPECT_NE(image.PsImage[3327], 0xFF);  // the last check bits of frame 64
  for (std::size_t i = 3328; i < kPsImageSize; ++i) ASSERT_EQ(image.PsImage[i], 0xFF) << i;
}

TEST(BuildImage, TextsBeyondSixtyFourCharactersAreCut) {
  StationSettings s;
  s.DPS = std::string(300, 'D');  // 293 frames under parse 1 if it were not cut
  s.Parse = 1;
  s.TEXT = std::string(64, 'a') + "IGNORED";
  PsFrameList frames;
  const EncoderImage image = BuildImage(s, frames);
  EXPECT_EQ(image.FrameCount, 64);
  StationSettings cut = s;
  cut.DPS.resize(64);
  cut.TEXT.resize(64);
  PsFrameList ignored;
  EXPECT_EQ(image, BuildImage(cut, ignored));
}

TEST(BuildImage, SpeedCodeIsTenMinusDpss) {
  StationSettings s;
  PsFrameList frames;
  for (int dpss = 0; dpss < 9; ++dpss) {
    s.DPSS = dpss;
    EXPECT_EQ(BuildImage(s, frames).SpeedCode, 10 - dpss);
  }
}

TEST(BuildImage, PiTextIsReadAsHexadecimal) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"FFFF", 0xFFFF}, {"1", 0x0001}, {"abcd", 0xABCD}, {"12345", 0x2345}, {"00000000001", 1}};
  PsFrameList frames;
  for (const auto& [text, pi] : cases) {
    StationSettings s;
    s.PI = text;
    const EncoderImage image = BuildImage(s, frames);
    EXPECT_EQ(image.RtImage[0], pi >> 8) << text;
    EXPECT_EQ(image.RtImage[1], pi & 0xFF) << text;
  }
}

TEST(BuildImage, RefusesPiThatIsNotHexadecimal) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "'$' is not a valid integer value"},
      {"12G", "'$12G' is not a valid integer value"},
      {" 12", "'$ 12' is not a valid integer value"},
      {"-1", "'$-1' is not a valid integer value"},
      {"123456789", "'$123456789' is not a valid integer value"},  // beyond 32 bits
  };
  PsFrameList frames;
  for (const auto& [text, message] : cases) {
    StationSettings s;
    s.PI = text;
    try {
      (void)BuildImage(s, frames);
      ADD_FAILURE() << "no error for PI " << text;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(BuildImage, RefusesAListWithoutSelectionNamingIt) {
  const std::pair<int StationSettings::*, const char*> lists[] = {
      {&StationSettings::PTY, "PTY"}, {&StationSettings::TP, "TP"},
      {&StationSettings::TA, "TA"},   {&StationSettings::MS, "MS"},
      {&StationSettings::DI, "DI"},   {&StationSettings::DPSS, "DPSS"}};
  PsFrameList frames;
  for (const auto& [field, name] : lists) {
    StationSettings s;
    s.*field = kNoSelection;
    try {
      (void)BuildImage(s, frames);
      ADD_FAILURE() << "no error for " << name;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("No item is selected in the ") + name + " list");
    }
  }
}

TEST(BuildImage, HighCharacterCodesPassUnchanged) {
  StationSettings s;
  s.DPS = "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9";
  s.TEXT = "\xE9";
  PsFrameList frames;
  const EncoderImage image = BuildImage(s, frames);
  GroupBytes ps;
  std::copy_n(image.PsImage.begin(), kGroupSize, ps.begin());
  EXPECT_EQ(UnpackGroup(ps)[3].info, 0xE9E9);
  GroupBytes rt;
  std::copy_n(image.RtImage.begin(), kGroupSize, rt.begin());
  EXPECT_EQ(UnpackGroup(rt)[2].info, 0xE920);
}

}  // namespace
}  // namespace k58
