#pragma once

// Now-playing texts as playout systems send them: a song's fields made into a RadioText by a
// template.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace k58::serve {

inline constexpr std::string_view kDefaultRtTemplate = "{artist} - {title}";

struct NowPlaying {
  std::string artist;
  std::string title;
  std::string album;
};

// A RadioText template (`--rt-template`): text with the fields {artist}, {title} and {album}.
// A field that is empty takes the text between it and the field before it (its separator)
// with it, and the first field that is filled goes without the separator before it, so that
// "{artist} - {title}" gives "Jingle" for a title alone. Text before the first field stays;
// text after the last field goes with that field ("{artist} - {title} ({album})" without an
// album gives "Artist - Title").
class RtTemplate {
 public:
  // Throws Error for a template without a field, an unknown field or an unclosed brace.
  explicit RtTemplate(std::string_view text = kDefaultRtTemplate);

  // Empty when every field is.
  [[nodiscard]] std::string Fill(const NowPlaying& song) const;

 private:
  enum class Field { kArtist, kTitle, kAlbum };
  struct Piece {
    std::string before;  // the literal text before the field
    Field field;
  };
  std::vector<Piece> pieces_;
  std::string after_;  // the literal text after the last field
};

}  // namespace k58::serve
