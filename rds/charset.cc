#include "rds/charset.h"

#include <algorithm>

#include "rds/error.h"

namespace k58 {

// IEC 62106 (EN 50067), Annex E, Figure E.1: code table G0, the set every receiver decodes
// when no other table is switched on. The figure prints glyphs, not code points: where a glyph
// reads as two characters, the one taken is the letter the languages of its row need, as the
// EBU Latin repertoire (ETSI TS 101 756, Table 1) codes the same place: 0x8D sharp s (German),
// 0x9D and 0xA4 g with breve (Turkish, beside Ş ş ı İ).
// Rows are the high half of the byte. 0x00 to 0x1F are control codes (0x0A line break, 0x0D end
// of text, 0x0E, 0x0F and 0x1B switch tables, 0x1F hyphen point); 0x7F and 0xFF are free.
// clang-format off
const std::array<char16_t, 256> kRdsG0Table = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    //                      ¤ (not $)
    0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    //                                                      ― (not ^)
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x2015, 0x005F,
    // ║ (not `)
    0x2551, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    //                                              ¯ (not ~)
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x00AF, 0,
    // á à é è í ì ó ò ú ù Ñ Ç Ş ß ¡ Ĳ
    0x00E1, 0x00E0, 0x00E9, 0x00E8, 0x00ED, 0x00EC, 0x00F3, 0x00F2,
    0x00FA, 0x00F9, 0x00D1, 0x00C7, 0x015E, 0x00DF, 0x00A1, 0x0132,
    // â ä ê ë î ï ô ö û ü ñ ç ş ğ ı ĳ
    0x00E2, 0x00E4, 0x00EA, 0x00EB, 0x00EE, 0x00EF, 0x00F4, 0x00F6,
    0x00FB, 0x00FC, 0x00F1, 0x00E7, 0x015F, 0x011F, 0x0131, 0x0133,
    // ª α © ‰ Ğ ě ň ő π € £ $ ← ↑ → ↓
    0x00AA, 0x03B1, 0x00A9, 0x2030, 0x011E, 0x011B, 0x0148, 0x0151,
    0x03C0, 0x20AC, 0x00A3, 0x0024, 0x2190, 0x2191, 0x2192, 0x2193,
    // º ¹ ² ³ ± İ ń ű µ ¿ ÷ ° ¼ ½ ¾ §
    0x00BA, 0x00B9, 0x00B2, 0x00B3, 0x00B1, 0x0130, 0x0144, 0x0171,
    0x00B5, 0x00BF, 0x00F7, 0x00B0, 0x00BC, 0x00BD, 0x00BE, 0x00A7,
    // Á À É È Í Ì Ó Ò Ú Ù Ř Č Š Ž Ð Ŀ
    0x00C1, 0x00C0, 0x00C9, 0x00C8, 0x00CD, 0x00CC, 0x00D3, 0x00D2,
    0x00DA, 0x00D9, 0x0158, 0x010C, 0x0160, 0x017D, 0x00D0, 0x013F,
    // Â Ä Ê Ë Î Ï Ô Ö Û Ü ř č š ž đ ŀ
    0x00C2, 0x00C4, 0x00CA, 0x00CB, 0x00CE, 0x00CF, 0x00D4, 0x00D6,
    0x00DB, 0x00DC, 0x0159, 0x010D, 0x0161, 0x017E, 0x0111, 0x0140,
    // Ã Å Æ Œ ŷ Ý Õ Ø Þ Ŋ Ŕ Ć Ś Ź Ŧ ð
    0x00C3, 0x00C5, 0x00C6, 0x0152, 0x0177, 0x00DD, 0x00D5, 0x00D8,
    0x00DE, 0x014A, 0x0154, 0x0106, 0x015A, 0x0179, 0x0166, 0x00F0,
    // ã å æ œ ŵ ý õ ø þ ŋ ŕ ć ś ź ŧ
    0x00E3, 0x00E5, 0x00E6, 0x0153, 0x0175, 0x00FD, 0x00F5, 0x00F8,
    0x00FE, 0x014B, 0x0155, 0x0107, 0x015B, 0x017A, 0x0167, 0,
};
// clang-format on

