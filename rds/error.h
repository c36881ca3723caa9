#pragma once

#include <stdexcept>
#include <string>

namespace k58 {

// The one error type of the core. Its message is the system's own text, ready to be shown to the
// user as it stands: the window puts it in the standard error box, the command line on stderr.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace k58
