#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rds/image.h"
#include "rds/station_settings.h"
#include "serve/live_text.h"

namespace k58::serve {

// A command line longer than this is refused; its bytes are discarded up to its end.
inline constexpr std::size_t kMaxLineLength = 1024;

// The names a command can set: the keys of the settings file and the parse mode.
inline constexpr std::string_view kParseName = "PARSE";

// One line of the service's protocol: NAME=VALUE, STATUS, SHOW, ENCODER (which encoder the
// service holds, and whether it is present) or SETTINGS (the station's own settings, without
// what live inputs put on top), names without regard to case.
struct Command {
  enum class Kind { kSet, kStatus, kShow, kEncoder, kSettings };
  Kind kind = Kind::kSet;
  std::string name;  // kSet: the settings-file key (aliases resolved) or PARSE
  std::string value;
};

// The settings-file key a name stands for: RT is TEXT and PS is DPS, as playout systems call
// them (without regard to case); any other name as it is.
[[nodiscard]] std::string_view FileKeyOf(std::string_view name);

// Reads a line (without its line end). Throws Error for a line that is none of the commands,
// and for a name that is not a setting; the playout systems' aliases RT (TEXT) and PS (DPS) are
// resolved here.
[[nodiscard]] Command ParseCommand(std::string_view line);

// Whether a line is one of an HTTP request: a request line ("POST / HTTP/1.1") or a header line
// ("Host: ..."). A web page can make a browser post a form to the service's port, and a form
// sent as plain text brings command lines in its body: a connection that shows itself as HTTP
// is refused before its body is read.
[[nodiscard]] bool IsHttpLine(std::string_view line);

// What goes on air: the settings, and a PS given as one fixed frame (a UECP PS element), which
// then goes on air exactly as it stands in place of the DPS's frames, whatever the parse mode.
struct OnAir {
  StationSettings settings;
  std::optional<std::string> static_ps;  // 8 bytes; settings.DPS holds them too

  friend bool operator==(const OnAir&, const OnAir&) = default;
};

// The image of what goes on air. Throws Error as BuildImage does.
[[nodiscard]] EncoderImage BuildOnAirImage(const OnAir& on_air, bool text_ab = false);

// The settings the service holds: the file's at start, then every command taken. A value that
// passes the checks of Set is read exactly as the settings-file reader reads that key, and a
// command whose settings could not be encoded is refused, so that an upload never fails on its
// settings.
class LiveSettings {
 public:
  explicit LiveSettings(StationSettings base, TextRules rules = {});

  // Sets one value. Throws Error, changing nothing, when the value is refused. A stored file
  // keeps its lenient rules, but a live value is new input, so what the file reader would
  // reinterpret is refused: a PI that is not exactly 4 hexadecimal digits, a list index that is
  // not a number within its list, a control character in a text, a parse mode outside 0 to 9.
  // A text (DPS, TEXT) is fitted to the station by the rules (FitLiveText); one that is empty,
  // or ends up empty, puts the file's back: a playout system that stopped leaves the station's
  // own text on air, not blanks. A DPS or a parse mode puts the dynamic PS back on air in place
  // of a static one. Returns what fitting the text took.
  TextNotes Set(std::string_view name, std::string_view value);

  // The file's RadioText back on air (a live one not renewed in time). False when it is on air.
  bool RestoreText();

  // Puts settings made elsewhere (a UECP frame) in force, with `static_ps` as the PS when it is
  // given (a static PS in force otherwise stays). Throws Error, changing nothing, when they
  // would not make an image.
  void Replace(StationSettings next, std::optional<std::string> static_ps = std::nullopt);

  [[nodiscard]] const StationSettings& in_force() const { return on_air_.settings; }
  [[nodiscard]] const OnAir& on_air() const { return on_air_; }
  [[nodiscard]] const StationSettings& base() const { return base_; }
  [[nodiscard]] const TextRules& rules() const { return rules_; }

 private:
  StationSettings base_;  // the file's: what an emptied text goes back to
  OnAir on_air_;
  TextRules rules_;
};

// The names whose values differ between two settings, in the order of the settings file, the
// parse mode last.
[[nodiscard]] std::vector<std::string_view> ChangedNames(const StationSettings& before,
                                                         const StationSettings& after);
// The same for what goes on air: a PS that turns static or dynamic changes DPS.
[[nodiscard]] std::vector<std::string_view> ChangedNames(const OnAir& before, const OnAir& after);

// A whole settings file sent on the text port, as the window and `k58ctl send` send one through
// the service: "SEND n" (n the DPS parse mode, 0 to 9), then each line of the file behind a ':',
// then "END". The file's lines are taken as they are, 8-bit bytes and all.
class FileCollector {
 public:
  // At most this many bytes of file: far more than any settings file holds.
  static constexpr std::size_t kMaxFile = 64 * 1024;

  enum class Step {
    kNotMine,  // no file under way and no "SEND": an ordinary command
    kTaken,    // a line of the file (or its "SEND")
    kDone,     // "END": the file is whole (content(), parse())
    kRefused,  // the file is refused (reason()); nothing of it is kept, and its lines up to
               // its END are passed over, never taken for commands
  };
  Step Take(const std::string& line, bool too_long = false);

  [[nodiscard]] bool collecting() const { return collecting_; }
  [[nodiscard]] const std::string& content() const { return content_; }
  [[nodiscard]] int parse() const { return parse_; }
  [[nodiscard]] const std::string& reason() const { return reason_; }

 private:
  Step Refuse(std::string reason);

  bool collecting_ = false;
  bool skipping_ = false;  // a file refused before its END: its lines are passed over
  int parse_ = 0;
  std::string content_;
  std::string reason_;
};

// Cuts a byte stream into lines, one line at a time, holding at most kMaxLineLength bytes of a
// line. CR, LF and CR LF each end one line: encoders of this class take CR, and playout systems
// set up for them send it; an LF right after a CR (in the same chunk or the next) is that CR's.
class LineReader {
 public:
  struct Line {
    std::string text;
    bool too_long = false;  // the line was longer than kMaxLineLength; text is empty
  };

  // Takes bytes up to and including the first line end, or all of them; returns how many it
  // took, and the line when one ended.
  std::size_t Take(std::string_view bytes, std::optional<Line>& line);

  // Ends the line under way, as the end of a datagram does; nothing when there is none.
  [[nodiscard]] std::optional<Line> Finish();

  // Whether a line has begun and not yet ended.
  [[nodiscard]] bool partial() const { return !text_.empty() || too_long_; }

 private:
  [[nodiscard]] Line End();

  std::string text_;
  bool too_long_ = false;
  bool after_cr_ = false;  // the last byte taken was a CR: an LF now ends nothing
};

}  // namespace k58::serve
