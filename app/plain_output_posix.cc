// A program started from a terminal, a script or a desktop entry has standard output.
#include <cstdio>

#include "app/plain_output.h"

namespace k58 {

void ShowPlainText(const std::string& utf8, const std::string&, bool error) {
  std::fputs(utf8.c_str(), error ? stderr : stdout);
  std::fflush(error ? stderr : stdout);
}

}  // namespace k58
