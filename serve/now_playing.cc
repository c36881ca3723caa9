#include "serve/now_playing.h"

#include <algorithm>
#include <array>
#include <optional>

#include "rds/error.h"

namespace k58::serve {
namespace {

struct FieldName {
  std::string_view name;
  int field;
};
constexpr std::array<FieldName, 3> kFieldNames = {{{"artist", 0}, {"title", 1}, {"album", 2}}};

}  // namespace

RtTemplate::RtTemplate(std::string_view text) {
  std::string literal;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '{') {
      literal += text[at++];
      continue;
    }
    const std::size_t close = text.find('}', at);
    if (close == std::string_view::npos) {
      throw Error("The RadioText template has a { without its }: '" + ShortenForMessage(text) +
                  "'");
    }
    const std::string_view name = text.substr(at + 1, close - at - 1);
    const auto* known = std::find_if(kFieldNames.begin(), kFieldNames.end(),
                                     [name](const FieldName& f) { return f.name == name; });
    if (known == kFieldNames.end()) {
      throw Error("The RadioText template knows {artist}, {title} and {album}, not {" +
                  ShortenForMessage(name) + "}");
    }
    pieces_.push_back({std::move(literal), static_cast<Field>(known->field)});
    literal.clear();
    at = close + 1;
  }
  if (pieces_.empty()) {
    throw Error("The RadioText template needs {artist}, {title} or {album}: '" +
                ShortenForMessage(text) + "'");
  }
  after_ = std::move(literal);
}

std::string RtTemplate::Fill(const NowPlaying& song) const {
  std::string text;
  bool any = false;
  bool last_filled = false;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const Piece& piece = pieces_[i];
    const std::string& value = piece.field == Field::kArtist  ? song.artist
                               : piece.field == Field::kTitle ? song.title
                                                              : song.album;
    if (i == 0) text += piece.before;  // the text before every field
    last_filled = !value.empty();
    if (value.empty()) continue;
    if (any) text += piece.before;
    text += value;
    any = true;
  }
  if (!any) return {};
  return last_filled ? text + after_ : text;
}

}  // namespace k58::serve
