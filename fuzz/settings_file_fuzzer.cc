// Settings files as anyone may write them: the reader, the integer rule, and the round trip of
// every file that opens through writing and reading again.
#include <cstdlib>
#include <string>

#include "rds/error.h"
#include "store/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  (void)k58::ReadStoredInteger(content);
  const k58::SettingsFile file = k58::SettingsFile::Parse(content);
  k58::StationSettings settings;
  std::string call_letters;
  try {
    k58::ApplySettingsFile(file, settings, call_letters);
  } catch (const k58::Error&) {
    return 0;  // a PI that is not hexadecimal
  }
  // What opened must save and open again unchanged.
  const std::string saved = k58::FormatSettingsFile(settings);
  k58::StationSettings reread;
  std::string reread_call_letters;
  k58::ApplySettingsFile(k58::SettingsFile::Parse(saved), reread, reread_call_letters);
  if (!(reread == settings) || reread_call_letters != call_letters ||
      k58::FormatSettingsFile(reread) != saved) {
    std::abort();
  }
  return 0;
}
