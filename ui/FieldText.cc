#include "ui/FieldText.h"

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <array>
#include <limits>

namespace k58 {
namespace {

Charset chosen_charset = kDefaultCharset;

// The plain text that replaces `c` in a field, or nothing when `c` stays as it is.
std::optional<QString> PlainFieldTextFor(char32_t c, Charset charset) {
  const std::optional<std::string_view> plain = PlainTextFor(c, charset);
  if (!plain) return std::nullopt;
  return QString::fromLatin1(plain->data(), static_cast<qsizetype>(plain->size()));
}

// Letters of other scripts drawn like a basic Latin letter, with the letter they pass for.
struct LookAlike {
  char32_t letter;
  char16_t latin;
};
constexpr LookAlike kLookAlikes[] = {
    // Cyrillic
    {U'\u0410', u'A'},
    {U'\u0412', u'B'},
    {U'\u0415', u'E'},
    {U'\u041A', u'K'},
    {U'\u041C', u'M'},
    {U'\u041D', u'H'},
    {U'\u041E', u'O'},
    {U'\u0420', u'P'},
    {U'\u0421', u'C'},
    {U'\u0422', u'T'},
    {U'\u0425', u'X'},
    {U'\u0405', u'S'},
    {U'\u0406', u'I'},
    {U'\u0408', u'J'},
    {U'\u04AE', u'Y'},
    {U'\u0430', u'a'},
    {U'\u0435', u'e'},
    {U'\u043E', u'o'},
    {U'\u0440', u'p'},
    {U'\u0441', u'c'},
    {U'\u0443', u'y'},
    {U'\u0445', u'x'},
    {U'\u0455', u's'},
    {U'\u0456', u'i'},
    {U'\u0458', u'j'},
    {U'\u04BB', u'h'},
    {U'\u0501', u'd'},
    {U'\u051B', u'q'},
    {U'\u051D', u'w'},
    // Greek
    {U'\u0391', u'A'},
    {U'\u0392', u'B'},
    {U'\u0395', u'E'},
    {U'\u0396', u'Z'},
    {U'\u0397', u'H'},
    {U'\u0399', u'I'},
    {U'\u039A', u'K'},
    {U'\u039C', u'M'},
    {U'\u039D', u'N'},
    {U'\u039F', u'O'},
    {U'\u03A1', u'P'},
    {U'\u03A4', u'T'},
    {U'\u03A5', u'Y'},
    {U'\u03A7', u'X'},
    {U'\u03BF', u'o'},
    {U'\u03BD', u'v'},
};

// Whether `c` looks like a character the set holds: a letter from the table above, or a
// character whose compatibility form is one (full-width and mathematical letters and digits).
bool LooksLikeHeld(char32_t c, Charset charset) {
  for (const LookAlike& l : kLookAlikes) {
    if (l.letter == c) return ByteOf(charset, l.latin).has_value();
  }
  const QList<uint> compatible =
      QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KC).toUcs4();
  return compatible.size() == 1 && compatible.front() != c && QChar::isPrint(compatible.front()) &&
         !QChar::isSpace(compatible.front()) && ByteOf(charset, compatible.front()).has_value();
}

bool IsWordPart(char32_t c) { return QChar::isLetterOrNumber(c) || QChar::isMark(c); }

// The left-out look-alikes of `input` that a reader could take for what the set holds: those
// in a word without any other left-out letter. In a word of their own script ("Привет") they
// are plainly of that script.
QSet<char32_t> MistakableInContext(const QString& input, Charset charset) {
  QSet<char32_t> mistakable;
  const QList<uint> text = input.normalized(QString::NormalizationForm_C).toUcs4();
  auto held = [charset](char32_t c) {
    return PlainTextFor(c, charset).has_value() || ByteOf(charset, c).has_value();
  };
  for (qsizetype start = 0; start < text.size();) {
    qsizetype end = start + 1;
    if (IsWordPart(text[start])) {
      while (end < text.size() && IsWordPart(text[end])) ++end;
    }
    QSet<char32_t> look_alikes;
    bool other_left_out = false;
    for (qsizetype i = start; i < end; ++i) {
      const char32_t c = text[i];
      if (held(c)) continue;
      if (LooksLikeHeld(c, charset)) {
        look_alikes.insert(c);
      } else if (QChar::isLetter(c)) {
        other_left_out = true;
      }
    }
    if (!other_left_out) mistakable.unite(look_alikes);
    start = end;
  }
  return mistakable;
}

QString CodeOf(char32_t c) {
  return QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
}

// A left-out character as the note names it: itself, or its code when it has no picture.
QString NameOf(char32_t c) {
  if (QChar::isPrint(c) && !QChar::isSpace(c)) return QString::fromUcs4(&c, 1);
  return CodeOf(c);
}

QString NameWithCode(char32_t c) {
  return QString::fromUcs4(&c, 1) + QStringLiteral(" (") + CodeOf(c) + QLatin1Char(')');
}

// The set's name as the View menu starts it: "Latin-1" for "Latin-1 (ISO 8859-1)".
QString ShortTitle(Charset charset) {
  const std::string_view title = CharsetTitle(charset);
  const std::string_view shortened = title.substr(0, title.find(" ("));
  return QString::fromLatin1(shortened.data(), static_cast<qsizetype>(shortened.size()));
}

}  // namespace