namespace {

// Typographic characters that word processors and web pages put in place of plain ones, and
// the plain text taken for each.
struct PlainEquivalent {
  char32_t typographic;
  std::string_view plain;
  bool even_when_held;  // a character a reader cannot tell from its plain equivalent
};
constexpr std::array<PlainEquivalent, 13> kPlainEquivalents = {{
    {U'\u2018', "'", false},    // left single quotation mark
    {U'\u2019', "'", false},    // right single quotation mark, the typographic apostrophe
    {U'\u201A', "'", false},    // single low-9 quotation mark
    {U'\u201C', "\"", false},   // left double quotation mark
    {U'\u201D', "\"", false},   // right double quotation mark
    {U'\u201E', "\"", false},   // double low-9 quotation mark
    {U'\u2010', "-", false},    // hyphen
    {U'\u2011', "-", false},    // non-breaking hyphen
    {U'\u2013', "-", false},    // en dash
    {U'\u2014', "-", false},    // em dash
    {U'\u2026', "...", false},  // horizontal ellipsis
    {U'\u00A0', " ", true},     // no-break space
    {U'\u202F', " ", true},     // narrow no-break space
}};

// Windows-1252, bytes 0x80 to 0x9F; 0xA0 to 0xFF are those of Latin-1. The five bytes the code
// page leaves free (0x81, 0x8D, 0x8F, 0x90, 0x9D) are the C1 controls of the same number, as
// Windows decodes them.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Windows-1251, bytes 0x80 to 0xFF. The one free byte, 0x98, is the C1 control U+0098.
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Characters other renderings of the receiver table put in place of its own.
struct LookAlike {
  char32_t character;
  std::uint8_t byte;
};
constexpr std::array<LookAlike, 6> kRdsLookAlikes = {{
    {0x2016, 0x60},  // ‖ double vertical line
    {0x03B2, 0x8D},  // β Greek beta
    {0x01E7, 0x9D},  // ǧ g with caron
    {0x01E6, 0xA4},  // Ǧ G with caron
    {0x03BC, 0xB8},  // μ Greek mu
    {0x0110, 0xCE},  // Đ D with stroke
}};

struct CharsetNames {
  Charset charset;
  std::string_view name;
  std::string_view title;
};
constexpr std::array<CharsetNames, 4> kCharsetNames = {{
    {Charset::kLatin1, "latin1", "Latin-1 (ISO 8859-1)"},
    {Charset::kCp1252, "cp1252", "Western Windows (cp1252)"},
    {Charset::kCp1251, "cp1251", "Cyrillic Windows (cp1251)"},
    {Charset::kRds, "rds", "Radio display (RDS receiver table)"},
}};

const CharsetNames& NamesOf(Charset charset) {
  return *std::find_if(kCharsetNames.begin(), kCharsetNames.end(),
                       [charset](const CharsetNames& n) { return n.charset == charset; });
}

bool IsControlByte(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

std::string QuotedCharacter(char32_t character) {
  std::string text = "'";
  AppendUtf8(text, character);
  return text + "'";
}

}  // namespace

std::string_view CharsetName(Charset charset) { return NamesOf(charset).name; }

std::string_view CharsetTitle(Charset charset) { return NamesOf(charset).title; }

std::optional<Charset> CharsetFromName(std::string_view name) {
  for (const CharsetNames& n : kCharsetNames) {
    if (n.name == name) return n.charset;
  }
  return std::nullopt;
}

std::optional<char32_t> RadioCharacter(std::uint8_t byte) {
  const char16_t character = kRdsG0Table[byte];
  if (character == 0) return std::nullopt;
  return character;
}

char32_t RadioCharacterOrSpace(std::uint8_t byte) { return RadioCharacter(byte).value_or(U' '); }

char32_t CharacterOf(Charset charset, std::uint8_t byte) {
  switch (charset) {
    case Charset::kLatin1:
      return byte;
    case Charset::kCp1252:
      return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte;
    case Charset::kCp1251:
      return byte >= 0x80 ? kCp1251High[byte - 0x80] : byte;
    case Charset::kRds:
      if (IsControlByte(byte)) return byte;
      return RadioCharacter(byte).value_or(kReplacementCharacter);
  }
  return byte;
}

namespace {

// The way back from characters to bytes: each set's 256 characters in order, each with the
// lowest byte that shows it, so a character is found by a binary search.
struct CharacterByte {
  char32_t character;
  std::uint8_t byte;
};
using ReverseTable = std::array<CharacterByte, 256>;

ReverseTable MakeReverseTable(Charset charset) {
  ReverseTable table{};
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    table[b] = {CharacterOf(charset, b), b};
  }
  // Stable: of two bytes that show the same character, the lower one stays first.
  std::stable_sort(table.begin(), table.end(), [](const CharacterByte& a, const CharacterByte& b) {
    return a.character < b.character;
  });
  return table;
}

const ReverseTable& ReverseTableOf(Charset charset) {
  static const std::array<ReverseTable, kCharsets.size()> tables = [] {
    std::array<ReverseTable, kCharsets.size()> made{};
    for (const Charset c : kCharsets) made[static_cast<std::size_t>(c)] = MakeReverseTable(c);
    return made;
  }();
  return tables[static_cast<std::size_t>(charset)];
}

}  // namespace

