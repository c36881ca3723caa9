#include "serve/kept_settings.h"

#include <system_error>

#include "rds/dps.h"
#include "rds/error.h"
#include "rds/image.h"
#include "store/regular_file.h"
#include "store/settings_file.h"

namespace k58::serve {
namespace {

constexpr std::string_view kParseLine = "PARSE=";

int KeptParse(const std::string& content) {
  const std::size_t at = content.find(std::string("\r\n").append(kParseLine));
  if (at == std::string::npos || at + 2 + kParseLine.size() >= content.size()) return 0;
  const char digit = content[at + 2 + kParseLine.size()];
  return digit >= '0' && digit <= '9' ? digit - '0' : 0;
}

}  // namespace

StationSettings SettingsOfFile(const std::string& content, int parse, const std::string& source) {
  const SettingsFile file = SettingsFile::Parse(content);
  CheckStoredPi(file.Value(key::kPI), source);
  StationSettings settings;
  std::string call_letters;
  ApplySettingsFile(file, settings, call_letters);
  if (parse < 0 || parse > 9) throw Error("The parse mode must be 0 to 9");
  settings.Parse = parse;
  PsFrameList frames;
  (void)BuildImage(settings, frames);
  return settings;
}

StationSettings SettingsFromKept(const std::string& content, const std::string& source) {
  return SettingsOfFile(content, KeptParse(content), source);
}

std::string KeptContent(const StationSettings& settings) {
  return FormatSettingsFile(settings) + std::string(kParseLine) + std::to_string(settings.Parse) +
         "\r\n";
}

void Keep(const std::filesystem::path& state, const StationSettings& settings) {
  ReplaceFileContent(state, KeptContent(settings));
}

std::optional<StationSettings> KeptSettings(const std::filesystem::path& state,
                                            const std::filesystem::path& file, std::string& why) {
  std::error_code error;
  const auto kept_time = std::filesystem::last_write_time(state, error);
  if (error) return std::nullopt;  // nothing sent yet
  const auto file_time = std::filesystem::last_write_time(file, error);
  if (!error && file_time > kept_time) {
    why = "the settings file is newer";
    return std::nullopt;
  }
  try {
    return SettingsFromKept(ReadSettingsFileContent(state), Utf8Path(state));
  } catch (const std::exception& failure) {
    why = failure.what();
    return std::nullopt;
  }
}

}  // namespace k58::serve
