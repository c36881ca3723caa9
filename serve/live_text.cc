#include "serve/live_text.h"

#include <algorithm>

#include "rds/error.h"

namespace k58::serve {
namespace {

std::string Utf8(std::u32string_view characters) {
  std::string out;
  for (const char32_t c : characters) AppendUtf8(out, c);
  return out;
}

std::string SetName(Charset charset) {
  const std::string_view title = CharsetTitle(charset);
  return std::string(title.substr(0, title.find(" (")));
}

std::string ControlRefusal(std::string_view name, char32_t c) {
  // A C0 control is named by its byte, as it always was; the others by their code point.
  const std::string which = c < 0x80
                                ? "byte (0x" + HexByte(static_cast<std::uint8_t>(c)) + ")"
                                : "character (U+00" + HexByte(static_cast<std::uint8_t>(c)) + ")";
  return "The value of " + std::string(name) + " cannot hold a control " + which;
}

}  // namespace

void TextNotes::Add(const CharsetFit& fit) {
  for (const CharsetFit::Spelt& spelt : fit.spelt) {
    if (std::none_of(spelt_.begin(), spelt_.end(),
                     [&spelt](const CharsetFit::Spelt& s) { return s.from == spelt.from; })) {
      spelt_.push_back(spelt);
    }
  }
  for (const char32_t c : fit.left_out) {
    if (left_out_.find(c) == std::u32string::npos) left_out_ += c;
  }
}

void TextNotes::Add(const TextNotes& other) { Add(CharsetFit{{}, other.spelt_, other.left_out_}); }

std::vector<std::string> TextNotes::Lines(Charset charset) const {
  std::vector<std::string> lines;
  if (!spelt_.empty()) {
    // Appended piece by piece: GCC 12's optimiser misreads chains of + on strings.
    std::string line("transliterated for ");
    line.append(SetName(charset)).append(":");
    for (const CharsetFit::Spelt& spelt : spelt_) {
      line.append(" ").append(Utf8(spelt.from)).append("→");
      line.append(spelt.to.empty() ? std::string("(none)") : Utf8(spelt.to));
    }
    lines.push_back(std::move(line));
  }
  if (!left_out_.empty()) {
    std::string line("not in ");
    line.append(SetName(charset)).append(":");
    for (const char32_t c : left_out_) line.append(" ").append(Utf8(std::u32string(1, c)));
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string TextNotes::OneLine(Charset charset) const {
  std::string joined;
  for (const std::string& line : Lines(charset)) {
    joined.append(joined.empty() ? "" : "; ").append(line);
  }
  return joined;
}

FittedUtf8 FitUtf8(std::string_view utf8, const TextRules& rules) {
  const std::optional<std::u32string> characters = DecodeUtf8(utf8);
  if (!characters) return {std::string(utf8), {}};  // read as characters already: not expected
  const CharsetFit fit = FitToCharset(*characters, rules.charset, rules.transliterate);
  FittedUtf8 fitted{Utf8(fit.text), {}};
  fitted.notes.Add(fit);
  return fitted;
}

FittedBytes FitLiveText(std::string_view name, std::string_view value, const TextRules& rules) {
  FittedBytes fitted;
  if (const std::optional<std::u32string> characters = DecodeUtf8(value)) {
    const auto control = std::find_if(characters->begin(), characters->end(), IsControlCharacter);
    if (control != characters->end()) throw Error(ControlRefusal(name, *control));
    const CharsetFit fit = FitToCharset(*characters, rules.charset, rules.transliterate);
    CharsetFit held = fit;
    held.text.clear();
    for (const char32_t c : fit.text) {
      if (const std::optional<std::uint8_t> byte = ByteOf(rules.charset, c)) {
        fitted.bytes += static_cast<char>(*byte);
      } else if (held.left_out.find(c) == std::u32string::npos) {
        held.left_out += c;  // a plain form the set lacks too: not expected
      }
    }
    fitted.notes.Add(held);
  } else {
    fitted.bytes = std::string(value);
  }
  if (const std::optional<std::uint8_t> control = FirstControlByte(fitted.bytes, rules.charset)) {
    throw Error(ControlRefusal(name, CharacterOf(rules.charset, *control)));
  }
  return fitted;
}

std::optional<std::uint8_t> FirstControlByte(std::string_view bytes, Charset charset) {
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (IsControlCharacter(CharacterOf(charset, byte))) return byte;
  }
  return std::nullopt;
}

}  // namespace k58::serve
