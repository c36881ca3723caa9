#include "link/on_air.h"

#include <gtest/gtest.h>

#include "link/pages.h"
#include "rds/error.h"
#include "support/stations.h"

namespace k58 {
namespace {

TEST(OnAirPreview, DescribesTheOneFrameStation) {
  EXPECT_EQ(DescribeOnAir(MakeOnAirPreview(testing::OneFrameStation(), Charset::kLatin1)),
            "PI 1234\n"
            "PTY 5 EDUCATION\n"
            "TP ON\n"
            "TA OFF\n"
            "MS MUSIC\n"
            "DI STEREO\n"
            "AF 87.6 107.9 MHz\n"
            "PS 1/1 [ABCDEFGH]\n"
            "RT [Hello" +
                std::string(59, ' ') + "]\nRT A/B 0\n");
}

// Whatever the parse mode, the frames decoded from the uploaded memory are the parser's frames,
// and the RadioText is the field's first 64 bytes: the preview shows the bytes on air.
TEST(OnAirPreview, DecodesTheFramesOfEveryParseMode) {
  StationSettings settings = testing::OneFrameStation();
  settings.DPS =
      "CAF\xC9 AU LAIT \xAB"
      "5 ~ NEWS AT NINE";
  settings.TEXT = std::string(70, '\x82');
  for (int parse = 0; parse <= 9; ++parse) {
    settings.Parse = parse;
    PsFrameList frames;
    (void)BuildImage(settings, frames);
    const OnAirPreview preview = MakeOnAirPreview(settings, Charset::kLatin1);
    EXPECT_EQ(preview.view.ps_frames, frames) << "parse " << parse;
    EXPECT_EQ(preview.view.radiotext, std::string(64, '\x82'));
    EXPECT_EQ(preview.view.bad_blocks, 0);
    EXPECT_EQ(preview.view.bad_groups, 0);
  }
}

TEST(OnAirPreview, ShowsBytesThroughTheReceiverTableAndListsTheDifferences) {
  StationSettings settings = testing::OneFrameStation();
  settings.DPS = "CAF\xC9";
  settings.TEXT = "Caf\xE9 $5";
  const std::string latin1 = DescribeOnAir(MakeOnAirPreview(settings, Charset::kLatin1));
  EXPECT_NE(latin1.find("PS 1/1 [  CAF\xC3\x99  ]\n"), std::string::npos) << latin1;  // CAFÙ
  EXPECT_NE(latin1.find("RT [Caf\xC5\x8A \xC2\xA4"
                        "5 "),
            std::string::npos)
      << latin1;  // CafŊ ¤5
  EXPECT_TRUE(
      latin1.ends_with("differs: DPS 4 '\xC3\x89' shows as '\xC3\x99'\n"   // É Ù
                       "differs: TEXT 4 '\xC3\xA9' shows as '\xC5\x8A'\n"  // é Ŋ
                       "differs: TEXT 6 '$' shows as '\xC2\xA4'\n"))       // $ ¤
      << latin1;
  // The same bytes seen through the receiver table differ from nothing.
  EXPECT_TRUE(MakeOnAirPreview(settings, Charset::kRds).differences.empty());
}

TEST(OnAirPreview, RbdsModeShowsCallLettersAndTheNorthAmericanNames) {
  StationSettings settings = testing::OneFrameStation();
  settings.PI = "21DB";
  settings.RbdsMode = true;
  const OnAirPreview preview = MakeOnAirPreview(settings, Charset::kLatin1);
  EXPECT_EQ(preview.call_letters, "KGTV");
  EXPECT_EQ(preview.pty_name, "ROCK");
  EXPECT_TRUE(DescribeOnAir(preview).starts_with("PI 21DB KGTV\nPTY 5 ROCK\n"));
}

TEST(OnAirPreview, FailsAsASendWouldBeforeAnythingIsDecoded) {
  StationSettings settings = testing::OneFrameStation();
  settings.PI = "12G4";
  EXPECT_THROW((void)MakeOnAirPreview(settings, Charset::kLatin1), Error);
}

TEST(MemoryAfterUpload, HoldsTheHeaderAndTheGroupsAtTheirAddresses) {
  PsFrameList frames;
  const EncoderImage image = BuildImage(testing::OneFrameStation(), frames);
  const std::vector<std::uint8_t> memory = MemoryAfterUpload(image);
  EXPECT_EQ(memory[kHeaderAddress], 1);
  EXPECT_EQ(memory[kHeaderAddress + 1], 10);
  EXPECT_TRUE(std::equal(image.RtImage.begin(), image.RtImage.end(), memory.begin() + kRtAddress));
  EXPECT_TRUE(
      std::equal(image.PsImage.begin(), image.PsImage.begin() + 64, memory.begin() + kPsAddress));
}

// The A/B flag travels in every RadioText group and nowhere else: the PS groups stay the same.
TEST(MemoryAfterUpload, CarriesTheTextAbFlagOfTheImage) {
  PsFrameList frames;
  const EncoderImage a = BuildImage(testing::OneFrameStation(), frames);
  const EncoderImage b = BuildImage(testing::OneFrameStation(), frames, /*text_ab=*/true);
  EXPECT_EQ(a.PsImage, b.PsImage);
  const ReceiverView view_a = DecodeEncoderMemory(MemoryAfterUpload(a));
  const ReceiverView view_b = DecodeEncoderMemory(MemoryAfterUpload(b));
  EXPECT_FALSE(view_a.text_ab);
  EXPECT_TRUE(view_b.text_ab);
  EXPECT_EQ(view_b.bad_groups, 0);
  EXPECT_EQ(view_b.radiotext, view_a.radiotext);
  EXPECT_NE(DescribeReceiverView(view_b).find("RT A/B 1\n"), std::string::npos);
}

}  // namespace
}  // namespace k58
