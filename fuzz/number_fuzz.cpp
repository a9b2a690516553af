// The number syntax against a reference model written from its rules:
//   "0x" then hexadecimal digits (no sign, no multiplier); otherwise one
//   optional '-', decimal digits as value * 10 + digit modulo 2^32, negated
//   after a '-', then one optional k/m/g (either case) shifting the value
//   left by 10, 20 or 30 bits within 32 bits. Anything else ends the number.
// The model keeps its value as an exact integer reduced modulo 2^32 at every
// step, so it shares no arithmetic with the parser. Short plain decimals are
// also checked against the standard library.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/number.h"

namespace {

constexpr uint64_t kModulus = uint64_t{1} << 32;

int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v;
}

int32_t to_signed(uint64_t residue) {
  // Two's complement reading of a residue modulo 2^32.
  const int64_t r = static_cast<int64_t>(residue % kModulus);
  return static_cast<int32_t>(r >= int64_t{1} << 31 ? r - static_cast<int64_t>(kModulus) : r);
}

uint64_t model_digits(std::string_view text, int base, std::size_t& at) {
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    const int d = digit_value(text[at], base);
    if (d < 0) break;
    value = (value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d)) % kModulus;
  }
  return value;
}

int32_t model_hex(std::string_view text) {
  std::size_t at = 0;
  return to_signed(model_digits(text, 16, at));
}

int32_t model_number(std::string_view text) {
  if (text.substr(0, 2) == "0x") return model_hex(text.substr(2));
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) at = 1;
  uint64_t value = model_digits(text, 10, at);
  if (negative) value = (kModulus - value) % kModulus;
  if (at < text.size()) {
    int shift = 0;
    switch (text[at]) {
      case 'k':
      case 'K':
        shift = 10;
        break;
      case 'm':
      case 'M':
        shift = 20;
        break;
      case 'g':
      case 'G':
        shift = 30;
        break;
      default:
        break;
    }
    for (int i = 0; i < shift; ++i) value = value * 2 % kModulus;
  }
  return to_signed(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int32_t number = tesmira::parse_number(text);
  if (number != model_number(text)) __builtin_trap();
  if (tesmira::parse_hex(text) != model_hex(text)) __builtin_trap();

  // Up to nine digits with an optional '-' cannot wrap: the standard reading
  // agrees exactly.
  std::size_t digits = 0;
  const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  while (start + digits < text.size() && text[start + digits] >= '0' &&
         text[start + digits] <= '9') {
    ++digits;
  }
  const bool hex_prefix = text.substr(0, 2) == "0x";
  const bool multiplier =
      start + digits < text.size() &&
      std::string_view("kKmMgG").find(text[start + digits]) != std::string_view::npos;
  if (digits > 0 && digits <= 9 && !hex_prefix && !multiplier) {
    int32_t standard = 0;
    std::from_chars(text.data(), text.data() + start + digits, standard);
    if (number != standard) __builtin_trap();
  }
  return 0;
}
