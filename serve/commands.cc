/*
 * Bytes from a client become lines in LineReader, FileCollector claims the lines that belong to a
 * sent settings file, and ParseCommand reads an ordinary line as a command. A command that sets a
 * value goes to LiveSettings, which changes a copy of what is on air, lays it out as an image to
 * prove it can be encoded, and only then puts the copy in force. A refusal is thrown as Error
 * before that last step, so the state held stays as it was. ChangedNames compares two such states
 * for reporting.
 */
#include "serve/commands.h"

#include <algorithm>
#include <array>
#include <utility>

#include "rds/dps.h"
#include "rds/error.h"
#include "rds/image.h"
#include "store/settings_file.h"

namespace k58::serve {
namespace {

// Changes only a to z, byte by byte, so UTF-8 and other 8-bit bytes come through unaltered
// whatever the locale.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// What playout systems call the two texts.
struct Alias {
  std::string_view alias;
  std::string_view name;
};
constexpr std::array<Alias, 2> kAliases = {{{"RT", key::kTEXT}, {"PS", key::kDPS}}};

// A value quoted in a refusal: control bytes (a zero byte included, which would end the message
// early) as "?", and cut short.
std::string Quoted(std::string_view value) { return OnOneLine(ShortenForMessage(value)); }

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A number as the settings file writes one: decimal digits, or hexadecimal digits behind "$",
// "x" or "0x". The file reader takes anything else as 0 and a number outside its list as no
// selection; a live value is new input and is refused for either.
bool IsNumberText(std::string_view text) {
  // Holds `text` by reference, so it judges what is left once a prefix is removed: a lone "$" is
  // empty and refused. The limit of 8 digits, prefix not counted, keeps the number within 32 bits.
  const auto all_of = [&text](bool (*digit)(char)) {
    return !text.empty() && text.size() <= 8 && std::all_of(text.begin(), text.end(), digit);
  };
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    return all_of(IsHexDigit);
  }
  if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
    text.remove_prefix(1);
    return all_of(IsHexDigit);
  }
  return all_of([](char c) { return c >= '0' && c <= '9'; });
}

struct ListSize {
  std::string_view name;
  int items;
};
// Valid values run from 0 to items - 1. A name missing here passes CheckLiveValue unchecked unless
// it has a branch of its own there, so a new list setting needs an entry.
constexpr std::array<ListSize, 13> kLists = {{
    {key::kPTY, kPtyItemCount},
    {key::kMS, static_cast<int>(kMsItems.size())},
    {key::kTA, static_cast<int>(kTaItems.size())},
    {key::kDPSS, static_cast<int>(kDpssItems.size())},
    {key::kTP, static_cast<int>(kTpItems.size())},
    {key::kDI, static_cast<int>(kDiItems.size())},
    {key::kAF[0], kAfItemCount},
    {key::kAF[1], kAfItemCount},
    {key::kAF[2], kAfItemCount},
    {key::kAF[3], kAfItemCount},
    {key::kAF[4], kAfItemCount},
    {key::kAF[5], kAfItemCount},
    {key::kAF[6], kAfItemCount},
}};

// Refuses a live value that the settings-file reader would reinterpret rather than read.
void CheckLiveValue(std::string_view name, std::string_view value) {
  if (name == key::kPI) {
    if (value.size() != 4 || !std::all_of(value.begin(), value.end(), IsHexDigit)) {
      throw Error("PI must be 4 hexadecimal digits, not '" + Quoted(value) + "'");
    }
    return;
  }
  // Texts are checked as they are fitted to the station (FitLiveText).
  if (name == key::kDPS || name == key::kTEXT) return;
  for (const ListSize& list : kLists) {
    if (list.name != name) continue;
    // The form is tested first because the reader would turn "abc" into a valid 0. With 32 items,
    // "$1F" is 31 and passes, while "32" is refused.
    if (!IsNumberText(value) || ReadStoredInteger(value) < 0 ||
        ReadStoredInteger(value) >= list.items) {
      throw Error(std::string(name) + " must be a number from 0 to " +
                  std::to_string(list.items - 1) + ", not '" + Quoted(value) + "'");
    }
  }
}

