// The PI-text rule and the call-letter conversions: the PI text is hexadecimal of at most 32
// bits or an error, and every K or W call converts to a PI code and back.
#include <cstdlib>
#include <string>

#include "callsign/callsign.h"
#include "rds/error.h"
#include "rds/pi_text.h"

namespace {

bool IsCall(const std::string& text) {
  if (text.size() != 4) return false;
  const char first = static_cast<char>(text[0] & ~0x20);
  if (first != 'K' && first != 'W') return false;
  for (std::size_t i = 1; i < 4; ++i) {
    const char c = static_cast<char>(text[i] & ~0x20);
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const std::uint16_t pi = k58::PiFromText(text);
    const std::string shown = k58::PiToText(pi);
    if (k58::PiFromText(shown) != pi) std::abort();
    (void)k58::PiToCall(pi);
  } catch (const k58::Error&) {
  }
  const std::uint16_t pi = k58::CallToPi(text);
  if (IsCall(text) && k58::PiToCall(pi) != Upper(text)) std::abort();
  if (!IsCall(text) && text.size() != 4 && pi != 0) std::abort();
  return 0;
}
