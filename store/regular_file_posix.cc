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

}  // namespace k58
