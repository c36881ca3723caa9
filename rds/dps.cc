#include "rds/dps.h"

#include <algorithm>

namespace k58 {
namespace {

constexpr std::string_view kLeadIn = "       ";  // 7 spaces: the message enters at the right edge
constexpr std::string_view kFill = "        ";   // 8 spaces

// Where a frame is trimmed for alignment, every control character counts as a blank too.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

void ScrollFrames(std::string_view text, std::size_t step, PsFrameList& frames) {
  const std::size_t n = text.size();
  std::string window(kLeadIn);
  window.append(text);  // n + 7 characters
  std::size_t p = 0;    // 0-based start of the next frame
  for (; p < n; p += step) frames.push_back(window.substr(p, kPsFrameLength));
  // What is left of the window from p on; show it once more, left-aligned, unless the previous
  // frame already ended with the last character.
  const std::size_t rest = n + kLeadIn.size() - p;
  if (step + rest > kPsFrameLength) {
    frames.push_back(window.substr(p, rest) + std::string(kPsFrameLength - rest, ' '));
  }
}

std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

// Packs whole words into raw frames of 1 to 8 characters. A word longer than a frame runs
// through frames of its own, one character further in each.
std::vector<std::string> PackWords(std::string_view text) {
  std::vector<std::string> raw;
  std::string current;
  auto close_current = [&] {
    if (!current.empty()) raw.push_back(std::move(current));
    current.clear();
  };
  for (std::string_view word : SplitWords(text)) {
    if (word.size() > kPsFrameLength) {
      close_current();
      for (std::size_t i = 0; i + kPsFrameLength <= word.size(); ++i) {
        raw.emplace_back(word.substr(i, kPsFrameLength));
      }
    } else if (current.empty()) {
      current = word;
    } else if (current.size() + 1 + word.size() <= kPsFrameLength) {
      current.append(1, ' ').append(word);
    } else {
      close_current();
      current = word;
    }
  }
  close_current();
  return raw;
}

std::string Centre(std::string_view raw) {
  std::size_t length = raw.size();
  while (length > 0 && IsBlank(raw[length - 1])) --length;
  std::string frame((kPsFrameLength - length) / 2, ' ');  // an odd spare space goes right
  frame.append(raw.substr(0, length)).append(kFill);
  frame.resize(kPsFrameLength);
  return frame;
}

std::string AlignLeft(std::string_view raw) {
  std::size_t start = 0;
  while (start < raw.size() && IsBlank(raw[start])) ++start;
  std::string frame(raw.substr(start));
  frame.append(kFill);
  frame.resize(kPsFrameLength);
  return frame;
}

}  // namespace

void ParseDps(std::string_view text, int parse, PsFrameList& frames) {
  frames.clear();
  if (parse >= 1 && parse <= 8) {
    ScrollFrames(text, static_cast<std::size_t>(parse), frames);
    return;
  }
  for (const std::string& raw : PackWords(text)) {
    frames.push_back(parse == kParseLeftAligned ? AlignLeft(raw) : Centre(raw));
  }
}

}  // namespace k58
