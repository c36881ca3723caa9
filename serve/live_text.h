#pragma once

// The rules every text from a live input goes through, whichever input brought it (a text
// line, a UECP frame, an HTTP request, a now-playing file): the station's character set, what
// it cannot hold spelt in letters it can (or left out), and no control character on air.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rds/charset.h"
#include "rds/transliteration.h"

namespace k58::serve {

struct TextRules {
  Charset charset = kDefaultCharset;
  // What the set cannot hold is spelt in letters it can; off (`--no-transliterate`), it is
  // left out.
  bool transliterate = true;
};

// What fitting texts took, for the answer and the log: each character once, in order.
class TextNotes {
 public:
  void Add(const CharsetFit& fit);
  void Add(const TextNotes& other);
  [[nodiscard]] bool empty() const { return spelt_.empty() && left_out_.empty(); }
  // "transliterated for Latin-1: З→Z ь→(none)" and "not in Latin-1: 🎵", those that apply.
  [[nodiscard]] std::vector<std::string> Lines(Charset charset) const;
  // The same on one line, separated by "; ".
  [[nodiscard]] std::string OneLine(Charset charset) const;

 private:
  std::vector<CharsetFit::Spelt> spelt_;
  std::u32string left_out_;
};

// A text fitted to the station, as UTF-8 (for the HTTP side's template, which fills its fields
// once they fit).
struct FittedUtf8 {
  std::string utf8;
  TextNotes notes;
};
[[nodiscard]] FittedUtf8 FitUtf8(std::string_view utf8, const TextRules& rules);

// A text value as a live input brings it, made the station's bytes: valid UTF-8 is read as
// characters and fitted to the set; anything else is taken as the station's bytes, as they
// are. Throws Error naming `name` for a control character (C0, DEL or C1) in either.
struct FittedBytes {
  std::string bytes;
  TextNotes notes;
};
[[nodiscard]] FittedBytes FitLiveText(std::string_view name, std::string_view value,
                                      const TextRules& rules);

// The first of the station's bytes that its set shows as a control character, if any.
[[nodiscard]] std::optional<std::uint8_t> FirstControlByte(std::string_view bytes, Charset charset);

}  // namespace k58::serve
