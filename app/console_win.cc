#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/wide_text_win.h"
#include "rds/charset.h"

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

// A console takes characters, not bytes: handed UTF-8 a byte at a time (as the C runtime writes
// an unbuffered stream), it shows each byte of a character as a box of its own. This buffer
// hands it whole characters as UTF-16, holding back the first bytes of a character whose rest
// is still to come.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}
  ~ConsoleBuffer() override {
    WriteWhole();
    if (!pending_.empty()) Write(pending_);  // a cut character shows as what it is
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    WriteWhole();
    return c;
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    pending_.append(bytes, static_cast<std::size_t>(count));
    WriteWhole();
    return count;
  }
  int sync() override { return 0; }  // nothing whole is ever held

 private:
  void WriteWhole() {
    const std::size_t whole = WholeUtf8Length(pending_);
    if (whole == 0) return;
    Write(std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
  }
  void Write(std::string_view utf8) {
    const std::wstring wide = WideFromUtf8(utf8);
    if (wide.empty()) return;
    DWORD written = 0;
    ::WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  }

  HANDLE console_;
  std::string pending_;
};

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// The standard stream writes to the console through a ConsoleBuffer for as long as it lives;
// redirected to a file or a pipe, it is left as it is and writes UTF-8 bytes.
class ConsoleStream {
 public:
  ConsoleStream(std::ostream& stream, DWORD which) : stream_(stream) {
    const HANDLE handle = ::GetStdHandle(which);
    if (!IsConsole(handle)) return;
    stream_.flush();
    buffer_ = std::make_unique<ConsoleBuffer>(handle);
    previous_ = stream_.rdbuf(buffer_.get());
  }
  ~ConsoleStream() {
    if (!buffer_) return;
    stream_.flush();
    stream_.rdbuf(previous_);
  }
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

 private:
  std::ostream& stream_;
  std::unique_ptr<ConsoleBuffer> buffer_;
  std::streambuf* previous_ = nullptr;
};

}  // namespace

// _isatty is no help: it answers 64 rather than 1 for a console, and non-zero for NUL too.
// A console is what has a console mode.
bool StderrIsInteractive() { return IsConsole(::GetStdHandle(STD_ERROR_HANDLE)); }

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails with an error.
void IgnoreBrokenPipes() {}

}  // namespace k58::console

// The wide entry point: the command line as UTF-16 from the system, whatever the ANSI code page,
// handed on as UTF-8. Output to a file or a pipe is written as bytes: the same UTF-8 and LF line
// ends as on other systems. Output to a console goes as whole characters through the console's
// wide-character call; the console is also told that bytes are UTF-8 while the program runs
// (for what the C runtime writes itself), and the user's code page is given back after it.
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
  int status = 0;
  {
    const k58::console::ConsoleStream out(std::cout, STD_OUTPUT_HANDLE);
    const k58::console::ConsoleStream err(std::cerr, STD_ERROR_HANDLE);
    status = RunK58ctl(argc, argv.data());
    std::cout.flush();  // what is still buffered is UTF-8 too
  }
  std::fflush(nullptr);
  if (user_code_page != 0) ::SetConsoleOutputCP(user_code_page);
  return status;
}
