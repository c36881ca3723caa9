#pragma once

// The table behind transliteration, written by scripts/gen-transliteration.py.
#include <span>
#include <string_view>

namespace k58::transliteration {

// A character and its spellings in plainer letters, as UTF-8, nearest first, separated by tabs
// ("ǘ" gives "ü", then "u"; "Ж" gives "Zh"); an empty spelling drops the character (the soft
// sign, a combining mark). Sorted by character.
struct Entry {
  char32_t character;
  std::string_view spellings;
};

// Two characters spelt together ("ου" as "ou"), before each is spelt on its own.
struct Pair {
  char32_t first;
  char32_t second;
  std::string_view spelling;
};

[[nodiscard]] std::span<const Entry> Entries();
[[nodiscard]] std::span<const Pair> Pairs();

}  // namespace k58::transliteration
