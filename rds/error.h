#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace k58 {

// The one error type of the core. Its message is the system's own text, ready to be shown to the
// user as it stands: the window puts it in the standard error box, the command line on stderr.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A value quoted in a message: its first `max_length` characters, and "..." when it is longer, so
// that a value of any length gives a message that fits a box or a line.
[[nodiscard]] std::string ShortenForMessage(std::string_view value, std::size_t max_length = 32);

// A text for one line of a message, a reply or a log: its control bytes (a line end, a zero
// byte, ESC and the terminal's other escapes) become "?".
[[nodiscard]] std::string OnOneLine(std::string text);

// A byte as two upper-case hexadecimal digits: "0A".
[[nodiscard]] std::string HexByte(std::uint8_t byte);

// The text to show for any exception that ends a command: an Error's own message; for running
// out of memory or an unexpected failure, a sentence that says so.
[[nodiscard]] std::string DescribeError(const std::exception& error);

}  // namespace k58
