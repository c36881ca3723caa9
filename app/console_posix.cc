#include <unistd.h>

#include <csignal>

#include "app/console.h"

namespace k58::console {

bool StderrIsInteractive() { return ::isatty(STDERR_FILENO) == 1; }

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace k58::console

// Arguments arrive as the bytes the shell passed: UTF-8 under the usual locales.
int main(int argc, char** argv) { return RunK58ctl(argc, argv); }
