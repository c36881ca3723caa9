// A program started from a terminal writes to it already.
#include "app/starting_console.h"

namespace k58 {

void ReachStartingConsole() {}

}  // namespace k58
