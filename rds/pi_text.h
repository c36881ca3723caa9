#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace k58 {

// Reads the text of the PI field as a PI code: one or more hexadecimal digits of either case and
// nothing else, whose value fits in 32 bits (leading zeros do not count); the PI code is the low
// 16 bits, so "12345" means 0x2345. Anything else throws Error with the message
// "'$<text>' is not a valid integer value".
[[nodiscard]] std::uint16_t PiFromText(std::string_view text);

// A PI code as the PI field shows it: four upper-case hexadecimal digits.
[[nodiscard]] std::string PiToText(std::uint16_t pi);

}  // namespace k58
