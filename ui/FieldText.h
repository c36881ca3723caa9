#pragma once

#include <QSet>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "rds/charset.h"

namespace k58 {

// The character set the window's fields show their bytes in, as the user chose it (View menu);
// Latin-1 until the window sets another. It is the one every conversion below uses unless it is
// given another, so the fields, their key filters and paste rules, and the texts of messages all
// follow the choice at once. This is the only place where a field's bytes become characters and
// back, one character per byte.
void SetFieldCharset(Charset charset);
[[nodiscard]] Charset FieldCharset();

// A field's bytes as the characters it shows, byte for byte.
[[nodiscard]] QString FieldFromBytes(std::string_view bytes, Charset charset = FieldCharset());

// The bytes a field's characters stand for. A character the set cannot hold (only text set
// around FitToField can have one) becomes "?".
[[nodiscard]] std::string BytesFromField(const QString& text, Charset charset = FieldCharset());

// Text the user puts into a field, as the field can take it.
struct FittedText {
  QString kept;      // what goes into the field
  QString left_out;  // each character that could not be held, once, in the order met
  int cut = 0;       // characters that did not fit in the room left
};

// Fits typed, pasted, dropped or input-method text into a field that has room for `room` more
// characters. Typographic quotes, dashes, the ellipsis and the non-breaking space become their
// plain equivalents (' " - ... and a space) when the set cannot hold them (the non-breaking
// space always, since it cannot be told from a space); other characters the set cannot hold,
// and control characters, are left out; what still exceeds `room` is cut.
[[nodiscard]] FittedText FitToField(const QString& input, int room,
                                    Charset charset = FieldCharset());

// The note for status panel 0 that names what a burst of input (`input`, all the text the user
// put into a field holding at most `max_length` characters, one piece after another) left out:
// each character the set cannot hold, once, and the `cut` characters that did not fit; an empty
// text when nothing was left out. A character that looks like one the set holds (a Cyrillic "а"
// beside Latin letters) is named with its code as well, so that it is not taken for the other.
[[nodiscard]] QString LeftOutNote(const QString& input, int cut, int max_length,
                                  Charset charset = FieldCharset());

// What LeftOutNote needs of a burst's input, gathered piece by piece in time and memory bounded
// by the pieces and the distinct characters left out, not by the whole burst: the pieces are
// looked at once, except the word still open at the end, which the next piece may go on.
class LeftOutTally {
 public:
  explicit LeftOutTally(Charset charset = FieldCharset()) : charset_(charset) {}
  void Add(const QString& piece);
  [[nodiscard]] QString Note(int cut, int max_length) const;

 private:
  static constexpr qsizetype kLongestOpenWord = 256;  // a longer run is looked at in parts

  void Settle(const QString& text);

  Charset charset_;
  QString left_out_;             // each character left out of the settled text, in the order met
  QSet<char32_t> left_out_set_;  // the same, to look up
  QSet<char32_t> mistakable_;    // those of them named with their codes
  QString open_;                 // the input's end that is not settled yet
};

}  // namespace k58
