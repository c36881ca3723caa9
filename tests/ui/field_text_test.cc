#include <gtest/gtest.h>

#include <string>

#include "ui/FieldText.h"

namespace k58 {
namespace {

TEST(FieldText, BytesAndCharactersRoundTrip) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const QString shown = FieldFromBytes(every_byte);
  ASSERT_EQ(shown.size(), 256);
  EXPECT_EQ(shown[0xE9], QChar(0xE9));
  EXPECT_EQ(BytesFromField(shown), every_byte);
  EXPECT_EQ(BytesFromField(QString::fromUtf8("1\u20AC2")), "1?2");  // never a lost position
}

TEST(FieldText, FitsWhatTheUserPutsIn) {
  struct Case {
    const char* input;  // UTF-8
    int room;
    const char* kept;      // UTF-8
    const char* left_out;  // UTF-8
    int cut;
  };
  const Case cases[] = {
      {"Don\u2019t Stop Me Now", 64, "Don't Stop Me Now", "", 0},
      {"\u2018a\u2019 \u201Cb\u201D \u201Ec\u201D", 64, "'a' \"b\" \"c\"", "", 0},
      {"1\u20132\u20143", 64, "1-2-3", "", 0},
      {"wait\u2026", 64, "wait...", "", 0},
      {"a\u00A0b\u202Fc", 64, "a b c", "", 0},
      {"Caf\u00E9 \u00BD", 64, "Caf\u00E9 \u00BD", "", 0},
      {"Cafe\u0301", 64, "Caf\u00E9", "", 0},  // letter and accent as two codes
      {"5 \u20AC \u20AC \u2713", 64, "5   ", "\u20AC\u2713", 0},
      {"a\U0001F600b", 64, "ab", "\U0001F600", 0},
      {"a\tb\nc\x7f", 64, "abc", "\t\n\x7f", 0},
      {"abcdef", 4, "abcd", "", 2},
      {"ab\u2026", 4, "ab..", "", 1},
      {"x", 0, "", "", 1},
      {"x", -3, "", "", 1},
      {"", 64, "", "", 0},
  };
  for (const Case& c : cases) {
    const FittedText fitted = FitToField(QString::fromUtf8(c.input), c.room);
    EXPECT_EQ(fitted.kept, QString::fromUtf8(c.kept)) << c.input;
    EXPECT_EQ(fitted.left_out, QString::fromUtf8(c.left_out)) << c.input;
    EXPECT_EQ(fitted.cut, c.cut) << c.input;
  }
}

// A set that holds the typographic apostrophe keeps it (cp1251 has it at 0x92, but no é): the
// table only stands in for characters a field cannot hold.
TEST(FieldText, TypographicCharactersAFieldHoldsAreKept) {
  const Charset with_apostrophe = Charset::kCp1251;
  const FittedText fitted =
      FitToField(QString::fromUtf8("Don\u2019t\u00A0\u00E9"), 64, with_apostrophe);
  EXPECT_EQ(fitted.kept, QString::fromUtf8("Don\u2019t "));
  EXPECT_EQ(fitted.left_out, QString::fromUtf8("\u00E9"));
  EXPECT_EQ(BytesFromField(fitted.kept, with_apostrophe), "Don\x92t ");
  EXPECT_EQ(FieldFromBytes("\x92", with_apostrophe), QString::fromUtf8("\u2019"));
}

// The note of a burst names each character left out once, in the order met, under the set's
// name; a look-alike of what the set holds gets its code unless its word shows its script.
TEST(FieldText, NoteNamesWhatABurstLeftOut) {
  const std::string pointer = " (other sets: View > Character set)";
  struct Case {
    const char* input;  // UTF-8
    int cut;
    Charset charset;
    std::string note;
  };
  const Case cases[] = {
      {"plain", 0, Charset::kLatin1, ""},
      {"\u20ACuro \u041F\u0440\u0438\u0432\u0435\u0442", 0, Charset::kLatin1,
       "Left out, not in Latin-1: \u20AC \u041F \u0440 \u0438 \u0432 \u0435 \u0442" + pointer},
      {"\u20AC\u2713\u20AC", 0, Charset::kLatin1,
       "Left out, not in Latin-1: \u20AC \u2713" + pointer},
      {"B\u0430nk \u0430", 0, Charset::kLatin1,
       "Left out, not in Latin-1: \u0430 (U+0430)" + pointer},
      {"\u039F\u039A", 0, Charset::kCp1251,
       "Left out, not in Cyrillic Windows: \u039F (U+039F) \u039A (U+039A)" + pointer},
      {"\u041F\u0440\u0438\u0432\u0435\u0442 caf\u00E9", 0, Charset::kCp1251,
       "Left out, not in Cyrillic Windows: \u00E9" + pointer},
      {"\uFF21\uFF11", 0, Charset::kLatin1,
       "Left out, not in Latin-1: \uFF21 (U+FF21) \uFF11 (U+FF11)" + pointer},
      {"a\tb", 0, Charset::kLatin1, "Left out, not in Latin-1: U+0009" + pointer},
      {"caf\u0065\u0301 \u0430", 0, Charset::kLatin1,
       "Left out, not in Latin-1: \u0430 (U+0430)" + pointer},
      {"abc", 1, Charset::kLatin1, "Left out, 1 character beyond the field's 64"},
      {"\u20AC", 3, Charset::kLatin1,
       "Left out, not in Latin-1: \u20AC; 3 characters beyond the field's 64" + pointer},
  };
  for (const Case& c : cases) {
    const QString input = QString::fromUtf8(c.input);
    EXPECT_EQ(LeftOutNote(input, c.cut, 64, c.charset), QString::fromStdString(c.note)) << c.input;
    // The same input typed one character at a time: words and accents span the pieces.
    LeftOutTally typed(c.charset);
    for (const char32_t ch : input.toUcs4()) typed.Add(QString::fromUcs4(&ch, 1));
    EXPECT_EQ(typed.Note(c.cut, 64), QString::fromStdString(c.note)) << c.input << " typed";
  }
}

}  // namespace
}  // namespace k58
