#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace k58 {

// Texts are bytes: the encoder sends them, and files hold them, byte for byte. A character set
// only decides how those bytes are shown as characters and how typed characters become bytes,
// so a file opens and saves to the same bytes whatever set is chosen.
enum class Charset {
  kLatin1,  // ISO 8859-1, the bytes as the window always showed them
  kCp1252,  // Western Windows: typographic quotes, dashes, the ellipsis and the euro sign
  kCp1251,  // Cyrillic Windows
  kRds,     // the receiver table: what radios display for each byte
};

inline constexpr std::array<Charset, 4> kCharsets = {Charset::kLatin1, Charset::kCp1252,
                                                     Charset::kCp1251, Charset::kRds};
inline constexpr Charset kDefaultCharset = Charset::kLatin1;

// The short names used on the command line and in the remembered settings: "latin1",
// "cp1252", "cp1251", "rds".
[[nodiscard]] std::string_view CharsetName(Charset charset);
[[nodiscard]] std::optional<Charset> CharsetFromName(std::string_view name);
// A name for people, as the menu shows it.
[[nodiscard]] std::string_view CharsetTitle(Charset charset);

// IEC 62106 (EN 50067), Annex E, Figure E.1: the basic character set G0, by byte. 0 marks the
// bytes that show no character: the control codes 0x00 to 0x1F and the free places 0x7F, 0xFF.
extern const std::array<char16_t, 256> kRdsG0Table;

// The character a radio displays for a byte, or nothing for the bytes without one.
[[nodiscard]] std::optional<char32_t> RadioCharacter(std::uint8_t byte);
// As RadioCharacter, with a space for the bytes without a character, as radios leave them.
[[nodiscard]] char32_t RadioCharacterOrSpace(std::uint8_t byte);

// The character a set shows for a byte. Every byte has one, and no two bytes share one, so
// bytes survive a round trip through the characters of any set: the control codes stay the
// control characters of the same number, the bytes cp1252 and cp1251 leave free are the C1
// controls of the same number (as Windows itself decodes them), and the byte 0xFF, free in the
// receiver table, is U+FFFD, the replacement character.
[[nodiscard]] char32_t CharacterOf(Charset charset, std::uint8_t byte);
// The byte of a character in a set, or nothing when the set cannot hold it. The receiver table
// also takes a few look-alikes for its characters (Greek beta for sharp s, g with caron for g
// with breve, the double vertical line for the box-drawing one, D with stroke for Eth, Greek mu
// for the micro sign), which other renderings of the standard's table use.
[[nodiscard]] std::optional<std::uint8_t> ByteOf(Charset charset, char32_t character);

// The plain text taken for a typographic character that word processors and web pages put in
// place of a plain one (quotation marks, dashes, the ellipsis) when the set has no byte for it,
// and for a space a reader cannot tell from a plain one (no-break spaces) even when it has; nothing
// for any other character. The window's fields and the texts the service takes fit the same.
[[nodiscard]] std::optional<std::string_view> PlainTextFor(char32_t character, Charset charset);

// UTF-8, strictly: no overlong forms, no surrogates, nothing above U+10FFFF.
void AppendUtf8(std::string& out, char32_t character);
[[nodiscard]] std::optional<std::u32string> DecodeUtf8(std::string_view text);
// How much of `bytes` can be written now without cutting a character in two: all of it, unless
// it ends in the first bytes of a UTF-8 sequence whose rest is still to come. Bytes that are no
// UTF-8 at all count as whole.
[[nodiscard]] std::size_t WholeUtf8Length(std::string_view bytes);

// The bytes as UTF-8, every byte through the set.
[[nodiscard]] std::string Utf8FromBytes(std::string_view bytes, Charset charset);
// The bytes as a radio displays them, as UTF-8: a space for each byte without a character.
[[nodiscard]] std::string RadioUtf8(std::string_view bytes);

// A text given outside the window (the command line, a service command): valid UTF-8 is read
// as characters and each becomes its byte in the set; anything else is taken byte for byte.
// Throws Error naming the first character the set cannot hold.
[[nodiscard]] std::string BytesFromOutsideText(std::string_view text, Charset charset);

// A byte of a field that a radio displays as another character than the set shows for it.
struct RadioDifference {
  std::size_t position;  // 1-based, in the field
  char32_t typed;        // what the set shows
  char32_t shown;        // what a radio displays
};
[[nodiscard]] std::vector<RadioDifference> RadioDifferences(std::string_view field,
                                                            Charset charset);

}  // namespace k58
