// A program with a window gets no console of its own; it can borrow its parent's.
#include <windows.h>

#include <cstdio>

#include "app/starting_console.h"

namespace k58 {
namespace {

bool HasOutput(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

void ReachStartingConsole() {
  // Redirected output (a file, a pipe) is already where it should be.
  if (HasOutput(STD_OUTPUT_HANDLE) || HasOutput(STD_ERROR_HANDLE)) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from Explorer: a box it is
  std::FILE* ignored = nullptr;
  ::freopen_s(&ignored, "CONOUT$", "w", stdout);
  ::freopen_s(&ignored, "CONOUT$", "w", stderr);
}

}  // namespace k58
