#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "rds/station_settings.h"

namespace k58 {

// The stored value names, in the order a settings file is written.
namespace key {
inline constexpr std::string_view kPI = "PI";
inline constexpr std::string_view kPTY = "PTY";
inline constexpr std::string_view kMS = "MS";
inline constexpr std::string_view kTA = "TA";
inline constexpr std::string_view kDPSS = "DPSS";
inline constexpr std::string_view kTP = "TP";
inline constexpr std::string_view kDI = "DI";
inline constexpr std::string_view kDPS = "DPS";
inline constexpr std::string_view kTEXT = "TEXT";
inline constexpr std::array<std::string_view, kAfCount> kAF = {"AF1", "AF2", "AF3", "AF4",
                                                               "AF5", "AF6", "AF7"};
inline constexpr std::array<std::string_view, 16> kAll = {
    kPI,   kPTY,   kMS,    kTA,    kDPSS,  kTP,    kDI,    kDPS,
    kTEXT, kAF[0], kAF[1], kAF[2], kAF[3], kAF[4], kAF[5], kAF[6]};
}  // namespace key

// Reads a stored integer (a list index, the remembered mode) as a signed 32-bit value: leading
// spaces, an optional sign, then decimal digits, or hexadecimal digits behind "$", "x", "X",
// "0x" or "0X", and nothing after. Hexadecimal of up to 8 digits is a 32-bit pattern, so
// "$FFFFFFFF" is -1. Anything else reads as 0.
[[nodiscard]] std::int32_t ReadStoredInteger(std::string_view text);

// Whether `text` names the setting `name` as a file's lines do: without regard to (ASCII) case.
[[nodiscard]] bool SameSettingName(std::string_view text, std::string_view name);

// The lines of a settings file, looked up by name. The content is kept as one buffer and its lines
// are found when a value is looked up, so a file of many short lines costs no more memory than
// its bytes.
class SettingsFile {
 public:
  // Cuts the content into lines: a line ends at CR LF, CR or LF; a last line without an end
  // counts; a zero byte ends the content.
  [[nodiscard]] static SettingsFile Parse(std::string content);

  // The value of the first line, from the top, whose part before its first "=" equals `name`
  // without regard to case: the rest of that line, unchanged. Empty when no line matches.
  [[nodiscard]] std::string Value(std::string_view name) const;

  // The value read as an index into a list of `item_count` items; kNoSelection when outside it.
  [[nodiscard]] int Index(std::string_view name, int item_count) const;

  // Makes `value` the value of the stored setting `name` (one of the key names), ahead of any
  // line of the file. Throws Error for an unknown name or a value holding a line end or a zero
  // byte, which no settings file line can hold.
  void SetValue(std::string_view name, std::string_view value);

 private:
  std::vector<std::string> set_lines_;  // lines put ahead of the file, the latest first
  std::string content_;
};

// Sets the settings and the call-letters text from a file, in the order the Open command does:
// PI, then the call letters of PI (which throws Error for a PI that is not hexadecimal, leaving
// everything but PI unchanged), then the lists and texts. DPS and TEXT are cut to 64 characters.
// Parse and RbdsMode are not stored in files and stay as they are.
void ApplySettingsFile(const SettingsFile& file, StationSettings& settings,
                       std::string& call_letters);

// Refuses a PI that is no hexadecimal number, as every command that encodes must: the message
// names where it came from (a file's name, a --set) and the value as it was given. Throws Error.
void CheckStoredPi(const std::string& pi, const std::string& source);

// The exact bytes of a settings file for the settings: one "NAME=value" line per stored value,
// each ended by CR LF; empty texts give no line, a list without a selection writes -1.
[[nodiscard]] std::string FormatSettingsFile(const StationSettings& settings);

// No settings file comes near this size: the largest meaningful one holds well under 1 KiB.
inline constexpr std::size_t kMaxSettingsFileSize = 1024 * 1024;

// Reads a settings file whole, refusing what cannot be one before reading it: anything but a
// regular file (a device, a FIFO, a folder) and a file larger than kMaxSettingsFileSize. Never
// blocks on a FIFO or device and never reads more than the limit. Throws Error
// "Cannot open file "<full path>". <reason>".
[[nodiscard]] std::string ReadSettingsFileContent(const std::filesystem::path& path);

// Reads a settings file and applies it on top of `settings` (see ApplySettingsFile).
void LoadSettingsFile(const std::filesystem::path& path, StationSettings& settings,
                      std::string& call_letters);

}  // namespace k58