std::string SettingName(std::string_view name) {
  std::string upper = Upper(name);
  // FileKeyOf hands back its argument when there is no alias, so a difference means an alias
  // matched: "rt" gives TEXT here, while "text" falls through to the search in capitals.
  if (const std::string_view key = FileKeyOf(name); key != name) return std::string(key);
  if (upper == kParseName) return upper;
  if (std::find(key::kAll.begin(), key::kAll.end(), upper) == key::kAll.end()) {
    throw Error("Unknown setting '" + Quoted(name) + "'");
  }
  return upper;
}

int ParseMode(std::string_view value) {
  if (value.size() != 1 || value[0] < '0' || value[0] > '9') {
    throw Error("The parse mode must be 0 to 9, not '" + Quoted(value) + "'");
  }
  return value[0] - '0';
}

}  // namespace

// The view returned for a name without an alias points into the caller's own bytes and lives only
// as long as they do.
std::string_view FileKeyOf(std::string_view name) {
  const std::string upper = Upper(name);
  for (const Alias& alias : kAliases) {
    if (upper == alias.alias) return alias.name;
  }
  return name;
}

// Splits at the first '=', so "TEXT=a=b" carries the value "a=b". Nothing is trimmed: "STATUS "
// with a trailing space is unknown. The value is not checked until LiveSettings::Set.
Command ParseCommand(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    const std::string word = Upper(line);
    if (word == "STATUS") return {Command::Kind::kStatus, {}, {}};
    if (word == "SHOW") return {Command::Kind::kShow, {}, {}};
    if (word == "ENCODER") return {Command::Kind::kEncoder, {}, {}};
    if (word == "SETTINGS") return {Command::Kind::kSettings, {}, {}};
    throw Error("Unknown command '" + Quoted(line) + "'");
  }
  return {Command::Kind::kSet, SettingName(line.substr(0, equals)),
          std::string(line.substr(equals + 1))};
}

EncoderImage BuildOnAirImage(const OnAir& on_air, bool text_ab) {
  if (on_air.static_ps) return LayOutImage(on_air.settings, {*on_air.static_ps}, text_ab);
  PsFrameList frames;
  return BuildImage(on_air.settings, frames, text_ab);
}

bool IsHttpLine(std::string_view line) {
  // A method is a token of capitals; the request line ends with the protocol's version.
  const std::size_t space = line.find(' ');
  // The '=' of a command keeps its value from matching: in "TEXT=NEW HTTP/1.1" the part before the
  // first space is not all capitals.
  if (space != std::string_view::npos && space > 0 &&
      std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(space),
                  [](char c) { return c >= 'A' && c <= 'Z'; }) &&
      line.find(" HTTP/1.", space) != std::string_view::npos) {
    return true;
  }
  // A header's name is a token of letters, digits and dashes; no command has ':' in its name.
  const std::size_t colon = line.find(':');
  // A line of a sent file has its ':' at position 0 and so is no header; "TEXT=Now: news" fails on
  // the '=' before the colon.
  return colon != std::string_view::npos && colon > 0 &&
         std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-';
         });
}

// `base` is copied into base_ and then moved into on_air_, which relies on base_ being declared
// first in the class. The other way round, base_ would copy a moved-from object.
LiveSettings::LiveSettings(StationSettings base, TextRules rules)
    : base_(base), on_air_{std::move(base), std::nullopt}, rules_(rules) {}

