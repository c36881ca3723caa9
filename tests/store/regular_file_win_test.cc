// The settings-file reader's Windows side: wide paths, device names, pipes and folders.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

#include "rds/error.h"
#include "store/regular_file.h"
#include "store/settings_file.h"

namespace k58 {
namespace {

std::string ReadError(const std::filesystem::path& path) {
  try {
    (void)ReadSettingsFileContent(path);
  } catch (const Error& e) {
    return e.what();
  }
  return "read " + Utf8Path(path);
}

// Device names reach a device wherever the path points; a pipe would wait for its writer, and
// one opened at all has given its instance away. "\\?\" names a disk file only with a drive or
// a share after it.
TEST(ReadSettingsFileContent, RefusesDevicesPipesAndFolders) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("k58_reader_test_" + std::to_string(::GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  const std::wstring pipe_id = L"pipe\\k58_reader_test_" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring pipe_name = L"\\\\.\\" + pipe_id;
  // Not waiting: ConnectNamedPipe then tells whether anyone opened it.
  HANDLE pipe = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                   PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const auto huge = dir / "huge.trq";
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, std::uintmax_t{2} << 30);

  const std::pair<std::filesystem::path, std::string> cases[] = {
      {L"NUL", "Not a regular file"},
      {L"CON", "Not a regular file"},
      {L"COM7", "Not a regular file"},
      {dir / L"nul.trq", "Not a regular file"},
      {pipe_name, "Not a regular file"},
      {dir, "Not a regular file"},
      {huge, "larger than 1 MiB"},
      {L"\\\\?\\" + pipe_id, "Not a regular file"},
      {L"\\\\?\\GLOBALROOT\\Device\\Null", "Not a regular file"},
      {L"//?/GLOBALROOT/Device/Null", "Not a regular file"},
  };
  for (const auto& [path, reason] : cases) {
    const std::string message = ReadError(path);
    EXPECT_TRUE(message.starts_with("Cannot open file \"")) << message;
    EXPECT_NE(message.find(reason), std::string::npos) << message;
  }
  const BOOL connected = ::ConnectNamedPipe(pipe, nullptr);
  const DWORD pipe_state = ::GetLastError();
  EXPECT_FALSE(connected);
  EXPECT_EQ(pipe_state, static_cast<DWORD>(ERROR_PIPE_LISTENING)) << "the pipe was opened";
  const auto plain = dir / "plain.trq";
  std::ofstream(plain) << "x";
  EXPECT_EQ(ReadSettingsFileContent(L"\\\\?\\" + plain.wstring()), "x");
  ::CloseHandle(pipe);
  std::filesystem::remove_all(dir);
}

// Names outside the ANSI code page (Cyrillic, CJK, an emoji beyond the BMP), given as UTF-8 the
// way the command line hands them on, open and appear in messages as UTF-8.
TEST(ReadSettingsFileContent, WidePathsFromUtf8) {
  const std::string name =
      "\xD0\xA1\xD1\x82\xD0\xB0\xD0\xBD\xD1\x86\xD0\xB8\xD1\x8F_"
      "\xE6\x97\xA5\xE6\x9C\xAC_\xF0\x9F\x93\xBB.trq";
  const auto path = std::filesystem::temp_directory_path() / PathFromUtf8(name);
  std::ofstream(path, std::ios::binary) << "PI=21DB\r\n";
  EXPECT_EQ(SettingsFile::Parse(ReadSettingsFileContent(path)).Value("PI"), "21DB");
  std::filesystem::remove(path);
  const std::string message = ReadError(path);
  EXPECT_NE(message.find(name + "\". No such file or directory"), std::string::npos) << message;
}

}  // namespace
}  // namespace k58
