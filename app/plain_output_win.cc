// A program with a window gets no console of its own: it writes to the output it was given (a
// file, a pipe), else borrows the console of the program that started it, else shows a box.
#include <windows.h>

#include <string>

#include "app/plain_output.h"
#include "app/wide_text_win.h"

namespace k58 {
namespace {

bool Usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// Whole characters to a console, UTF-8 bytes to anything else.
bool WriteTo(HANDLE handle, const std::string& utf8) {
  DWORD mode = 0;
  DWORD written = 0;
  if (::GetConsoleMode(handle, &mode)) {
    std::wstring wide = WideFromUtf8(utf8);
    return ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written,
                           nullptr) != 0;
  }
  return ::WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) != 0;
}

}  // namespace

void ShowPlainText(const std::string& utf8, const std::string& title, bool error) {
  const HANDLE given = ::GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (Usable(given) && WriteTo(given, utf8)) return;
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    const HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    const bool written = Usable(console) && WriteTo(console, "\r\n" + utf8);
    if (Usable(console)) ::CloseHandle(console);
    ::FreeConsole();
    if (written) return;
  }
  ::MessageBoxW(nullptr, WideFromUtf8(utf8).c_str(), WideFromUtf8(title).c_str(),
                MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace k58
