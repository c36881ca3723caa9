#include "rds/charset.h"

#include <gtest/gtest.h>

#include <string_view>

#include "rds/error.h"

namespace k58 {
namespace {

using namespace std::string_view_literals;

// The standard's figure row by row (high half of the byte), as printed; \0 marks a place
// without a character.
constexpr std::u16string_view kFigureRows[16] = {
    u"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv,
    u"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv,
    u" !\"#¤%&'()*+,-./"sv,
    u"0123456789:;<=>?"sv,
    u"@ABCDEFGHIJKLMNO"sv,
    u"PQRSTUVWXYZ[\\]―_"sv,
    u"║abcdefghijklmno"sv,
    u"pqrstuvwxyz{|}¯\0"sv,
    u"áàéèíìóòúùÑÇŞß¡Ĳ"sv,
    u"âäêëîïôöûüñçşğıĳ"sv,
    u"ªα©‰Ğěňőπ€£$←↑→↓"sv,
    u"º¹²³±İńűµ¿÷°¼½¾§"sv,
    u"ÁÀÉÈÍÌÓÒÚÙŘČŠŽÐĿ"sv,
    u"ÂÄÊËÎÏÔÖÛÜřčšžđŀ"sv,
    u"ÃÅÆŒŷÝÕØÞŊŔĆŚŹŦð"sv,
    u"ãåæœŵýõøþŋŕćśźŧ\0"sv,
};

TEST(RdsG0Table, AllEntriesMatchTheStandardsFigure) {
  for (int row = 0; row < 16; ++row) {
    ASSERT_EQ(kFigureRows[row].size(), 16u) << "row " << row;
    for (int column = 0; column < 16; ++column) {
      const int byte = 16 * row + column;
      EXPECT_EQ(static_cast<int>(kRdsG0Table[byte]), static_cast<int>(kFigureRows[row][column]))
          << "byte 0x" << std::hex << byte;
    }
  }
}

TEST(RdsG0Table, HandCheckedEntries) {
  // What radios were seen to show for bytes typed as Latin-1, and a few more.
  const std::pair<std::uint8_t, char32_t> cases[] = {
      {0xC9, 0x00D9},  // typed É, shown Ù
      {0xE9, 0x014A},  // typed é, shown Ŋ
      {0x24, 0x00A4},  // typed $, shown ¤
      {0x5E, 0x2015},  // typed ^, shown ―
      {0x7E, 0x00AF},  // typed ~, shown ¯
      {0x82, 0x00E9},  // é
      {0xAB, 0x0024},  // $
      {0x41, 0x0041},  // A
  };
  for (const auto& [byte, character] : cases) {
    EXPECT_EQ(RadioCharacter(byte), character) << std::hex << int{byte};
  }
  for (std::uint8_t byte : {0x00, 0x0A, 0x0D, 0x1F, 0x7F, 0xFF}) {
    EXPECT_EQ(RadioCharacter(byte), std::nullopt) << std::hex << int{byte};
    EXPECT_EQ(RadioCharacterOrSpace(byte), U' ');
  }
}

TEST(Charset, EveryByteSurvivesARoundTripInEverySet) {
  std::string all_bytes;
  for (int byte = 0; byte < 256; ++byte) all_bytes += static_cast<char>(byte);
  for (Charset charset : kCharsets) {
    for (int byte = 0; byte < 256; ++byte) {
      const auto b = static_cast<std::uint8_t>(byte);
      EXPECT_EQ(ByteOf(charset, CharacterOf(charset, b)), b)
          << CharsetName(charset) << " byte " << byte;
    }
    // Through UTF-8 as well, the way the command line and the window's text take them.
    EXPECT_EQ(BytesFromOutsideText(Utf8FromBytes(all_bytes, charset), charset), all_bytes)
        << CharsetName(charset);
  }
}

TEST(Charset, HandCheckedCharacters) {
  struct Case {
    Charset charset;
    std::uint8_t byte;
    char32_t character;
  };
  const Case cases[] = {
      {Charset::kLatin1, 0xE9, U'é'},   {Charset::kLatin1, 0x80, 0x0080},
      {Charset::kCp1252, 0x80, U'€'},   {Charset::kCp1252, 0x85, U'…'},
      {Charset::kCp1252, 0x92, U'’'},   {Charset::kCp1252, 0x93, U'“'},
      {Charset::kCp1252, 0x96, U'–'},   {Charset::kCp1252, 0x97, U'—'},
      {Charset::kCp1252, 0x81, 0x0081}, {Charset::kCp1252, 0xE9, U'é'},
      {Charset::kCp1251, 0xC0, U'А'},   {Charset::kCp1251, 0xFF, U'я'},
      {Charset::kCp1251, 0xA8, U'Ё'},   {Charset::kCp1251, 0xB9, U'№'},
      {Charset::kCp1251, 0x98, 0x0098}, {Charset::kRds, 0x82, U'é'},
      {Charset::kRds, 0x0A, 0x000A},    {Charset::kRds, 0xFF, 0xFFFD},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharacterOf(c.charset, c.byte), c.character)
        << CharsetName(c.charset) << " " << std::hex << int{c.byte};
  }
}

TEST(Charset, CharactersASetCannotHoldHaveNoByte) {
  EXPECT_EQ(ByteOf(Charset::kLatin1, U'€'), std::nullopt);
  EXPECT_EQ(ByteOf(Charset::kCp1252, U'Ж'), std::nullopt);
  EXPECT_EQ(ByteOf(Charset::kCp1251, U'é'), std::nullopt);
  EXPECT_EQ(ByteOf(Charset::kRds, U'^'), std::nullopt);
  EXPECT_EQ(ByteOf(Charset::kRds, U'~'), std::nullopt);
  EXPECT_EQ(ByteOf(Charset::kRds, U'$'), 0xAB);  // the radio's dollar is not ASCII's
  EXPECT_EQ(ByteOf(Charset::kRds, U'β'), 0x8D);  // a look-alike of ß
  EXPECT_EQ(ByteOf(Charset::kRds, U'ǧ'), 0x9D);
}

TEST(Charset, NamesBothWays) {
  for (Charset charset : kCharsets) EXPECT_EQ(CharsetFromName(CharsetName(charset)), charset);
  EXPECT_EQ(CharsetName(kDefaultCharset), "latin1");
  EXPECT_EQ(CharsetFromName("utf8"), std::nullopt);
  EXPECT_EQ(CharsetFromName("RDS"), std::nullopt);
}

TEST(Utf8, StrictDecoding) {
  EXPECT_EQ(DecodeUtf8("Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xBB"), U"Café € 📻");
  for (std::string_view bad : {"\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                               "\x80", "\xC3", "\xE2\x82", "\xFF", "a\xC3(b"}) {
    EXPECT_EQ(DecodeUtf8(bad), std::nullopt) << testing::PrintToString(bad);
  }
  std::string out;
  for (char32_t c : {U'A', U'é', U'€', U'📻'}) AppendUtf8(out, c);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xBB");
}

TEST(BytesFromOutsideText, ValidUtf8IsConvertedInvalidIsTakenAsItIs) {
  EXPECT_EQ(BytesFromOutsideText("Caf\xC3\xA9", Charset::kLatin1), "Caf\xE9");
  EXPECT_EQ(BytesFromOutsideText("Caf\xC3\xA9", Charset::kRds), "Caf\x82");
  EXPECT_EQ(BytesFromOutsideText("\xE2\x80\x99", Charset::kCp1252), "\x92");
  EXPECT_EQ(BytesFromOutsideText("\xD0\x96", Charset::kCp1251), "\xC6");  // Ж
  EXPECT_EQ(BytesFromOutsideText("Caf\xE9", Charset::kRds), "Caf\xE9");   // not UTF-8
  EXPECT_EQ(BytesFromOutsideText("", Charset::kRds), "");
  try {
    (void)BytesFromOutsideText("50 \xE2\x82\xAC", Charset::kLatin1);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "The character '\xE2\x82\xAC' has no code in the latin1 character set");
  }
}

TEST(RadioDifferences, PositionsWhereTheRadioShowsAnotherCharacter) {
  const auto differences = RadioDifferences("$ Caf\xE9\x01", Charset::kLatin1);
  ASSERT_EQ(differences.size(), 3u);
  EXPECT_EQ(differences[0].position, 1u);
  EXPECT_EQ(differences[0].typed, U'$');
  EXPECT_EQ(differences[0].shown, U'¤');
  EXPECT_EQ(differences[1].position, 6u);
  EXPECT_EQ(differences[1].typed, U'é');
  EXPECT_EQ(differences[1].shown, U'Ŋ');
  EXPECT_EQ(differences[2].shown, U' ');  // a control byte shows nothing
  EXPECT_TRUE(RadioDifferences("\xAB Caf\x82", Charset::kRds).empty());
  EXPECT_EQ(RadioUtf8("Caf\xE9\x0D"), "Caf\xC5\x8A ");
}

// A console is written whole characters at a time: a sequence cut by the end of a write waits
// for its rest.
TEST(WholeUtf8Length, StopsBeforeAnUnfinishedCharacter) {
  const struct {
    const char* bytes;
    std::size_t whole;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xD0\x96", 2},          // Ж whole
      {"a\xD0", 1},             // Ж's first byte
      {"a\xE2\x82", 1},         // € two bytes of three
      {"a\xE2\x82\xAC", 4},     // € whole
      {"\xF0\x9F\x93", 0},      // four-byte sequence cut short
      {"\xF0\x9F\x93\xBB", 4},  // whole
      {"a\x80\x80", 3},         // stray continuation bytes: nothing will finish them
      {"a\xFF", 2},             // no UTF-8 at all
      {"\xC3\xA9\xC3", 2},      // é, then é's lead
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WholeUtf8Length(c.bytes), c.whole) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace k58
