#pragma once

// Characters a station's set cannot hold, spelt in letters it can: Cyrillic and Greek in Latin
// letters, Latin letters with marks the set lacks as the nearest letter it has, ligatures and
// full-width forms as their letters. A listener reads "Zemfira" where a radio would otherwise
// show nothing at all.
#include <string>
#include <string_view>
#include <vector>

#include "rds/charset.h"

namespace k58 {

// Characters fitted to a set, and what that took.
struct CharsetFit {
  struct Spelt {
    std::u32string from;  // one character, or a pair spelt together
    std::u32string to;    // empty for a character dropped (the soft sign, a combining mark)
  };
  std::u32string text;       // every character one the set holds, but control characters
  std::vector<Spelt> spelt;  // what was transliterated, each once, in order
  std::u32string left_out;   // what could not be, each once, in order
};

// Fits characters to a set: a typographic character as its plain text where the set lacks it
// (PlainTextFor); a character the set holds as it is; another spelt in letters it holds, when
// `transliterate`; the rest left out. Control characters stay, for the caller to refuse.
// A capital spelt in several letters is spelt in capitals beside capitals ("ЖУК" gives "ZHUK",
// "Жук" gives "Zhuk").
[[nodiscard]] CharsetFit FitToCharset(std::u32string_view text, Charset charset,
                                      bool transliterate = true);

// Whether a character is a control character: C0, DEL or C1. No text on air holds one.
[[nodiscard]] constexpr bool IsControlCharacter(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace k58
