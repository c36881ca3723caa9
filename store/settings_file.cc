#include "store/settings_file.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "callsign/callsign.h"
#include "rds/error.h"
#include "rds/image.h"
#include "rds/pi_text.h"
#include "store/regular_file.h"

namespace k58 {
namespace {

char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  return value < base ? value : -1;
}

// The value of a "NAME=value" line when its name is `name`, without regard to case.
std::optional<std::string_view> ValueIfNamed(std::string_view line, std::string_view name) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos || !SameSettingName(line.substr(0, equals), name)) {
    return std::nullopt;
  }
  return line.substr(equals + 1);
}

std::string FullPath(const std::filesystem::path& path) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  return Utf8Path(absolute.empty() ? path : absolute);
}

}  // namespace

bool SameSettingName(std::string_view text, std::string_view name) {
  if (text.size() != name.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ToUpper(text[i]) != ToUpper(name[i])) return false;
  }
  return true;
}

std::int32_t ReadStoredInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return 0;  // no digits

  std::uint64_t magnitude = 0;
  // Decimal must fit the signed range (its negative end one further); hex is a 32-bit pattern.
  const std::uint64_t limit =
      base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) return 0;
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (magnitude > limit) return 0;
  }
  const auto pattern = static_cast<std::uint32_t>(negative ? (0 - magnitude) : magnitude);
  return static_cast<std::int32_t>(pattern);
}

SettingsFile SettingsFile::Parse(std::string content) {
  SettingsFile file;
  file.content_ = std::move(content);
  const std::size_t zero = file.content_.find('\0');
  if (zero != std::string::npos) file.content_.resize(zero);
  return file;
}

std::string SettingsFile::Value(std::string_view name) const {
  for (const std::string& line : set_lines_) {
    if (const auto value = ValueIfNamed(line, name)) return std::string(*value);
  }
  const std::string_view content = content_;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = std::min(content.find_first_of("\r\n", start), content.size());
    if (const auto value = ValueIfNamed(content.substr(start, end - start), name)) {
      return std::string(*value);
    }
    start = end + 1;
    if (end < content.size() && content[end] == '\r' && start < content.size() &&
        content[start] == '\n') {
      ++start;  // CR LF
    }
  }
  return {};
}

int SettingsFile::Index(std::string_view name, int item_count) const {
  const std::int32_t index = ReadStoredInteger(Value(name));
  return (index >= 0 && index < item_count) ? index : kNoSelection;
}

void SettingsFile::SetValue(std::string_view name, std::string_view value) {
  const bool known = std::any_of(key::kAll.begin(), key::kAll.end(),
                                 [name](std::string_view k) { return SameSettingName(k, name); });
  if (!known) throw Error("Unknown setting '" + ShortenForMessage(name) + "'");
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw Error("The value of " + std::string(name) + " cannot hold a line end or a zero byte");
  }
  // The first line with a name counts, so a line at the top overrides the file's own.
  set_lines_.insert(set_lines_.begin(), std::string(name) + "=" + std::string(value));
}

void ApplySettingsFile(const SettingsFile& file, StationSettings& settings,
                       std::string& call_letters) {
  settings.PI = file.Value(key::kPI);
  call_letters = CallLettersForPiText(settings.PI);
  settings.PTY = file.Index(key::kPTY, kPtyItemCount);
  settings.MS = file.Index(key::kMS, static_cast<int>(kMsItems.size()));
  settings.TA = file.Index(key::kTA, static_cast<int>(kTaItems.size()));
  settings.DPSS = file.Index(key::kDPSS, static_cast<int>(kDpssItems.size()));
  settings.TP = file.Index(key::kTP, static_cast<int>(kTpItems.size()));
  settings.DI = file.Index(key::kDI, static_cast<int>(kDiItems.size()));
  // The fields admit 64 characters; a longer text can only come from a file written elsewhere.
  settings.DPS = file.Value(key::kDPS).substr(0, kMaxTextLength);
  settings.TEXT = file.Value(key::kTEXT).substr(0, kMaxTextLength);
  for (int i = 0; i < kAfCount; ++i) settings.AF[i] = file.Index(key::kAF[i], kAfItemCount);
}

std::string FormatSettingsFile(const StationSettings& s) {
  std::string out;
  auto line = [&out](std::string_view name, std::string_view value) {
    out.append(name).append("=").append(value).append("\r\n");
  };
  auto index = [&line](std::string_view name, int value) { line(name, std::to_string(value)); };
  if (!s.PI.empty()) line(key::kPI, s.PI);
  index(key::kPTY, s.PTY);
  index(key::kMS, s.MS);
  index(key::kTA, s.TA);
  index(key::kDPSS, s.DPSS);
  index(key::kTP, s.TP);
  index(key::kDI, s.DI);
  if (!s.DPS.empty()) line(key::kDPS, s.DPS);
  if (!s.TEXT.empty()) line(key::kTEXT, s.TEXT);
  for (int i = 0; i < kAfCount; ++i) index(key::kAF[i], s.AF[i]);
  return out;
}

std::string ReadSettingsFileContent(const std::filesystem::path& path) {
  auto fail = [&path](const std::string& reason) {
    return Error("Cannot open file \"" + FullPath(path) + "\". " + reason);
  };
  try {
    RegularFile file(path);
    auto too_large = [&fail] { return fail("It is larger than 1 MiB, which no settings file is"); };
    if (file.size() > kMaxSettingsFileSize) throw too_large();
    // The size is only a hint (a file may grow, and some report 0): read at most one byte past
    // the limit, which tells a file that is too large.
    std::string content(static_cast<std::size_t>(file.size()) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
      if (used == content.size()) {
        if (content.size() > kMaxSettingsFileSize) throw too_large();
        content.resize(std::min(content.size() * 2 + 4096, kMaxSettingsFileSize + 1));
      }
      const std::size_t got = file.Read(content.data() + used, content.size() - used);
      if (got == 0) break;
      used += got;
    }
    content.resize(used);
    return content;
  } catch (const FileFailure& failure) {
    throw fail(failure.what());
  }
}

void LoadSettingsFile(const std::filesystem::path& path, StationSettings& settings,
                      std::string& call_letters) {
  ApplySettingsFile(SettingsFile::Parse(ReadSettingsFileContent(path)), settings, call_letters);
}

void CheckStoredPi(const std::string& pi, const std::string& source) {
  try {
    (void)PiFromText(pi);
  } catch (const Error&) {
    if (pi.empty()) {
      throw Error(source + ": no PI; the PI code is 4 hexadecimal digits, such as PI=21DB");
    }
    throw Error(source + ": PI '" + ShortenForMessage(pi) +
                "' is not a hexadecimal number; the PI code is 4 hexadecimal digits, such as "
                "PI=21DB");
  }
}

}  // namespace k58
