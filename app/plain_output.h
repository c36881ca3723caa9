#pragma once

// Where the window's program writes the text of --help and --version, one file per platform:
// standard output where it has one, else the console it was started from, else (a Windows
// program started from Explorer or a shortcut, which has neither) a message box.
#include <string>

namespace k58 {

// `utf8` on standard output (`error`: standard error), or where the platform shows it instead.
// `title` is the message box's caption.
void ShowPlainText(const std::string& utf8, const std::string& title, bool error);

}  // namespace k58
