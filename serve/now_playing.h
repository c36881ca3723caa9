#pragma once

// Now-playing texts as playout systems send them: a song's fields made into a RadioText by a
// template, and texts that come as characters (HTTP, a now-playing file) made fit for the
// station's 8-bit character set.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "rds/charset.h"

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

// UTF-8 text made fit for a station's character set, with the window's rules: typographic
// quotes, dashes and the ellipsis become their plain forms where the set lacks them, no-break
// spaces become spaces, and characters the set cannot hold are left out (and named), rather
// than refusing the whole text. Control characters stay, so that a text is refused for them
// exactly as a text command is. At most `max_characters` characters are kept.
struct StationText {
  std::string utf8;      // what is kept
  std::string left_out;  // the characters left out, each once, in order
};
[[nodiscard]] StationText FitToStation(std::string_view utf8, Charset charset,
                                       std::size_t max_characters);

}  // namespace k58::serve