std::optional<std::uint8_t> ByteOf(Charset charset, char32_t character) {
  if (charset == Charset::kLatin1) {
    if (character <= 0xFF) return static_cast<std::uint8_t>(character);
    return std::nullopt;
  }
  const ReverseTable& table = ReverseTableOf(charset);
  const auto found =
      std::lower_bound(table.begin(), table.end(), character,
                       [](const CharacterByte& entry, char32_t c) { return entry.character < c; });
  if (found != table.end() && found->character == character) return found->byte;
  if (charset == Charset::kRds) {
    for (const LookAlike& look_alike : kRdsLookAlikes) {
      if (look_alike.character == character) return look_alike.byte;
    }
  }
  return std::nullopt;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t WholeUtf8Length(std::string_view bytes) {
  // The last lead byte among the final four, and whether its sequence is complete.
  const std::size_t lookback = std::min<std::size_t>(bytes.size(), 4);
  for (std::size_t back = 1; back <= lookback; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = (byte & 0xE0) == 0xC0   ? 2
                               : (byte & 0xF0) == 0xE0 ? 3
                               : (byte & 0xF8) == 0xF0 ? 4
                                                       : 1;
    return length > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

std::optional<std::u32string> DecodeUtf8(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1, c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out += c;
    i += length;
  }
  return out;
}

std::string Utf8FromBytes(std::string_view bytes, Charset charset) {
  std::string out;
  out.reserve(bytes.size());
  for (char byte : bytes) AppendUtf8(out, CharacterOf(charset, static_cast<std::uint8_t>(byte)));
  return out;
}

std::string RadioUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char byte : bytes) AppendUtf8(out, RadioCharacterOrSpace(static_cast<std::uint8_t>(byte)));
  return out;
}

std::string BytesFromOutsideText(std::string_view text, Charset charset) {
  const std::optional<std::u32string> characters = DecodeUtf8(text);
  if (!characters) return std::string(text);
  std::string bytes;
  bytes.reserve(characters->size());
  for (char32_t character : *characters) {
    const std::optional<std::uint8_t> byte = ByteOf(charset, character);
    if (!byte) {
      throw Error("The character " + QuotedCharacter(character) + " has no code in the " +
                  std::string(CharsetName(charset)) + " character set");
    }
    bytes += static_cast<char>(*byte);
  }
  return bytes;
}

std::vector<RadioDifference> RadioDifferences(std::string_view field, Charset charset) {
  std::vector<RadioDifference> differences;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(field[i]);
    const char32_t typed = CharacterOf(charset, byte);
    const char32_t shown = RadioCharacterOrSpace(byte);
    if (typed != shown) differences.push_back({i + 1, typed, shown});
  }
  return differences;
}

std::optional<std::string_view> PlainTextFor(char32_t character, Charset charset) {
  const auto* entry =
      std::find_if(kPlainEquivalents.begin(), kPlainEquivalents.end(),
                   [character](const PlainEquivalent& e) { return e.typographic == character; });
  if (entry == kPlainEquivalents.end()) return std::nullopt;
  if (!entry->even_when_held && ByteOf(charset, character)) return std::nullopt;
  return entry->plain;
}

}  // namespace k58
