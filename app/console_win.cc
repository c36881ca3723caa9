#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/console.h"

namespace k58::console {
namespace {

std::string Utf8(const wchar_t* wide) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
  utf8.pop_back();  // the terminating zero
  return utf8;
}

}  // namespace

// _isatty is no help: it answers 64 rather than 1 for a console, and non-zero for NUL too.
// A console is what has a console mode.
bool StderrIsInteractive() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails with an error.
void IgnoreBrokenPipes() {}

}  // namespace k58::console

// The wide entry point: the command line as UTF-16 from the system, whatever the ANSI code page,
// handed on as UTF-8. Output is written as bytes: the same UTF-8 and LF line ends as on other
// systems, with the console told that the bytes are UTF-8 while the program runs; the user's
// code page is given back after it.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(k58::console::Utf8(wargv[i]));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const UINT user_code_page = ::GetConsoleOutputCP();  // 0 without a console
  if (user_code_page != 0) ::SetConsoleOutputCP(CP_UTF8);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  const int status = RunK58ctl(argc, argv.data());
  std::cout.flush();  // what is still buffered is UTF-8 too
  std::fflush(nullptr);
  if (user_code_page != 0) ::SetConsoleOutputCP(user_code_page);
  return status;
}
