#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace k58 {

inline constexpr std::size_t kPsFrameLength = 8;

// The frames of the dynamic PS message, each exactly 8 characters, in display order.
using PsFrameList = std::vector<std::string>;

// The parse modes: 0 packs whole words centred, 9 packs whole words left-aligned, and 1 to 8
// scroll the message in from the right edge by that many characters per frame.
inline constexpr int kParseCentred = 0;
inline constexpr int kParseLeftAligned = 9;

// Empties `frames` and fills it with the frames of `text` under the parse mode (0 to 9).
// In the word modes trailing spaces are dropped like every other separating space.
void ParseDps(std::string_view text, int parse, PsFrameList& frames);

}  // namespace k58