// `name` must be in the form ParseCommand gives, a key in capitals with aliases resolved, since it
// is compared exactly.
TextNotes LiveSettings::Set(std::string_view name, std::string_view value) {
  OnAir next = on_air_;
  TextNotes notes;
  if (name == kParseName) {
    next.settings.Parse = ParseMode(value);
  } else {
    CheckLiveValue(name, value);
    std::string stored(value);
    if (name == key::kDPS || name == key::kTEXT) {
      FittedBytes fitted = FitLiveText(name, value, rules_);
      notes = std::move(fitted.notes);
      stored = std::move(fitted.bytes);
      if (stored.empty()) stored = name == key::kDPS ? base_.DPS : base_.TEXT;
    }
    // Through the file reader itself, so that every rule of a file line holds for a command.
    SettingsFile file = SettingsFile::Parse(FormatSettingsFile(on_air_.settings));
    file.SetValue(name, stored);
    std::string call_letters;
    ApplySettingsFile(file, next.settings, call_letters);
  }
  // Cleared before the trial image, so that the check sees the frames that would really go on air.
  // An emptied PS also comes through here and ends a static one.
  if (name == kParseName || name == key::kDPS) next.static_ps.reset();
  (void)BuildOnAirImage(next);  // refuses what an upload would refuse
  on_air_ = std::move(next);
  return notes;
}

bool LiveSettings::RestoreText() {
  // Compares the texts, not where they came from: a live text equal to the file's counts as
  // already restored.
  if (on_air_.settings.TEXT == base_.TEXT) return false;
  OnAir next = on_air_;
  next.settings.TEXT = base_.TEXT;
  (void)BuildOnAirImage(next);
  on_air_ = std::move(next);
  return true;
}

// base_ is left alone, so an emptied text still goes back to the file's. Unlike in Set, a new
// parse mode here does not end a static PS.
void LiveSettings::Replace(StationSettings next, std::optional<std::string> static_ps) {
  if (static_ps) next.DPS = *static_ps;  // what a file or SHOW says of the PS
  OnAir on_air{std::move(next), static_ps ? std::move(static_ps) : on_air_.static_ps};
  (void)BuildOnAirImage(on_air);
  on_air_ = std::move(on_air);
}

std::vector<std::string_view> ChangedNames(const StationSettings& before,
                                           const StationSettings& after) {
  // Entry i must stand for key::kAll[i], as the loop below takes the name by index. An entry left
  // out at the end would compile and count as unchanged.
  const std::array<bool, key::kAll.size()> differs = {
      before.PI != after.PI,       before.PTY != after.PTY,     before.MS != after.MS,
      before.TA != after.TA,       before.DPSS != after.DPSS,   before.TP != after.TP,
      before.DI != after.DI,       before.DPS != after.DPS,     before.TEXT != after.TEXT,
      before.AF[0] != after.AF[0], before.AF[1] != after.AF[1], before.AF[2] != after.AF[2],
      before.AF[3] != after.AF[3], before.AF[4] != after.AF[4], before.AF[5] != after.AF[5],
      before.AF[6] != after.AF[6]};
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < differs.size(); ++i) {
    if (differs[i]) names.push_back(key::kAll[i]);
  }
  if (before.Parse != after.Parse) names.push_back(kParseName);
  return names;
}

std::vector<std::string_view> ChangedNames(const OnAir& before, const OnAir& after) {
  std::vector<std::string_view> names = ChangedNames(before.settings, after.settings);
  if (before.static_ps == after.static_ps ||
      std::find(names.begin(), names.end(), key::kDPS) != names.end()) {
    return names;
  }
  // In the order of the file: before the first name that comes after DPS there.
  const auto file_position = [](std::string_view name) {
    // PARSE is not in key::kAll, so its position is the array's size and it sorts after DPS. A
    // static PS added to {TEXT, PARSE} gives {DPS, TEXT, PARSE}.
    return std::find(key::kAll.begin(), key::kAll.end(), name) - key::kAll.begin();
  };
  const auto after_dps = std::find_if(names.begin(), names.end(), [&](std::string_view name) {
    return file_position(name) > file_position(key::kDPS);
  });
  names.insert(after_dps, key::kDPS);
  return names;
}

