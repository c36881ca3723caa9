#pragma once

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "link/pages.h"

namespace k58::testing {

// "12 34 1A" -> {0x12, 0x34, 0x1A}
inline std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return bytes;
}

// "FE 00 01" -> the bytes as a string, as a socket or a frame reader takes them.
inline std::string Bytes(const std::string& text) {
  const std::vector<std::uint8_t> bytes = Hex(text);
  return {bytes.begin(), bytes.end()};
}

// The bytes as upper-case hex, so that a failing comparison shows the bytes that differ.
inline std::string HexText(std::span<const std::uint8_t> bytes) { return HexBytes(bytes); }

}  // namespace k58::testing
