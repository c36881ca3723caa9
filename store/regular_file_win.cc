#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "store/regular_file.h"

namespace k58 {
namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The common failures in the same words as on other systems; the rest in the system's own.
FileFailure SystemFailure(DWORD error = ::GetLastError()) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return FileFailure(std::strerror(ENOENT));
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return FileFailure(std::strerror(EACCES));
    default:
      break;
  }
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = length > 0 ? std::wstring(text, length) : L"Error " + std::to_wstring(error);
  ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) {
    wide.pop_back();
  }
  return FileFailure(Utf8Path(std::filesystem::path(wide)));
}

// Volume and file index: what identifies a file on Windows (st_ino is always 0 there).
struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A disk file that is no folder, and its identity; throws otherwise.
FileIdentity IdentifyDiskFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) != FILE_TYPE_DISK) throw FileFailure(kNotARegularFile);
  if (!::GetFileInformationByHandle(file, &info)) throw SystemFailure();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw FileFailure(kNotARegularFile);
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  [[nodiscard]] HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

HANDLE OpenPath(const std::wstring& path, DWORD access) {
  // Others may go on reading, writing and renaming; a folder opens only with backup semantics,
  // which is not asked for, so a folder fails here.
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

wchar_t AsciiUpper(wchar_t c) {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Device names (NUL, CON, COM1, \\.\pipe\...) resolve into the device namespace, and a
// "\\?\" path reaches any object there (\\?\pipe\..., \\?\GLOBALROOT\...): no disk file,
// and opening one can have effects of its own (a pipe gives its one instance away). Of those
// forms only a drive's (\\?\C:\...) and a share's (\\?\UNC\...) name disk files.
bool NamesADevice(const std::wstring& path) {
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  full.resize(length);
  if (full.starts_with(L"\\\\.\\")) return true;
  if (!full.starts_with(L"\\\\?\\")) return false;
  const std::wstring_view rest = std::wstring_view(full).substr(4);
  const bool drive = rest.size() >= 3 && AsciiUpper(rest[0]) >= L'A' &&
                     AsciiUpper(rest[0]) <= L'Z' && rest[1] == L':' && rest[2] == L'\\';
  const bool share = rest.size() >= 4 && AsciiUpper(rest[0]) == L'U' &&
                     AsciiUpper(rest[1]) == L'N' && AsciiUpper(rest[2]) == L'C' && rest[3] == L'\\';
  return !drive && !share;
}

}  // namespace

RegularFile::RegularFile(const std::filesystem::path& path) {
  const std::wstring wide = path.native();
  if (NamesADevice(wide)) throw FileFailure(kNotARegularFile);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw SystemFailure();
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw FileFailure(kNotARegularFile);
  // Looked at through a handle that reads nothing, then opened for reading: the same file still.
  const ScopedHandle looked(OpenPath(wide, FILE_READ_ATTRIBUTES));
  if (looked.get() == INVALID_HANDLE_VALUE) throw SystemFailure();
  const FileIdentity before = IdentifyDiskFile(looked.get());
  ScopedHandle opened(OpenPath(wide, GENERIC_READ));
  if (opened.get() == INVALID_HANDLE_VALUE) throw SystemFailure();
  if (IdentifyDiskFile(opened.get()) != before) throw FileFailure(kNotARegularFile);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(opened.get(), &size)) throw SystemFailure();
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  handle_ = reinterpret_cast<std::intptr_t>(opened.release());
}

RegularFile::~RegularFile() { ::CloseHandle(AsHandle(handle_)); }

std::size_t RegularFile::Read(char* buffer, std::size_t n) {
  DWORD got = 0;
  const DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!::ReadFile(AsHandle(handle_), buffer, chunk, &got, nullptr)) throw SystemFailure();
  return got;
}

void ReplaceFileContent(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path temporary = path.wstring() + L".new";
  const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw SystemFailure();
  const auto fail = [&] {
    const FileFailure failure = SystemFailure();
    ::CloseHandle(file);
    ::DeleteFileW(temporary.c_str());
    throw failure;
  };
  for (std::string_view rest = content; !rest.empty();) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
    if (!::WriteFile(file, rest.data(), chunk, &written, nullptr) || written == 0) fail();
    rest.remove_prefix(written);
  }
  if (!::FlushFileBuffers(file)) fail();
  ::CloseHandle(file);
  if (!::MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const FileFailure failure = SystemFailure();
    ::DeleteFileW(temporary.c_str());
    throw failure;
  }
}

}  // namespace k58
