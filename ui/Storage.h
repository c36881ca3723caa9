#pragma once

#include <QString>
#include <string>

#include "rds/charset.h"

namespace k58 {

// The organisation and application under which the user's settings are kept (on Windows the
// registry key HKEY_CURRENT_USER\Software\Tarquell\confK58, on Linux the XDG configuration).
inline constexpr char kOrganisation[] = "Tarquell";
inline constexpr char kApplication[] = "confK58";
inline constexpr char kModeValueName[] = "RDSMode";
inline constexpr char kLastFolderName[] = "LastFolder";

// The remembered mode: true for RBDS. A missing value, or one that is not text or does not read
// as a non-zero integer, is RDS.
[[nodiscard]] bool LoadRememberedMode();

// Stores the mode as the text "1" or "0". Throws Error "Failed to create key ..." or "Failed to
// set data for 'RDSMode'".
void SaveRememberedMode(bool rbds_mode);

// The folder of the settings file last opened or saved, remembered with the mode; empty when
// none is remembered. Saving it is a convenience: failures are not reported.
[[nodiscard]] QString LoadLastFolder();
void SaveLastFolder(const QString& folder);
// Where a file dialog starts: the remembered folder, or before there is one the user's
// documents folder (the home folder where that does not exist), never the program's.
[[nodiscard]] QString DialogFolder(const QString& last_folder);

// Replaces the file at `path` with `bytes`, or leaves it as it was: the bytes go to a temporary
// file that takes the old one's place only once every byte is written. Throws Error
// "Cannot create file ..." or "Stream write error".
void WriteFileSafely(const QString& path, const std::string& bytes);

// A message of the core as text for the window: UTF-8 where it is valid (paths), otherwise each
// byte as the character a field shows for it (texts of settings files are 8-bit).
[[nodiscard]] QString FromSystemText(const std::string& text);

// The maker's web address the About box opens; a setting with a default.
[[nodiscard]] QString MakerWebAddress();

// The character set the fields show their bytes in, remembered beside the mode as the value
// "Charset" holding its short name ("latin1", "cp1252", "cp1251", "rds"). A missing or unknown
// value is Latin-1, as the window always showed texts.
inline constexpr char kCharsetValueName[] = "Charset";
[[nodiscard]] Charset LoadRememberedCharset();
// Throws Error "Failed to create key ..." or "Failed to set data for 'Charset'", as for the mode.
void SaveRememberedCharset(Charset charset);

}  // namespace k58
