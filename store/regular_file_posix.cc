#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/regular_file.h"

namespace k58 {
namespace {

FileFailure SystemFailure() { return FileFailure(std::strerror(errno)); }

}  // namespace

RegularFile::RegularFile(const std::filesystem::path& path) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) throw SystemFailure();
  if (!S_ISREG(before.st_mode)) throw FileFailure(kNotARegularFile);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw SystemFailure();
  // The same file still, not one put in its place since.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const FileFailure failure = SystemFailure();
    ::close(fd);
    throw failure;
  }
  if (!S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
      opened.st_ino != before.st_ino) {
    ::close(fd);
    throw FileFailure(kNotARegularFile);
  }
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(opened.st_size);
}

RegularFile::~RegularFile() { ::close(static_cast<int>(handle_)); }

std::size_t RegularFile::Read(char* buffer, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buffer, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw SystemFailure();
  }
}

void ReplaceFileContent(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path temporary = path.string() + ".new";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) throw SystemFailure();
  const auto fail = [&] {
    const FileFailure failure = SystemFailure();
    ::close(fd);
    ::unlink(temporary.c_str());
    throw failure;
  };
  for (std::string_view rest = content; !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail();
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) fail();
  if (::close(fd) != 0) {
    const FileFailure failure = SystemFailure();
    ::unlink(temporary.c_str());
    throw failure;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const FileFailure failure = SystemFailure();
    ::unlink(temporary.c_str());
    throw failure;
  }
  // The rename itself reaches the disk with its folder.
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

}  // namespace k58
