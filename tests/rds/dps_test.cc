#include "rds/dps.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace k58 {
namespace {

// "_" stands for a space, so that frames stay readable: "[_HELLO__][_WORLD__]".
std::string Spaces(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

std::string Show(const PsFrameList& frames) {
  std::string out;
  for (const auto& f : frames) out += "[" + f + "]";
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

struct DpsCase {
  const char* text;
  int parse;
  const char* frames;
};

class ParseDpsTest : public ::testing::TestWithParam<DpsCase> {};

TEST_P(ParseDpsTest, CutsTextIntoFrames) {
  PsFrameList frames;
  ParseDps(Spaces(GetParam().text), GetParam().parse, frames);
  EXPECT_EQ(Show(frames), GetParam().frames)
      << "text [" << GetParam().text << "] parse " << GetParam().parse;
  for (const auto& f : frames) EXPECT_EQ(f.size(), 8u);
}

constexpr const char* kSentence = "HELLO_WORLD_THIS_IS_A_TEST";
constexpr const char* kLongWord = "THE_BROADCASTING_HOUR";
constexpr const char* kAlphabet64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKL";

INSTANTIATE_TEST_SUITE_P(
    WordModes, ParseDpsTest,
    ::testing::Values(
        DpsCase{kSentence, 0, "[_HELLO__][_WORLD__][THIS_IS_][_A_TEST_]"},
        DpsCase{kSentence, 9, "[HELLO___][WORLD___][THIS_IS_][A_TEST__]"},
        DpsCase{kLongWord, 0,
                "[__THE___][BROADCAS][ROADCAST][OADCASTI][ADCASTIN][DCASTING][__HOUR__]"},
        DpsCase{kLongWord, 9,
                "[THE_____][BROADCAS][ROADCAST][OADCASTI][ADCASTIN][DCASTING][HOUR____]"},
        DpsCase{"__NEWS___AT__TEN", 0, "[NEWS_AT_][__TEN___]"},
        DpsCase{"__NEWS___AT__TEN", 9, "[NEWS_AT_][TEN_____]"}, DpsCase{"A", 0, "[___A____]"},
        DpsCase{"A", 9, "[A_______]"}, DpsCase{"ABCDEFGH_IJ", 0, "[ABCDEFGH][___IJ___]"},
        DpsCase{"ABCDEFGHI", 0, "[ABCDEFGH][BCDEFGHI]"},
        DpsCase{"ABCDEFGHI", 9, "[ABCDEFGH][BCDEFGHI]"},
        DpsCase{"ABC_DEFG_HIJ", 0, "[ABC_DEFG][__HIJ___]"},
        DpsCase{"AB_CDEFGHIJKL", 9, "[AB______][CDEFGHIJ][DEFGHIJK][EFGHIJKL]"},
        DpsCase{"HELLO", 0, "[_HELLO__]"}, DpsCase{"SEVENXX", 0, "[SEVENXX_]"},
        DpsCase{"\tAB", 9, "[AB______]"}, DpsCase{"\tAB", 0, "[__\tAB___]"},
        DpsCase{"AB\t", 0, "[___AB___]"}, DpsCase{"AB\t", 9, "[AB\t_____]"},
        // Trailing spaces are dropped like any separating space, however many there are.
        DpsCase{"HELLO_", 0, "[_HELLO__]"}, DpsCase{"ABC_DEFG___", 9, "[ABC_DEFG]"},
        DpsCase{"ABCDEFGH___", 9, "[ABCDEFGH]"}, DpsCase{"", 0, ""}, DpsCase{"", 9, ""},
        DpsCase{"___", 0, ""}, DpsCase{"___", 9, ""}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    Scrolling, ParseDpsTest,
    ::testing::Values(
        DpsCase{kSentence, 2,
                "[_______H][_____HEL][___HELLO][_HELLO_W][ELLO_WOR][LO_WORLD][_WORLD_T][ORLD_THI]"
                "[LD_THIS_][_THIS_IS][HIS_IS_A][S_IS_A_T][IS_A_TES][_A_TEST_]"},
        DpsCase{kSentence, 3,
                "[_______H][____HELL][_HELLO_W][LLO_WORL][_WORLD_T][RLD_THIS][_THIS_IS][IS_IS_A_]"
                "[IS_A_TES][A_TEST__]"},
        DpsCase{kSentence, 8, "[_______H][ELLO_WOR][LD_THIS_][IS_A_TES][T_______]"},
        DpsCase{kLongWord, 4, "[_______T][___THE_B][HE_BROAD][ROADCAST][CASTING_][ING_HOUR]"},
        DpsCase{kAlphabet64, 8,
                "[_______A][BCDEFGHI][JKLMNOPQ][RSTUVWXY][ZABCDEFG][HIJKLMNO][PQRSTUVW][XYZABCDE]"
                "[FGHIJKL_]"},
        DpsCase{"XY", 1, "[_______X][______XY]"}, DpsCase{"XY", 2, "[_______X][_____XY_]"},
        DpsCase{"XY", 7, "[_______X][XY______]"}, DpsCase{"XY", 8, "[_______X][Y_______]"},
        DpsCase{"HELLO", 2, "[_______H][_____HEL][___HELLO]"},
        DpsCase{"HELLO", 3, "[_______H][____HELL][_HELLO__]"}, DpsCase{"A", 5, "[_______A]"},
        DpsCase{"___", 1, "[________][________][________]"},
        DpsCase{"___", 2, "[________][________]"}, DpsCase{"", 1, ""}, DpsCase{"", 2, "[________]"},
        DpsCase{"", 8, "[________]"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(ParseDps, FrameCountsOfSixtyFourCharacters) {
  const std::array<std::size_t, 10> expected = {57, 64, 33, 22, 17, 14, 12, 10, 9, 57};
  PsFrameList frames;
  for (int parse = 0; parse <= 9; ++parse) {
    ParseDps(kAlphabet64, parse, frames);
    EXPECT_EQ(frames.size(), expected[parse]) << "parse " << parse;
  }
  ParseDps(kAlphabet64, 1, frames);
  EXPECT_EQ(frames.front(), "       A");
  EXPECT_EQ(frames.back(), "EFGHIJKL");
  ParseDps(kAlphabet64, 2, frames);
  EXPECT_EQ(frames.back(), "FGHIJKL ");
}

TEST(ParseDps, ReplacesEarlierFramesAndIsRepeatable) {
  PsFrameList frames = {"STALE   ", "STALE   "};
  ParseDps("ONE", 0, frames);
  const PsFrameList first = frames;
  ParseDps("ONE", 0, frames);
  EXPECT_EQ(frames, first);
  EXPECT_EQ(frames, PsFrameList{"  ONE   "});
}

TEST(ParseDps, HighCharacterCodesAreOrdinaryCharacters) {
  PsFrameList frames;
  ParseDps("\xE9\xE9", 9, frames);
  EXPECT_EQ(frames, PsFrameList{"\xE9\xE9      "});
}

}  // namespace
}  // namespace k58
