#include "rds/group.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace k58 {
namespace {

using testing::Hex;
using testing::HexText;

// Bit-serial long division of info(x) * x^10 by the check polynomial, the textbook way.
std::uint16_t CheckWordByDivision(std::uint16_t info) {
  std::uint32_t r = std::uint32_t{info} << 10;
  for (int bit = 25; bit >= 10; --bit) {
    if (r & (1u << bit)) r ^= std::uint32_t{0x5B9 | 0x400} << (bit - 10);
  }
  return static_cast<std::uint16_t>(r);
}

TEST(CheckWord, KnownWords) {
  EXPECT_EQ(CheckWord(0x0000), 0);
  EXPECT_EQ(CheckWord(0x0001), 441);
  EXPECT_EQ(CheckWord(0x8000), 119);
  EXPECT_EQ(CheckWord(0xFFFF), 205);
}

TEST(CheckWord, EqualsPolynomialDivisionForEveryWord) {
  for (std::uint32_t info = 0; info <= 0xFFFF; ++info) {
    ASSERT_EQ(CheckWord(static_cast<std::uint16_t>(info)),
              CheckWordByDivision(static_cast<std::uint16_t>(info)))
        << "info word " << info;
  }
}

struct GroupCase {
  const char* shows;
  GroupBytes actual;
  const char* expected;
};

class GroupBytesTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupBytesTest, PacksBlocksWithCheckWords) {
  EXPECT_EQ(HexText(GetParam().actual), GetParam().expected) << GetParam().shows;
}

INSTANTIATE_TEST_SUITE_P(
    Groups, GroupBytesTest,
    ::testing::Values(GroupCase{"0A segment 3 carries d0, the stereo bit",
                                BuildPsGroup(0x4142, 0x1234, 0, 1, 1, 1, 5, 0xE301, 3),
                                "12 34 1A 81 2B ED 4E 30 12 29 05 08 CA"},
                      GroupCase{"0A segment 0 carries d3, which is 0 for DI 1",
                                BuildPsGroup(0x4142, 0x1234, 0, 1, 1, 1, 5, 0xE301, 0),
                                "12 34 1A 81 2A 34 2E 30 12 29 05 08 CA"},
                      GroupCase{"0A of zeros is the offset words alone",
                                BuildPsGroup(0, 0, 0, 0, 0, 0, 0, 0, 0),
                                "00 00 3F 00 00 19 80 00 05 A0 00 01 B4"},
                      GroupCase{"2A segment 0 with four characters",
                                BuildRtGroup(0x4865, 0x6C6C, 0x1234, 1, 5, 0),
                                "12 34 1A 89 28 3E E4 86 53 09 B1 B2 7B"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(BuildPsGroup, DiSegmentBitFollowsSegment) {
  for (std::uint8_t segment = 0; segment < 4; ++segment) {
    const auto d1 = UnpackGroup(BuildPsGroup(0, 0x1234, 0, 0, 0, 1, 0, 0, segment));
    const auto d8 = UnpackGroup(BuildPsGroup(0, 0x1234, 0, 0, 0, 8, 0, 0, segment));
    EXPECT_EQ((d1[1].info >> 2) & 1, segment == 3 ? 1 : 0) << "DI 1, segment " << int{segment};
    EXPECT_EQ((d8[1].info >> 2) & 1, segment == 0 ? 1 : 0) << "DI 8, segment " << int{segment};
    EXPECT_EQ(d1[1].info & 3, segment);
  }
}

TEST(BuildGroups, ByteThreeHoldsLowCheckBitsThenTypeAndTp) {
  for (std::uint8_t tp = 0; tp < 2; ++tp) {
    const std::uint16_t k1 = CheckWord(0xBEEF) ^ kOffsetWords[0];
    EXPECT_EQ(BuildPsGroup(0, 0xBEEF, 0, tp, 0, 0, 31, 0, 2)[3], (k1 % 4) * 64 + tp);
    EXPECT_EQ(BuildRtGroup(0, 0, 0xBEEF, tp, 31, 9)[3], (k1 % 4) * 64 + 8 + tp);
  }
}

TEST(BuildRtGroup, SegmentAddressAndTypeInBlockTwo) {
  EXPECT_EQ(UnpackGroup(BuildRtGroup(0, 0, 0, 0, 0, 15))[1].info, 0x200F);
  EXPECT_EQ(UnpackGroup(BuildRtGroup(0, 0, 0, 0, 0, 0))[1].info, 0x2000);
  // The text A/B flag is bit 4, between PTY and the segment address.
  EXPECT_EQ(UnpackGroup(BuildRtGroup(0, 0, 0, 1, 31, 15, 1))[1].info, 0x27FF);
  EXPECT_EQ(UnpackGroup(BuildRtGroup(0, 0, 0, 1, 31, 15, 0))[1].info, 0x27EF);
}

TEST(PackGroup, HighCharacterCodesAreCarriedWithValidCheckWords) {
  const GroupBytes group = BuildRtGroup(0xE9FF, 0x80C4, 0xABCD, 1, 17, 7);
  const auto blocks = UnpackGroup(group);
  EXPECT_EQ(blocks[2].info, 0xE9FF);
  EXPECT_EQ(blocks[3].info, 0x80C4);
  for (int b = 0; b < 4; ++b) {
    EXPECT_EQ(blocks[b].check, CheckWord(blocks[b].info) ^ kGroupOffsetWords[b])
        << "block " << b + 1;
  }
}

}  // namespace
}  // namespace k58
