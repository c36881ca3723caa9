#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace k58 {

// The text for a PI code that has no call letters.
inline constexpr std::string_view kNoCallLetters = "####";

struct FixedCall {
  std::uint16_t pi;
  std::string_view call_letters;
};

// PI codes whose call letters do not follow from the NRSC-4 computation (three-letter calls,
// Canadian stations), sorted by PI code.
extern const std::array<FixedCall, 89> FixedCallTable;

// NRSC-4: four call letters beginning with K or W to a PI code; 0 when the text cannot be
// converted. Places two to four are not checked to be letters.
[[nodiscard]] std::uint16_t CallToPi(std::string_view call_letters);

// A PI code to its call letters, or "####".
[[nodiscard]] std::string PiToCall(std::uint16_t pi);

// What the PI-to-call-letters button shows for the PI field's text; throws Error when the text
// is not a hexadecimal number.
[[nodiscard]] std::string CallLettersForPiText(std::string_view pi_text);

// What the call-letters-to-PI button writes into the PI field: four upper-case hex digits.
[[nodiscard]] std::string PiTextForCallLetters(std::string_view call_letters);

}  // namespace k58