// Moves between idle, collecting and skipping. Skipping is tested first, so even a new SEND is
// passed over until the refused file's END.
FileCollector::Step FileCollector::Take(const std::string& line, bool too_long) {
  if (skipping_) {
    // The rest of a refused file, up to its END, is no command.
    if (!too_long && Upper(line) == "END") skipping_ = false;
    return Step::kTaken;
  }
  if (!collecting_) {
    const std::string word = Upper(line.substr(0, 5));
    // A bare "SEND" is claimed so that it gets the usage message, while "SENDER" is left to the
    // ordinary commands.
    if (too_long || (word != "SEND" && word != "SEND ")) return Step::kNotMine;
    if (line.size() != 6 || line[5] < '0' || line[5] > '9') {
      return Refuse("SEND needs the DPS parse mode, 0 to 9: SEND 0");
    }
    collecting_ = true;
    parse_ = line[5] - '0';
    // Cleared here rather than at END, because the caller reads content() after kDone.
    content_.clear();
    return Step::kTaken;
  }
  if (too_long)
    return Refuse("A line of the file sent is longer than " + std::to_string(kMaxLineLength) +
                  " bytes");
  // A file line that reads END arrives as ":END" and so cannot close the file early.
  if (Upper(line) == "END") {
    collecting_ = false;
    return Step::kDone;
  }
  if (!line.starts_with(':')) return Refuse("Each line of the file sent starts with ':', then END");
  // The ':' is dropped and CR LF added, a net gain of one byte: ":PI=1234" has 8 bytes and stores
  // 9.
  if (content_.size() + line.size() + 1 > kMaxFile) {
    return Refuse("The file sent is larger than " + std::to_string(kMaxFile / 1024) + " KiB");
  }
  content_.append(line, 1).append("\r\n");
  return Step::kTaken;
}

FileCollector::Step FileCollector::Refuse(std::string reason) {
  // Must come before collecting_ is cleared: it records whether a file was under way, whose
  // remaining lines have to be skipped.
  skipping_ = collecting_;
  collecting_ = false;
  // The swap releases the memory, up to 64 KiB, which clear() could keep.
  std::string().swap(content_);
  reason_ = std::move(reason);
  return Step::kRefused;
}

// Call again with the remaining bytes until all are taken. "A\r\nB" goes in three calls: 2 bytes
// giving "A", 1 byte giving no line, then 1 byte that leaves "B" under way.
std::size_t LineReader::Take(std::string_view bytes, std::optional<Line>& line) {
  line.reset();
  if (bytes.empty()) return 0;
  // The flag is used up by the next byte whatever it is, so only an LF directly behind the CR is
  // swallowed. An empty chunk returns earlier and leaves it set.
  if (std::exchange(after_cr_, false) && bytes.front() == '\n') return 1;
  const std::size_t end = bytes.find_first_of("\r\n");
  const std::size_t taken = end == std::string_view::npos ? bytes.size() : end + 1;
  if (!too_long_) {
    // Without a line end, `end` is npos and the minimum is the whole chunk; otherwise it leaves
    // out the line end itself.
    text_.append(bytes.substr(0, std::min(taken, end)));
    if (text_.size() > kMaxLineLength) {
      // From here on the line's bytes are counted as taken but not stored, until its end resets
      // the flag. A line of exactly 1024 bytes still passes.
      too_long_ = true;
      std::string().swap(text_);
    }
  }
  if (end != std::string_view::npos) {
    after_cr_ = bytes[end] == '\r';
    line = End();
  }
  return taken;
}

std::optional<LineReader::Line> LineReader::Finish() {
  // What follows is separate input, so an LF at its start ends a line of its own.
  after_cr_ = false;
  if (!partial()) return std::nullopt;
  return End();
}

LineReader::Line LineReader::End() {
  Line line{too_long_ ? std::string() : std::move(text_), too_long_};
  // A moved-from string has no guaranteed content, and partial() relies on this one being empty
  // between lines.
  text_.clear();
  too_long_ = false;
  return line;
}

}  // namespace k58::serve
