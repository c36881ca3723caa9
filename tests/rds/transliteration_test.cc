// Characters a station's set cannot hold, spelt in letters it can.
#include "rds/transliteration.h"

#include <gtest/gtest.h>

namespace k58 {
namespace {

std::string Utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) AppendUtf8(out, c);
  return out;
}

CharsetFit Fit(std::string_view utf8, Charset charset, bool transliterate = true) {
  return FitToCharset(DecodeUtf8(utf8).value(), charset, transliterate);
}

TEST(FitToCharset, SpellsWhatTheSetLacksInLettersItHas) {
  const struct {
    std::string_view text;
    Charset charset;
    std::string_view fitted;
  } cases[] = {
      // Cyrillic (ICAO 9303): capitals spelt in capitals beside capitals.
      {"Земфира - Хочешь", Charset::kLatin1, "Zemfira - Khochesh"},
      {"ЖУК жук Жук", Charset::kLatin1, "ZHUK zhuk Zhuk"},
      {"Щ", Charset::kLatin1, "Shch"},
      {"Київ", Charset::kCp1252, "Kiiv"},
      // Greek (ELOT 743), the pair ου together, accents through their letters.
      {"Μουσική", Charset::kLatin1, "Mousiki"},
      {"Θεσσαλονίκη", Charset::kLatin1, "Thessaloniki"},
      // Latin letters with marks: the nearest letter the set has.
      {"Łódź", Charset::kLatin1, "Lódz"},
      {"Dvořák", Charset::kLatin1, "Dvorák"},
      {"Łódź", Charset::kCp1251, "Lodz"},
      {"Ǘ", Charset::kLatin1, "Ü"},  // its acute dropped, its diaeresis kept
      {"Straße", Charset::kCp1251, "Strasse"},
      // Ligatures and full-width forms.
      {"ﬁne ＡＢＣ", Charset::kLatin1, "fine ABC"},
      // What the set holds stays: Cyrillic on a Cyrillic station, Latin-1 letters on Latin-1.
      {"Хочешь", Charset::kCp1251, "Хочешь"},
      {"Café", Charset::kLatin1, "Café"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8(Fit(c.text, c.charset).text), c.fitted) << c.text;
  }
}

TEST(FitToCharset, NamesWhatItSpeltAndWhatItLeftOutOnce) {
  const CharsetFit fit = Fit("Ёж ёж 🎵 ✓ 🎵", Charset::kLatin1);
  EXPECT_EQ(Utf8(fit.text), "Ezh ezh   ");
  ASSERT_EQ(fit.spelt.size(), 3u);
  EXPECT_EQ(Utf8(fit.spelt[0].from), "Ё");
  EXPECT_EQ(Utf8(fit.spelt[0].to), "E");
  EXPECT_EQ(Utf8(fit.spelt[1].from), "ж");
  EXPECT_EQ(Utf8(fit.spelt[1].to), "zh");
  EXPECT_EQ(Utf8(fit.left_out), "🎵✓");
  // The soft sign is spelt as nothing, and said so.
  const CharsetFit soft = Fit("ь", Charset::kLatin1);
  EXPECT_EQ(Utf8(soft.text), "");
  ASSERT_EQ(soft.spelt.size(), 1u);
  EXPECT_TRUE(soft.spelt[0].to.empty());
}

TEST(FitToCharset, WithoutTransliterationWhatTheSetLacksIsLeftOut) {
  const CharsetFit fit = Fit("Łódź Жук", Charset::kLatin1, false);
  EXPECT_EQ(Utf8(fit.text), "ód ");
  EXPECT_TRUE(fit.spelt.empty());
  EXPECT_EQ(Utf8(fit.left_out), "ŁźЖук");
}

// Plain forms of typographic characters come first; control characters stay for the caller to
// refuse, whatever the set.
TEST(FitToCharset, PlainFormsAndControlCharacters) {
  EXPECT_EQ(Utf8(Fit("“Hi” — x", Charset::kLatin1).text), "\"Hi\" - x");
  EXPECT_EQ(Utf8(Fit("—", Charset::kCp1252).text), "—");
  EXPECT_EQ(Utf8(Fit("a\tb\u007F\u0085", Charset::kRds).text), "a\tb\u007F\u0085");
  for (const char32_t c : {U'\u0000', U'\u001F', U'\u007F', U'\u0080', U'\u0085', U'\u009F'}) {
    EXPECT_TRUE(IsControlCharacter(c)) << static_cast<int>(c);
  }
  for (const char32_t c : {U' ', U'~', U'\u00A0', U'\u00E9'}) {
    EXPECT_FALSE(IsControlCharacter(c)) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace k58
