#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "rds/error.h"
#include "store/settings_file.h"

namespace k58 {
namespace {

// What cannot be a settings file is refused before a byte of it is read: a FIFO without a writer
// would block the open, a device never ends, a huge file would fill the memory.
TEST(ReadSettingsFileContent, RefusesWhatCannotBeASettingsFile) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("k58_reader_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto fifo = dir / "fifo.trq";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = dir / "huge.trq";
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, std::uintmax_t{2} << 30);  // sparse: takes no disk space
  const auto just_over = dir / "over.trq";
  std::ofstream(just_over, std::ios::binary) << std::string(kMaxSettingsFileSize + 1, '\n');

  const std::pair<std::filesystem::path, std::string> cases[] = {
      {fifo, "Not a regular file"},        {"/dev/zero", "Not a regular file"},
      {"/dev/null", "Not a regular file"}, {dir, "Not a regular file"},
      {huge, "larger than 1 MiB"},         {just_over, "larger than 1 MiB"},
  };
  for (const auto& [path, reason] : cases) {
    try {
      (void)ReadSettingsFileContent(path);
      ADD_FAILURE() << "read " << path;
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_TRUE(message.starts_with("Cannot open file \"" + path.string() + "\". ")) << message;
      EXPECT_NE(message.find(reason), std::string::npos) << message;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace k58
