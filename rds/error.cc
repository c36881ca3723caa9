#include "rds/error.h"

#include <new>

namespace k58 {

std::string ShortenForMessage(std::string_view value, std::size_t max_length) {
  if (value.size() <= max_length) return std::string(value);
  return std::string(value.substr(0, max_length)) + "...";
}

std::string OnOneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

std::string HexByte(std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 0xF]};
}

std::string DescribeError(const std::exception& error) {
  if (dynamic_cast<const Error*>(&error) != nullptr) return error.what();
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    return "Out of memory: the command was stopped";
  }
  return std::string("Unexpected error: ") + error.what();
}

}  // namespace k58
