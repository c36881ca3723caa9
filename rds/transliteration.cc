#include "rds/transliteration.h"

#include <algorithm>
#include <optional>

#include "rds/transliteration_table.h"

namespace k58 {
namespace {

// The spellings of a character, nearest first; empty for one the table does not know.
std::vector<std::u32string> SpellingsOf(char32_t c) {
  const auto entries = transliteration::Entries();
  const auto entry = std::lower_bound(
      entries.begin(), entries.end(), c,
      [](const transliteration::Entry& e, char32_t character) { return e.character < character; });
  if (entry == entries.end() || entry->character != c) return {};
  std::vector<std::u32string> spellings;
  std::string_view rest = entry->spellings;
  for (;;) {
    const std::size_t tab = rest.find('\t');
    spellings.push_back(DecodeUtf8(rest.substr(0, tab)).value_or(std::u32string()));
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  return spellings;
}

bool IsAsciiCapital(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool IsAsciiSmall(char32_t c) { return c >= 'a' && c <= 'z'; }

// Whether a character is a capital letter (true), a small one (false), or no letter (nothing),
// as far as its spelling tells.
std::optional<bool> IsCapital(char32_t c) {
  if (IsAsciiCapital(c)) return true;
  if (IsAsciiSmall(c)) return false;
  for (const std::u32string& spelling : SpellingsOf(c)) {
    if (!spelling.empty() && (IsAsciiCapital(spelling[0]) || IsAsciiSmall(spelling[0]))) {
      return IsAsciiCapital(spelling[0]);
    }
  }
  return std::nullopt;
}

// "Zh" is "ZH" beside capitals: the next letter, or the one before when no letter follows.
std::u32string InCase(std::u32string spelling, std::u32string_view text, std::size_t at,
                      std::size_t length) {
  if (spelling.size() < 2 || !IsAsciiCapital(spelling[0])) return spelling;
  std::optional<bool> beside;
  if (at + length < text.size()) beside = IsCapital(text[at + length]);
  if (!beside && at > 0) beside = IsCapital(text[at - 1]);
  if (beside.value_or(false)) {
    for (char32_t& c : spelling) {
      if (IsAsciiSmall(c)) c = c - 'a' + 'A';
    }
  }
  return spelling;
}

bool Holds(Charset charset, std::u32string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [charset](char32_t c) { return ByteOf(charset, c).has_value(); });
}

// A pair at `at` spelt together, if the set lacks its first character.
std::optional<std::u32string> PairSpelling(std::u32string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return std::nullopt;
  for (const transliteration::Pair& pair : transliteration::Pairs()) {
    if (pair.first == text[at] && pair.second == text[at + 1]) {
      return DecodeUtf8(pair.spelling).value_or(std::u32string());
    }
  }
  return std::nullopt;
}

void Note(CharsetFit& fit, std::u32string from, const std::u32string& to) {
  const bool known = std::any_of(fit.spelt.begin(), fit.spelt.end(),
                                 [&from](const CharsetFit::Spelt& s) { return s.from == from; });
  if (!known) fit.spelt.push_back({std::move(from), to});
}

}  // namespace

CharsetFit FitToCharset(std::u32string_view text, Charset charset, bool transliterate) {
  CharsetFit fit;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char32_t c = text[at];
    if (const std::optional<std::string_view> plain = PlainTextFor(c, charset)) {
      fit.text.append(plain->begin(), plain->end());
      continue;
    }
    if (IsControlCharacter(c) || ByteOf(charset, c)) {
      fit.text += c;
      continue;
    }
    if (transliterate) {
      if (std::optional<std::u32string> pair = PairSpelling(text, at);
          pair && Holds(charset, *pair)) {
        std::u32string spelt = InCase(*pair, text, at, 2);
        Note(fit, std::u32string(text.substr(at, 2)), spelt);
        fit.text += spelt;
        ++at;
        continue;
      }
      const std::vector<std::u32string> spellings = SpellingsOf(c);
      const auto held =
          std::find_if(spellings.begin(), spellings.end(),
                       [charset](const std::u32string& s) { return Holds(charset, s); });
      if (held != spellings.end()) {
        std::u32string spelt = InCase(*held, text, at, 1);
        Note(fit, std::u32string(1, c), spelt);
        fit.text += spelt;
        continue;
      }
    }
    if (fit.left_out.find(c) == std::u32string::npos) fit.left_out += c;
  }
  return fit;
}

}  // namespace k58
