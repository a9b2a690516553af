#include "settings/number.h"

#include <cstdint>

namespace tesmira {

namespace {

// The value of one hexadecimal digit, or -1 for any other byte.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The left shift a multiplier byte selects, or 0 for none.
unsigned multiplier_shift(char c) {
  switch (c) {
    case 'k':
    case 'K':
      return 10;
    case 'm':
    case 'M':
      return 20;
    case 'g':
    case 'G':
      return 30;
    default:
      return 0;
  }
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_whole_number(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
    text.remove_prefix(2);
    if (text.empty()) return false;
    for (char c : text) {
      if (hex_digit(c) < 0) return false;
    }
    return true;
  }
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < text.size() && is_decimal_digit(text[i])) ++i;
  if (i == digits) return false;
  if (i < text.size() && multiplier_shift(text[i]) != 0) ++i;
  return i == text.size();
}

std::optional<int64_t> exact_number(std::string_view text) {
  if (!is_whole_number(text)) return std::nullopt;
  constexpr int64_t kLimit = int64_t{1} << 62;
  int64_t value = 0;
  if (text[0] == '0' && text.size() >= 2 && text[1] == 'x') {
    for (char c : text.substr(2)) {
      if (value >= kLimit / 16) return std::nullopt;
      value = value * 16 + hex_digit(c);
    }
    return value;
  }
  const bool negative = text[0] == '-';
  std::size_t i = negative ? 1 : 0;
  for (; i < text.size() && is_decimal_digit(text[i]); ++i) {
    if (value >= kLimit / 10) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  if (i < text.size()) {
    const unsigned shift = multiplier_shift(text[i]);
    if (value >= kLimit >> shift) return std::nullopt;
    value <<= shift;
  }
  return negative ? -value : value;
}

// All arithmetic is done in uint32_t so that overflow wraps instead of being
// undefined; the final conversion to int32_t is modular.
int32_t parse_hex(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    int digit = hex_digit(c);
    if (digit < 0) break;
    value = value * 16U + static_cast<uint32_t>(digit);
  }
  return static_cast<int32_t>(value);
}

int32_t parse_number(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') return parse_hex(text.substr(2));

  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  uint32_t value = 0;
  while (i < text.size() && is_decimal_digit(text[i])) {
    value = value * 10U + static_cast<uint32_t>(text[i] - '0');
    ++i;
  }
  if (negative) value = 0U - value;
  if (i < text.size()) value <<= multiplier_shift(text[i]);
  return static_cast<int32_t>(value);
}

}  // namespace tesmira
