#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace k58 {

// Why a file could not be opened or read: the system's own text, or "Not a regular file".
class FileFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kNotARegularFile = "Not a regular file";

// A regular file on disk, open for reading. The open looks at the path before it opens it
// (opening a device can have effects of its own, and opening a FIFO waits for a writer) and
// checks afterwards that the file opened is the one it looked at. One implementation per
// platform (POSIX descriptors, Win32 handles with wide paths).
class RegularFile {
 public:
  // Throws FileFailure.
  explicit RegularFile(const std::filesystem::path& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // The size when it was opened: a hint only, since a file may grow.
  [[nodiscard]] std::uint64_t size() const { return size_; }
  // Reads at most n bytes; 0 at the end of the file. Throws FileFailure.
  std::size_t Read(char* buffer, std::size_t n);

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or a Win32 HANDLE
  std::uint64_t size_ = 0;
};

// Puts `content` in place of the file at `path`, whole or not at all: written beside it, flushed
// to the disk, then renamed over it, so that a crash or a power cut at any moment leaves the old
// file or the new one, never a part. Throws FileFailure.
void ReplaceFileContent(const std::filesystem::path& path, std::string_view content);

// A path's bytes as UTF-8 on every platform, for messages.
[[nodiscard]] std::string Utf8Path(const std::filesystem::path& path);
// A path from UTF-8 bytes (the command line's and the window's file names).
[[nodiscard]] std::filesystem::path PathFromUtf8(std::string_view utf8);

}  // namespace k58