void SetFieldCharset(Charset charset) { chosen_charset = charset; }

Charset FieldCharset() { return chosen_charset; }

QString FieldFromBytes(std::string_view bytes, Charset charset) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (const char byte : bytes) {
    const char32_t c = CharacterOf(charset, static_cast<std::uint8_t>(byte));
    text += QString::fromUcs4(&c, 1);
  }
  return text;
}

std::string BytesFromField(const QString& text, Charset charset) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.size()));
  for (const char32_t c : text.toUcs4()) {
    bytes += static_cast<char>(ByteOf(charset, c).value_or('?'));
  }
  return bytes;
}

FittedText FitToField(const QString& input, int room, Charset charset) {
  FittedText fitted;
  room = std::max(room, 0);
  // A letter and its accent as two codes (as some programs copy them) is one character here.
  const QString composed = input.normalized(QString::NormalizationForm_C);
  for (const char32_t c : composed.toUcs4()) {
    QString piece;
    if (const std::optional<QString> plain = PlainFieldTextFor(c, charset)) {
      piece = *plain;
    } else if (QChar::isPrint(c) && ByteOf(charset, c)) {
      piece = QString::fromUcs4(&c, 1);
    } else {
      const QString name = QString::fromUcs4(&c, 1);
      if (!fitted.left_out.contains(name)) fitted.left_out += name;
      continue;
    }
    for (const QChar part : piece) {
      if (fitted.kept.size() < room) {
        fitted.kept += part;
      } else {
        ++fitted.cut;
      }
    }
  }
  return fitted;
}

QString LeftOutNote(const QString& input, int cut, int max_length, Charset charset) {
  LeftOutTally tally(charset);
  tally.Add(input);
  return tally.Note(cut, max_length);
}

void LeftOutTally::Settle(const QString& text) {
  for (const char32_t c : FitToField(text, 0, charset_).left_out.toUcs4()) {
    if (left_out_set_.contains(c)) continue;
    left_out_set_.insert(c);
    left_out_ += QString::fromUcs4(&c, 1);
  }
  mistakable_.unite(MistakableInContext(text, charset_));
}

void LeftOutTally::Add(const QString& piece) {
  const QList<uint> text = (open_ + piece).toUcs4();
  // What stays open: the word at the end, or else the last character (an accent in the next
  // piece composes with it).
  qsizetype open_from = text.size();
  while (open_from > 0 && IsWordPart(text[open_from - 1])) --open_from;
  if (open_from == text.size() && open_from > 0) --open_from;
  if (text.size() - open_from > kLongestOpenWord) open_from = text.size() - 1;
  const auto* codes = reinterpret_cast<const char32_t*>(text.constData());
  Settle(QString::fromUcs4(codes, open_from));
  open_ = QString::fromUcs4(codes + open_from, text.size() - open_from);
}

QString LeftOutTally::Note(int cut, int max_length) const {
  QString left_out = left_out_;
  QSet<char32_t> coded = mistakable_;
  for (const char32_t c : FitToField(open_, 0, charset_).left_out.toUcs4()) {
    if (!left_out_set_.contains(c)) left_out += QString::fromUcs4(&c, 1);
  }
  coded.unite(MistakableInContext(open_, charset_));
  QStringList parts;
  if (!left_out.isEmpty()) {
    QStringList names;
    for (const char32_t c : left_out.toUcs4()) {
      names << (coded.contains(c) ? NameWithCode(c) : NameOf(c));
    }
    parts << QStringLiteral("not in ") + ShortTitle(charset_) + QStringLiteral(": ") +
                 names.join(QLatin1Char(' '));
  }
  if (cut > 0) {
    parts << QStringLiteral("%1 %2 beyond the field's %3")
                 .arg(cut)
                 .arg(cut == 1 ? QStringLiteral("character") : QStringLiteral("characters"))
                 .arg(max_length);
  }
  if (parts.isEmpty()) return {};
  QString note = QStringLiteral("Left out, ") + parts.join(QStringLiteral("; "));
  if (!left_out.isEmpty()) note += QStringLiteral(" (other sets: View > Character set)");
  return note;
}

}  // namespace k58
