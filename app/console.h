#pragma once

// What k58ctl needs of the platform it runs on, one implementation file per platform: the entry
// point that hands k58ctl its arguments as UTF-8 with standard output and error ready to take
// UTF-8 bytes unchanged (no line-end translation), and the questions the commands ask of the
// console.

// k58ctl's own entry, called by the platform's main with UTF-8 arguments.
int RunK58ctl(int argc, char** argv);

namespace k58::console {

// True when standard error is an interactive console or terminal (not a file, pipe or NUL), where
// a progress bar that redraws itself can be shown.
[[nodiscard]] bool StderrIsInteractive();

// A reader of the output that goes away must not end the program: writes fail instead.
void IgnoreBrokenPipes();

}  // namespace k58::console
