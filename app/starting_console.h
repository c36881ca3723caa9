#pragma once

// What the window's program needs of the console it may have been started from, one file per
// platform.

namespace k58 {

// Makes standard output and error reach the console the program was started from, where the
// program has none of its own: a Windows program with a window gets no console, and what it
// prints would otherwise go nowhere. Where output was redirected, or there is no such console,
// nothing changes (and Qt shows its messages in a box).
void ReachStartingConsole();

}  // namespace k58
