#pragma once

// What was sent through the service, kept across a restart of the service or the computer: a
// file of the service's own (`--state`), never the settings file it was started with, which may
// be read-only to it (a system's configuration) and stays the station's own to edit.
#include <filesystem>
#include <optional>
#include <string>

#include "rds/station_settings.h"

namespace k58::serve {

// The kept file's bytes: the settings file as the window saves it, then "PARSE=n", a line the
// settings-file reader passes over.
[[nodiscard]] std::string KeptContent(const StationSettings& settings);

// The settings of a settings file's bytes, read exactly as the window's Open command and
// `k58ctl send` read a file, with `parse` as the DPS parse mode. Throws Error, in `k58ctl send`'s
// words naming `source`, for what it would refuse: a PI that is no hexadecimal number, a parse
// mode outside 0 to 9, settings that make no image.
[[nodiscard]] StationSettings SettingsOfFile(const std::string& content, int parse,
                                             const std::string& source);

// The same for kept bytes (or a service's answer to SETTINGS, the same bytes), with the parse
// mode they hold.
[[nodiscard]] StationSettings SettingsFromKept(const std::string& content,
                                               const std::string& source);

// Keeps the settings, whole or not at all. Throws FileFailure.
void Keep(const std::filesystem::path& state, const StationSettings& settings);

// The settings kept, when the kept file is newer than the settings file: a settings file edited
// after the last send wins. Nothing when there is no kept file, it is older, or it cannot be
// read or used (the reason in `why`, for the log).
[[nodiscard]] std::optional<StationSettings> KeptSettings(const std::filesystem::path& state,
                                                          const std::filesystem::path& file,
                                                          std::string& why);

}  // namespace k58::serve
